// The settings dialog on real widgets: its texts, its controls starting
// from the current values, and every click and keystroke going straight
// into the settings values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_fonts.h"
#include "platform/message_box.h"
#include "settings/channel_file.h"
#include "state/app_state.h"
#include "platform/choosers.h"
#include "resources/settings_dialog_template.h"
#include "settings/settings_dialog.h"
#include "settings/settings_edits.h"
#include "tests/gui/driver/window_driver.h"
#include "tests/support/speech_prefixes.h"

namespace tolvesk {
namespace {

class GivenFont : public FontChooser {
 public:
  bool Choose(LOGFONTW& font) override {
    startedFrom.push_back(font);
    if (!ok) return false;
    font = answer;
    return true;
  }
  LOGFONTW answer;
  bool ok = true;
  std::vector<LOGFONTW> startedFrom;
};

class GivenColors : public ColorChooser {
 public:
  bool Choose(COLORREF& color) override {
    if (answers.empty()) return false;
    color = answers.front();
    answers.erase(answers.begin());
    return true;
  }
  std::vector<COLORREF> answers;
};

class RecordingFonts : public ListFonts {
 public:
  void Remake(const LOGFONTW& normal, const LOGFONTW& strike) override { made.push_back({normal, strike}); }
  std::vector<std::pair<LOGFONTW, LOGFONTW>> made;
};

LOGFONTW Font(const char16_t* face, int height) { return ChosenFont(face, height); }

// Two colours a user sees as the same: a style may tint a surface slightly.
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 8 || d < -8) return false;
  }
  return true;
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  SettingsDialogTest() {
    SetTestSpeechPrefixes(app->settings);
    app->settings.listFont = Font(u"MS UI Gothic", 30);
    dialog.Create();
  }
  ~SettingsDialogTest() override {
    if (!dialog.IsEnded()) dialog.EndDialog(IDCANCEL);
  }

  BoundSettings Bound() { return ReadBoundSettings(*app); }
  gui::Window Win() const { return gui::WindowOf(dialog); }

  std::unique_ptr<AppState> app = std::make_unique<AppState>();
  RecordingFonts fonts;
  GivenFont fontChooser;
  GivenColors colorChooser;
  SettingsDialog dialog{*app, fonts, fontChooser, colorChooser};
};

TEST_F(SettingsDialogTest, ShowsTheTemplateTextsAndStartsFromTheCurrentValues) {
  EXPECT_EQ(dialog.GetWindowText(), u"設定");
  struct Text {
    int id;
    const char16_t* text;
  };
  for (const Text t : {Text{kIdFontButton, u"ﾌｫﾝﾄ"}, Text{kIdTextColorButton, u"色"},
                       Text{kIdBackground1Button, u"背景1"}, Text{kIdBackground2Button, u"背景2"},
                       Text{IDOK, u"O K"}, Text{kIdReverseOrderCheck, u"逆表示"},
                       Text{kIdRepeatGuardCheck, u"連呼規制"}, Text{kIdSystemCommandEdit, u"声(1)"},
                       Text{kIdHandleCommandEdit, u"声(2)"}, Text{kIdAnonymousCommandEdit, u"声(3)"}}) {
    EXPECT_EQ(gui::ControlText(Win(), t.id), t.text) << t.id;
  }

  EXPECT_EQ(gui::ChildTexts(Win(), ControlKind::GroupBox), (std::vector<std::u16string>{u"表示", u"棒読み付加コマンド"}));
  EXPECT_EQ(gui::ChildTexts(Win(), ControlKind::Static),
            (std::vector<std::u16string>{u"System", u"ハンドル", u"匿名", u"FC2ライブ"}));

  EXPECT_FALSE(gui::IsChecked(Win(), kIdReverseOrderCheck));
  EXPECT_FALSE(gui::IsChecked(Win(), kIdRepeatGuardCheck));
  // Showing the values took nothing back from half-filled controls.
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)", u"声(3)", false, false}));
}

TEST_F(SettingsDialogTest, OpeningWithBothFlagsOnKeepsThemOn) {
  TakeBoundSettings(*app, BoundSettings{u"a", u"b", u"c", true, true});
  SettingsDialog again{*app, fonts, fontChooser, colorChooser};
  again.Create();
  EXPECT_TRUE(gui::IsChecked(gui::WindowOf(again), kIdReverseOrderCheck));
  EXPECT_TRUE(gui::IsChecked(gui::WindowOf(again), kIdRepeatGuardCheck));
  // Filling the prefix fields took nothing back from the unfilled controls.
  EXPECT_EQ(Bound(), (BoundSettings{u"a", u"b", u"c", true, true}));
  again.EndDialog(IDCANCEL);
}

TEST_F(SettingsDialogTest, EveryClickAndKeystrokeTakesAllFiveValues) {
  gui::Click(Win(), kIdReverseOrderCheck);
  EXPECT_TRUE(gui::IsChecked(Win(), kIdReverseOrderCheck));
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)", u"声(3)", true, false}));

  gui::Type(Win(), kIdHandleCommandEdit, u"x");
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)x", u"声(3)", true, false}));
  gui::PressKey(Win(), kIdHandleCommandEdit, gui::Key::Backspace);
  gui::PressKey(Win(), kIdHandleCommandEdit, gui::Key::Backspace);
  EXPECT_EQ(Bound().handleCommand, u"声(2");
  EXPECT_EQ(gui::ControlText(Win(), kIdHandleCommandEdit), u"声(2");

  gui::Click(Win(), kIdRepeatGuardCheck);
  gui::Click(Win(), kIdReverseOrderCheck);
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2", u"声(3)", false, true}));

  // Esc ends the dialog without an exchange; what was taken stays.
  gui::PressKey(Win(), gui::kTheWindow, gui::Key::Escape);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2", u"声(3)", false, true}));
}

TEST_F(SettingsDialogTest, ColourButtonsChangeTheColoursAndTheMix) {
  colorChooser.answers = {0xFF80F0, 0xDCF0F0, 0x123456};
  app->settings.background1 = 0;
  app->settings.background2 = 0;
  app->settings.backgroundMix = 0;
  gui::Click(Win(), kIdBackground1Button);
  gui::Click(Win(), kIdBackground2Button);
  EXPECT_EQ(app->settings.backgroundMix, 0xEDB8F0u);
  gui::Click(Win(), kIdTextColorButton);
  EXPECT_EQ(app->settings.textColor, 0x123456u);
  gui::Click(Win(), kIdTextColorButton);  // cancelled: nothing changes
  EXPECT_EQ(app->settings.textColor, 0x123456u);
  EXPECT_EQ(app->settings.background1, 0xFF80F0u);
  EXPECT_EQ(app->settings.background2, 0xDCF0F0u);
}

TEST_F(SettingsDialogTest, FontButtonRemakesTheFontPairAndOkEndsTheDialog) {
  fontChooser.answer = Font(u"IPAGothic", -16);
  gui::Click(Win(), kIdFontButton);
  ASSERT_EQ(fontChooser.startedFrom.size(), 1u);
  EXPECT_EQ(fontChooser.startedFrom[0], Font(u"MS UI Gothic", 30));
  ASSERT_EQ(fonts.made.size(), 1u);
  EXPECT_EQ(fonts.made[0].first, Font(u"IPAGothic", -16));
  EXPECT_EQ(fonts.made[0].second.lfStrikeOut, 1);
  EXPECT_EQ(app->settings.listFont.lfStrikeOut, 1);

  fontChooser.ok = false;
  gui::Click(Win(), kIdFontButton);
  EXPECT_EQ(fonts.made.size(), 1u);

  gui::SetControlText(Win(), kIdSystemCommandEdit, u"声(9)");
  gui::Click(Win(), IDOK);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_EQ(Bound().systemCommand, u"声(9)");  // OK exchanges once more
}

// Every control of the dialog as it was keeps its place and size; the
// channel's row and the speech button are added below all of them, and the
// dialog grows downward by them only.
TEST(SettingsDialogTemplateTest, TheChannelRowIsAddedBelowAndEverythingElseKeepsItsPlace) {
  const DialogTemplate& tpl = SettingsDialogTemplate();
  EXPECT_EQ(tpl.cx, 127);
  struct Place {
    int id;
    const char16_t* text;
    int x, y, cx, cy;
  };
  const Place kept[] = {
      {0, u"表示", 0, 2, 49, 137},
      {kIdFontButton, u"ﾌｫﾝﾄ", 8, 16, 32, 16},
      {kIdTextColorButton, u"色", 8, 42, 32, 16},
      {kIdBackground1Button, u"背景1", 8, 68, 32, 16},
      {kIdBackground2Button, u"背景2", 8, 94, 32, 16},
      {kIdReverseOrderCheck, u"逆表示", 8, 116, 39, 14},
      {0, u"棒読み付加コマンド", 56, 2, 70, 103},
      {0, u"System", 61, 23, 26, 11},
      {kIdSystemCommandEdit, u"", 92, 21, 29, 16},
      {0, u"ハンドル", 61, 44, 26, 11},
      {kIdHandleCommandEdit, u"", 92, 42, 29, 16},
      {0, u"匿名", 61, 65, 26, 11},
      {kIdAnonymousCommandEdit, u"", 92, 63, 29, 16},
      {kIdRepeatGuardCheck, u"連呼規制", 60, 83, 45, 20},
      {IDOK, u"O K", 55, 118, 66, 19},
  };
  ASSERT_EQ(tpl.items.size(), std::size(kept) + 3);
  int bottom = 0;
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    const DialogItemTemplate& item = tpl.items[i];
    const Place& p = kept[i];
    EXPECT_EQ(item.id, p.id) << i;
    EXPECT_EQ(std::u16string(item.text), p.text) << i;
    EXPECT_EQ((std::vector<int>{item.x, item.y, item.cx, item.cy}), (std::vector<int>{p.x, p.y, p.cx, p.cy})) << i;
    bottom = std::max(bottom, item.y + item.cy);
  }
  const DialogItemTemplate& label = tpl.items[std::size(kept)];
  const DialogItemTemplate& edit = tpl.items[std::size(kept) + 1];
  const DialogItemTemplate& speech = tpl.items[std::size(kept) + 2];
  EXPECT_EQ(label.kind, ControlKind::Static);
  EXPECT_EQ(speech.id, kIdSpeechButton);
  EXPECT_EQ(std::u16string(speech.text), u"読み上げ...");
  EXPECT_GE(speech.y, edit.y + edit.cy);
  EXPECT_EQ(std::u16string(label.text), u"FC2ライブ");
  EXPECT_EQ(edit.id, kIdChannelEdit);
  EXPECT_EQ(edit.kind, ControlKind::Edit);
  for (const DialogItemTemplate* added : {&label, &edit, &speech}) {
    EXPECT_GT(added->y, bottom);
    EXPECT_GE(added->x, 0);
    EXPECT_LE(added->x + added->cx, tpl.cx);
    EXPECT_LE(added->y + added->cy, tpl.cy);
  }
  // The label sits above its field, which spans the dialog.
  EXPECT_LE(label.y + label.cy, edit.y);
  EXPECT_GE(edit.cx, tpl.cx - 8);
}

// The same on the built window of the back end: the field lies below every
// other control and inside the dialog.
TEST_F(SettingsDialogTest, TheChannelFieldLiesBelowEveryOtherControlOnTheWindow) {
  const Rect field = gui::ControlRect(Win(), kIdChannelEdit);
  for (const int id : std::initializer_list<int>{kIdFontButton, kIdTextColorButton, kIdBackground1Button, kIdBackground2Button,
                       kIdReverseOrderCheck, kIdSystemCommandEdit, kIdHandleCommandEdit, kIdAnonymousCommandEdit,
                       kIdRepeatGuardCheck, IDOK}) {
    EXPECT_GT(field.top, gui::ControlRect(Win(), id).bottom) << id;
  }
  EXPECT_GT(field.Width(), gui::ControlRect(Win(), kIdSystemCommandEdit).Width());
  EXPECT_LE(field.bottom, gui::ClientRect(Win()).bottom);
  EXPECT_LE(field.right, gui::ClientRect(Win()).right);
}

// The README's example address, and the widest one a channel number can
// make, show whole in the field: the user sees what they typed or pasted.
TEST_F(SettingsDialogTest, TheChannelFieldShowsAWholePageAddress) {
  for (const char16_t* address : {u"https://live.fc2.com/12345678/", u"https://live.fc2.com/88888888/"}) {
    gui::SetControlText(Win(), kIdChannelEdit, address);
    EXPECT_EQ(gui::HiddenTextWidth(Win(), kIdChannelEdit), 0) << std::u16string_view(address).size();
  }
  // The measure can fail: a text far too long for any field.
  gui::SetControlText(Win(), kIdChannelEdit, u"https://live.fc2.com/12345678/?" + std::u16string(60, u'x'));
  EXPECT_GT(gui::HiddenTextWidth(Win(), kIdChannelEdit), 0);
}

// The channel is taken by OK only, and only when it is one.
class SettingsChannelTest : public SettingsDialogTest {
 protected:
  SettingsChannelTest() {
    SetMessageBoxSeam([this](const std::u16string& text, const std::u16string& caption) {
      boxes.emplace_back(text, caption);
    });
  }
  ~SettingsChannelTest() override { SetMessageBoxSeam({}); }
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
};

TEST_F(SettingsChannelTest, TheFieldStartsFromTheChannelAndOkTakesAChannelOrAnEmptyField) {
  for (const std::u16string typed : {u"https://live.fc2.com/12345678/", u"12345678", u""}) {
    app->channel.text = u"555";
    SettingsDialog settings{*app, fonts, fontChooser, colorChooser};
    settings.Create();
    const gui::Window win = gui::WindowOf(settings);
    EXPECT_EQ(gui::ControlText(win, kIdChannelEdit), u"555");
    gui::SetControlText(win, kIdChannelEdit, typed);
    EXPECT_EQ(app->channel.text, u"555");  // typing alone takes nothing
    gui::Click(win, IDOK);
    EXPECT_TRUE(settings.IsEnded());
    EXPECT_EQ(app->channel.text, typed);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsChannelTest, ATextThatIsNoChannelIsRefusedAtOkAndTheDialogStays) {
  app->channel.text = u"555";
  gui::SetControlText(Win(), kIdChannelEdit, u"https://example.com/123/");
  for (const auto press : {+[](gui::Window w) { gui::Click(w, IDOK); },
                           +[](gui::Window w) { gui::PressKey(w, kIdChannelEdit, gui::Key::Enter); }}) {
    boxes.clear();
    press(Win());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, kChannelRefusedText);
    EXPECT_NE(boxes[0].first.find(u"https://live.fc2.com/<番号>/"), std::u16string::npos);
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_EQ(app->channel.text, u"555");
    EXPECT_EQ(gui::ControlText(Win(), kIdChannelEdit), u"https://example.com/123/");
  }

  // Mended, the same OK takes it.
  gui::SetControlText(Win(), kIdChannelEdit, u"https://live.fc2.com/ja/777/");
  gui::Click(Win(), IDOK);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(app->channel.text, u"https://live.fc2.com/ja/777/");
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(SettingsChannelTest, EscKeepsTheChannelAsItWas) {
  app->channel.text = u"555";
  gui::Type(Win(), kIdChannelEdit, u"6");
  gui::PressKey(Win(), gui::kTheWindow, gui::Key::Escape);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(app->channel.text, u"555");
  EXPECT_TRUE(boxes.empty());
}

// The dialog's face is painted everywhere, inside the two group boxes too:
// points of the template where no control lies show the colour of the face
// between the boxes.
TEST_F(SettingsDialogTest, TheFaceIsPaintedInsideTheGroupBoxes) {
  gui::RunEvents(100);
  const gui::Pixels shown = gui::ShownPixels(Win());
  ASSERT_FALSE(shown.empty());
  // From the template's dialog units to the window's pixels.
  const DialogTemplate& tpl = SettingsDialogTemplate();
  auto at = [&](int x, int y) { return shown.At(x * shown.width / tpl.cx, y * shown.height / tpl.cy); };
  const std::uint32_t face = at(52, 60);  // between the boxes
  struct Point {
    int x, y;
  };
  // Inside "表示" beside and between its buttons; inside "棒読み付加コマンド"
  // between its labels and beside its check box.
  for (const Point p : {Point{44, 37}, Point{24, 37}, Point{44, 88}, Point{74, 39}, Point{115, 92}, Point{110, 60}}) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_TRUE(Near(at(p.x, p.y), face)) << std::hex << at(p.x, p.y) << " against " << face;
  }
}

// The four chooser buttons are flat: their edge the same colour on every
// side, with no raised edge and no shading, and their face the surface they
// stand on. The OK button keeps the raised look of an ordinary push button.
TEST_F(SettingsDialogTest, TheChooserButtonsAreDrawnFlat) {
  gui::Type(Win(), kIdSystemCommandEdit, u"");  // the focus away from the buttons
  gui::RunEvents(100);
  const gui::Pixels shown = gui::ShownPixels(Win());
  ASSERT_FALSE(shown.empty());
  struct Button {
    int id;
    bool flat;
  };
  for (const Button b : {Button{kIdFontButton, true}, Button{kIdTextColorButton, true},
                         Button{kIdBackground1Button, true}, Button{kIdBackground2Button, true},
                         Button{IDOK, false}}) {
    SCOPED_TRACE(b.id);
    const Rect r = gui::ControlRect(Win(), b.id);
    ASSERT_GT(r.Width(), 8);
    ASSERT_GT(r.Height(), 8);
    ASSERT_GE(r.left, 3);
    const std::uint32_t surface = shown.At(r.left - 2, (r.top + r.bottom) / 2);
    const int midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
    auto sides = [&](int depth) {
      return std::vector<std::uint32_t>{shown.At(midX, r.top + depth), shown.At(midX, r.bottom - 1 - depth),
                                        shown.At(r.left + depth, midY), shown.At(r.right - 1 - depth, midY)};
    };
    auto same = [](const std::vector<std::uint32_t>& v) {
      return std::all_of(v.begin(), v.end(), [&](std::uint32_t c) { return c == v[0]; });
    };
    // Each ring of the edge one colour all round: no lit top and left
    // against shaded bottom and right.
    bool flat = true;
    for (int depth : {0, 1, 2}) flat = flat && same(sides(depth));
    // The middle of the face, beside the text, is the surface itself.
    const std::uint32_t face = shown.At(r.left + 3, midY);
    EXPECT_EQ(flat && Near(face, surface), b.flat)
        << std::hex << "edges " << sides(0)[0] << " " << sides(0)[1] << " inside " << sides(1)[0] << " "
        << sides(1)[1] << " face " << face << " surface " << surface;
  }
}

}  // namespace
}  // namespace tolvesk
