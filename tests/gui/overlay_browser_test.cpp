// The overlay page in a real browser, fed by the whole program reading a
// channel from the FC2 LIVE stand-in: headless Chromium opens
// http://127.0.0.1:<port>/overlay/ as OBS's browser source would, and the
// comments the list takes appear on it within 200 ms of the service sending
// them, in order, without the restricted user's, markup shown as text; its
// screenshot keeps a transparent background.
#include "tests/gui/gui_support.h"

#if !defined(_WIN32)

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "moderation/restriction_list.h"
#include "platform/text.h"
#include "relay/websocket_key.h"
#include "resources/settings_dialog_template.h"
#include "tests/support/fc2_stand_in.h"
#include "tests/support/headless_chromium.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A JSON string as the service writes it: non-ASCII as \uXXXX.
std::string Json(const std::string& utf8) {
  std::string out = "\"";
  for (const char16_t unit : Utf8ToUtf16(utf8)) {
    if (unit < 0x80 && unit >= 0x20 && unit != u'"' && unit != u'\\') {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
  }
  return out + "\"";
}

// The timestamp also makes the user id, so named items with different timestamps come from
// different users. The anonymous key is added only when set; a named item has no such key at all.
std::string Item(const std::string& user, const std::string& text, long long timestampMs, bool anonymous = false) {
  std::string item = R"({"user_name":)" + Json(user) + R"(,"timestamp":)" + std::to_string(timestampMs) +
                     R"(,"encrypted_user_id":")" +
                     (anonymous ? std::string("k3j5h7g9f2d4s6a8q1w3e5r7t9") : "u" + std::to_string(timestampMs)) +
                     R"(","comment":)" + Json(text) + R"(,"color":"black","size":"middle","lang":"ja")";
  if (anonymous) item += R"(,"anonymous":1)";
  return item + "}";
}

// The item goes in as finished JSON and must not be quoted again; each frame carries an array of
// one comment.
std::string CommentFrame(const std::string& item) {
  return R"({"name":"comment","arguments":{"comments":[)" + item + "]}}";
}

// %XX sequences decoded (what encodeURIComponent wrote).
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % with fewer than two characters after it is copied as it stands. The two characters must
    // be hex digits, since std::stoi throws when it finds none.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      // Skips the two digits; the loop's own step passes the %. Decoded bytes are appended one by
      // one, so a UTF-8 character written as three sequences is whole again after the third.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Empty input gives no lines at all, so a page that recorded nothing counts as zero rows rather
// than one empty row.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class OverlayBrowserTest : public MainDialogFixture {
 protected:
  void SetUp() override {
    MainDialogFixture::SetUp();
    channelSite_ = standIn_.Site();
    browser_.SetFolder(dir_ / "browser");
  }
  void TearDown() override {
    browser_.Stop();
    MainDialogFixture::TearDown();
    standIn_.Stop();
  }

  // Returns true only when OK made the settings window go away. If the window never shows, or OK
  // leaves it open, the result is false.
  bool TypeChannelAndOk(const std::u16string& text) {
    bool closed = false;
    // Registered before the click below, because the click opens the dialog this callback has to
    // operate, and the result is read once the click returns.
    gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [&](bool shown) {
      if (!shown) return;
      const gui::Window settings = gui::WindowTitled(u"設定");
      gui::SetControlText(settings, kIdChannelEdit, text);
      gui::Click(settings, IDOK);
      closed = !gui::WindowTitled(u"設定");
      // A dialog that refused OK is cancelled here, so it does not stay open over the rest of the
      // test.
      if (!closed) gui::PressKey(settings, gui::kTheWindow, gui::Key::Escape);
    });
    gui::Click(Win(), IDC_SETTINGS_BUTTON);
    return closed;
  }

  Fc2StandIn standIn_{"12345678"};
  HeadlessChromium browser_;
};

TEST_F(OverlayBrowserTest, ChannelCommentsAppearAsTheyComeInOrderWithoutTheRestrictedAndAsText) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed; scripts/install-deps.sh installs it";

  // The session: the join, then one comment every 300 ms.
  const long long t0 = 1790000000000;
  // The positions matter: the table of expected rows and the send times refer to these comments by
  // index. Index 1 is the restricted user, index 3 the anonymous one, and index 2 carries markup
  // as entities that would change the page title if it ever ran as HTML.
  const std::vector<std::string> items = {
      Item("太郎", "一つ目です", t0 + 1000),
      Item("規制さん", "見せない", t0 + 2000),
      Item("花子", "&lt;img src=x onerror=&quot;document.title=1&quot;&gt;&lt;b&gt;太字&lt;/b&gt;", t0 + 3000),
      Item("x", "匿名の三つ目", t0 + 4000, true),
      Item("次郎", "四つ目", t0 + 5000),
  };
  // Two messages go out ahead of the comments; they are the 2 added wherever send times are
  // indexed or counted below.
  std::vector<StandInStep> session = {
      SendText(R"({"name":"initial_connect","arguments":{"publish":1,"subpublish":0,"server_time":1790000000000,"publish_method":"web"}})"),
      SendText(R"({"name":"connect_complete","arguments":{}})"), Pause(500)};
  for (const std::string& item : items) {
    session.push_back(SendText(CommentFrame(item)));
    session.push_back(Pause(300));
  }
  // Leaves it to the client to end the connection, so the session does not finish right after the
  // last comment.
  session.push_back(WaitForClientClose(60000));
  standIn_.AddSession(session);

  Open();
  {
    // The restriction list belongs to the running program, so it is changed under its lock, and
    // before the channel is entered so that it covers the first comment.
    std::lock_guard<std::mutex> lock(app_->access);
    AddRestriction(app_->restrictions, u"規制さん");
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(relayPort_);
  std::unique_ptr<DevTools> page;
  std::string error;
  // The page, at most three comments and none fading; the page notes when
  // each comment appeared.
  const bool subscribed = WhileServing([&] {
    page = browser_.OpenPage(chromium, error);
    if (!page) return false;
    page->Call("Page.navigate", "{\"url\":" + JsQuote(base + "/overlay/?max=3&fade=0") + "}");
    // The expression yields an empty string until the body exists and its feed is marked. The
    // channel is entered only after this, so no comment is sent before the page is listening.
    return WaitUntilTrue([&] { return page->Evaluate("document.body ? document.body.dataset.feed || '' : ''") == "open"; },
                         seconds(30));
  });
  ASSERT_TRUE(subscribed) << error << browser_.Log();
  // Records rows as they are added, since the page keeps only three and the fourth pushes the
  // first out. Each record is six tab-separated fields: number, classes, name, text, child count
  // and arrival time.
  ASSERT_TRUE(WhileServing([&] {
    return page->Evaluate(R"((() => {
      window.seen = [];
      new MutationObserver((changes) => {
        for (const change of changes) for (const row of change.addedNodes) {
          window.seen.push([row.dataset.number, row.className, row.querySelector('.name').textContent,
                            row.querySelector('.text').textContent, row.children.length, Date.now()].join('\t'));
        }
      }).observe(document.getElementById('comments'), {childList: true});
      return 'watching';
    })())") == "watching";
  }));

  ASSERT_TRUE(TypeChannelAndOk(u"12345678"));
  ASSERT_TRUE(WaitFor([&] { return speech_.texts().size() >= 2 + 1 + 4; }, 30000))
      << speech_.texts().size() << " " << Utf16ToUtf8(speech_.texts().back()) << " "
      << (standIn_.problems().empty() ? "" : standIn_.problems()[0]) << " sockets " << standIn_.sockets().size()
      << " sent " << (standIn_.sockets().empty() ? 0 : standIn_.sockets()[0].sentAtMs.size()) << " rows "
      << dialog_->commentList().GetCount() << " close " << standIn_.sockets()[0].clientCloseCode << " status "
      << Utf16ToUtf8(gui::ControlText(Win(), IDC_STATUS_EDIT)) << " problems " << standIn_.problems().size();
  const std::string seen = WhileServing([&] {
    // The outcome of this wait is not checked here; too few rows fail the count below, which
    // prints what was seen. Percent-encoding carries the Japanese text, tabs and newlines back as
    // plain ASCII.
    WaitUntilTrue([&] { return page->Evaluate("String(window.seen.length)") == "4"; }, seconds(10));
    return PercentDecoded(page->Evaluate("encodeURIComponent(window.seen.join('\\n'))"));
  });
  const std::vector<std::string> rows = Lines(seen);
  ASSERT_EQ(rows.size(), 4u) << seen;
  const std::vector<SeenSocket> sockets = standIn_.sockets();
  ASSERT_FALSE(sockets.empty());
  const std::vector<long long>& sentAt = sockets[0].sentAtMs;
  // The last comment has index 4, so its send time is entry 6 and at least seven entries are
  // needed.
  ASSERT_GE(sentAt.size(), 2 + items.size());

  struct {
    // The number shown is this index plus one: the restricted comment still uses up number 2, so
    // the second row reads 3.
    std::size_t item;  // the scripted comment it shows
    std::string number, classes, name, text;
  } const expected[] = {
      {0, "1", "comment", "太郎", "一つ目です"},
      {2, "3", "comment", "花子", "<img src=x onerror=\"document.title=1\"><b>太字</b>"},
      {3, "4", "comment anonymous", "", "匿名の三つ目"},
      {4, "5", "comment", "次郎", "四つ目"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    std::vector<std::string> f;
    std::stringstream in(rows[i]);
    // Splitting this way keeps empty fields in the middle; the last field is the time and so is
    // not empty.
    for (std::string part; std::getline(in, part, '\t');) f.push_back(part);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], expected[i].number) << "the list's numbering: the restricted comment is listed, not shown";
    EXPECT_EQ(f[1], expected[i].classes);
    if (expected[i].name.empty()) {
      EXPECT_TRUE(f[2].starts_with("匿名")) << "the anonymous viewer's name as the list shows it";
    } else {
      EXPECT_EQ(f[2], expected[i].name);
    }
    EXPECT_EQ(f[3], expected[i].text) << "markup stays text";
    EXPECT_EQ(f[4], "2") << "a name and a text, nothing the comment made";
    // Both times are milliseconds on the same machine's clock. For the row of item 2 the send time
    // is entry 4, after the two opening messages and items 0 and 1.
    const long long latency = std::stoll(f[5]) - sentAt[2 + expected[i].item];
    EXPECT_LE(latency, 200) << "ms from the service's send to the page";
    // A negative value would mean the row was matched with the wrong message.
    EXPECT_GE(latency, 0);
  }

  // At most three shown; the markup made no element and ran nothing; the
  // background is transparent in the picture the browser source gets.
  const std::string screenshot = WhileServing([&] {
    EXPECT_EQ(page->Evaluate("String(document.querySelectorAll('#comments .comment').length)"), "3");
    EXPECT_EQ(page->Evaluate("String(document.querySelectorAll('#comments img, #comments b').length)"), "0");
    EXPECT_NE(page->Evaluate("document.title"), "1");
    // Without this the browser paints white behind the page, and the screenshot would be opaque
    // whatever the page's own background is.
    page->Call("Emulation.setDefaultBackgroundColorOverride", R"({"color":{"r":0,"g":0,"b":0,"a":0}})");
    return DevToolsString(page->Call("Page.captureScreenshot", R"({"format":"png"})"), "data");
  });
  const std::optional<std::string> png = Base64Decode(screenshot);
  ASSERT_TRUE(png.has_value() && png->starts_with("\x89PNG"));
  fs::create_directories(TOLVESK_TEST_OUTPUT);
  const fs::path file = fs::path(TOLVESK_TEST_OUTPUT) / "overlay_screenshot.png";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything else happens.
  std::ofstream(file, std::ios::binary) << *png;
  // The browser decodes the picture again: its corners are fully
  // transparent, the newest comment's text is drawn opaque.
  const std::string alpha = WhileServing([&] {
    // Reads alpha values from a canvas: three corners, then every pixel in the newest comment's
    // text box. More than 20 fully opaque pixels count as drawn text, so a few stray ones do not
    // pass.
    return page->Evaluate("(async () => { const img = new Image(); img.src = 'data:image/png;base64," + screenshot +
                          "'; await img.decode(); const c = document.createElement('canvas'); c.width = img.width; "
                          "c.height = img.height; const g = c.getContext('2d'); g.drawImage(img, 0, 0); "
                          "const a = (x, y) => g.getImageData(x, y, 1, 1).data[3]; "
                          "const r = document.querySelector('#comments .comment:last-child .text').getBoundingClientRect(); "
                          "let opaque = 0; for (let x = Math.floor(r.left); x < r.right; ++x) for (let y = Math.floor(r.top); "
                          "y < r.bottom; ++y) if (a(x, y) === 255) ++opaque; "
                          "return [a(0, 0), a(img.width - 1, 0), a(0, img.height - 1) , opaque > 20 ? 'text' : 'none'].join(' '); })()");
  });
  EXPECT_EQ(alpha, "0 0 0 text") << "written to " << file;
}

}  // namespace
}  // namespace tolvesk

#endif
