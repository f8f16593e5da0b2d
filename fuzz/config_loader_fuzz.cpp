// Feeds arbitrary bytes to the configuration file's loader as if they were
// "tolvesk2.cfg", and checks what every load must leave behind: a known
// status, at most one message, a list within its capacity and records within
// their limit. A file that loads valid must also survive a write and a second
// load unchanged.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "state/config_window.h"
#include "settings/config_file.h"

namespace tolvesk {
namespace {

class FuzzWindow : public ConfigWindow {
 public:
  Rect WindowRect() override { return rect; }
  void MoveWindowTo(const Rect& r) override {
    rect = r;
    ++moves;
  }
  LOGFONTW DialogFont() override {
    LOGFONTW f;
    SetFaceName(f, u"MS UI Gothic");
    f.lfHeight = -16;
    return f;
  }
  LOGFONTW NormalFontDescription() override { return normalFont; }
  void MessageBox(const std::u16string&, const std::u16string&) override { ++messages; }

  Rect rect{0, 0, 800, 200};
  LOGFONTW normalFont;
  int moves = 0;
  int messages = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

bool KnownStatus(int s) {
  return s == kLoadValid || s == kLoadShortCount || s == kLoadShortName || s == kLoadShortComment ||
         s == kLoadShortSystemPrefix || s == kLoadShortHandlePrefix || s == kLoadShortAnonymousPrefix;
}

void CheckWithinLimits(const AppState& app) {
  const RestrictionList& list = app.restrictions;
  Check(list.restrictedCount <= kMaxRestricted);
  Check(list.restrictedName[kMaxRestricted].empty() && list.restrictedComment[kMaxRestricted].empty());
  for (int i = 0; i < list.restrictedCount; ++i) {
    Check(list.restrictedName[i].size() <= kConfigRecordUnits);
    Check(list.restrictedComment[i].size() <= kConfigRecordUnits);
    Check(list.restrictedName[i] != u"匿名");
  }
  for (const std::u16string* p : {&app.settings.systemCommand, &app.settings.handleCommand,
                                  &app.settings.anonymousCommand}) {
    Check(p->size() <= kConfigRecordUnits);
  }
}

}  // namespace
}  // namespace tolvesk

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvesk;
  auto app = std::make_unique<AppState>();
  FuzzWindow window;
  const int status = LoadConfigFromBytes(*app, window, data, size);
  Check(KnownStatus(status));
  Check(window.messages == (status == kLoadValid ? 0 : 1));
  Check(!app->main.configDirty);
  CheckWithinLimits(*app);
  if (status != kLoadValid) return 0;

  // What was loaded is written and loaded again: the same values come back.
  window.normalFont = app->settings.listFont;
  const std::vector<std::uint8_t> bytes = EncodeConfig(*app, window.rect);
  auto again = std::make_unique<AppState>();
  FuzzWindow other;
  Check(LoadConfigFromBytes(*again, other, bytes.data(), bytes.size()) == kLoadValid);
  Check(other.moves == 1 && other.rect == window.rect);
  const SettingsValues& a = app->settings;
  const SettingsValues& b = again->settings;
  Check(a.reverseOrder == b.reverseOrder && a.repeatGuard == b.repeatGuard);
  Check(a.listFont == b.listFont && a.textColor == b.textColor);
  Check(a.background1 == b.background1 && a.background2 == b.background2);
  Check(a.systemCommand == b.systemCommand && a.handleCommand == b.handleCommand &&
        a.anonymousCommand == b.anonymousCommand);
  Check(app->main.windowWidth == again->main.windowWidth && app->main.windowHeight == again->main.windowHeight);
  const RestrictionList& la = app->restrictions;
  const RestrictionList& lb = again->restrictions;
  Check(la.restrictedCount == lb.restrictedCount);
  for (int i = 0; i < la.restrictedCount; ++i) {
    Check(la.restrictedName[i] == lb.restrictedName[i]);
    Check(la.restrictedComment[i] == lb.restrictedComment[i]);
    Check(la.restrictedTime[i] == lb.restrictedTime[i]);
  }
  return 0;
}
