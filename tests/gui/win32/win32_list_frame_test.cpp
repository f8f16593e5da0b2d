// The Win32 list's frames on the real list box: what the list shows after
// comments, scrolling, selection and restriction changes is what a full
// redraw of the same state draws, although a frame draws only the rows whose
// look is new and moves the rest; the title reaches the window once a frame.
#include "platform/win32/win32_platform.h"

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "relay/process_comment.h"
#include "relay/user_tally.h"
#include "speech/speech_client.h"
#include "tests/gui/comment_feed.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

// The titles the main window is given by the back end, counted in front of
// the dialog's own procedure.
struct WindowWatch {
  WNDPROC next = nullptr;
  int titlesSet = 0;
};
constexpr wchar_t kWatchProp[] = L"tolvesk.test.frame";

LRESULT CALLBACK WatchingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* watch = reinterpret_cast<WindowWatch*>(::GetPropW(hwnd, kWatchProp));
  if (watch == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  const WNDPROC next = watch->next;
  if (msg == WM_SETTEXT) {
    ++watch->titlesSet;
  } else if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
    ::RemovePropW(hwnd, kWatchProp);
  }
  return ::CallWindowProcW(next, hwnd, msg, wp, lp);
}

class Win32ListFrameTest : public MainDialogFixture {
 protected:
  void SetUp() override {
    MainDialogFixture::SetUp();
    Open();
    gui::ResizeClient(Win(), 800, 300);
    ASSERT_TRUE(WaitFor([&] { return dialog_->layout().columnCommentEnd == 680; }));
    // The relay's start-up ends by showing its status and selecting the
    // start-up row; the comments below come after it, as they would.
    ASSERT_TRUE(WaitFor([&] { return !dialog_->statusEdit().GetWindowText().empty(); }));
    ASSERT_TRUE(PaintingSettles());
    window_ = DialogHwnd(*dialog_);
    list_ = ControlHwnd(*dialog_, IDC_COMMENT_LIST);
    ASSERT_NE(list_, nullptr);
    ::SetPropW(window_, kWatchProp, &watch_);
    watch_.next = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchingProc)));
  }

  void TearDown() override {
    if (window_ != nullptr && ::GetPropW(window_, kWatchProp) == &watch_) {
      ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watch_.next));
      ::RemovePropW(window_, kWatchProp);
    }
    MainDialogFixture::TearDown();
  }

  void Comments(int first, int count, bool uniqueUsers = false) {
    ASSERT_TRUE(FeedComments(*app_, tally_, *dialog_, speech_client_, first, count, uniqueUsers, 120000));
  }
  static std::u16string Number(int n) { return DecimalText(n); }

  // The pixels the list's window shows now, its border and scroll bar
  // included, read from its device context.
  std::vector<std::uint32_t> ListPixels() {
    RECT outer{};
    ::GetWindowRect(list_, &outer);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC memory = ::CreateCompatibleDC(nullptr);
    std::uint32_t* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    std::vector<std::uint32_t> pixels;
    if (bitmap != nullptr && bits != nullptr) {
      HGDIOBJ before = ::SelectObject(memory, bitmap);
      HDC screen = ::GetWindowDC(list_);
      ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
      ::ReleaseDC(list_, screen);
      ::GdiFlush();
      pixels.assign(bits, bits + static_cast<std::size_t>(width) * height);
      for (auto& p : pixels) p &= 0xFFFFFF;
      ::SelectObject(memory, before);
      ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    return pixels;
  }

  // The list's pixels once its frames are done, against a redraw of every
  // row, the scroll bar and the border of the same state.
  void ExpectListIsAFullRedraw() {
    ++step_;
    SCOPED_TRACE(step_);
    ASSERT_TRUE(PaintingSettles());
    const std::vector<std::uint32_t> shown = ListPixels();
    ::RedrawWindow(list_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    const std::vector<std::uint32_t> full = ListPixels();
    ASSERT_EQ(shown.size(), full.size());
    ASSERT_FALSE(full.empty());
    // The rows' own fill shows: the comparison is of drawn rows.
    const COLORREF b1 = app_->settings.background1;
    const std::uint32_t fill = ((b1 & 0xFF) << 16) | (b1 & 0xFF00) | ((b1 >> 16) & 0xFF);
    int filled = 0;
    for (std::uint32_t p : full) filled += p == fill ? 1 : 0;
    EXPECT_GT(filled, static_cast<int>(full.size() / 4));
    RECT outer{};
    ::GetWindowRect(list_, &outer);
    int differing = 0, firstRow = -1;
    for (std::size_t i = 0; i < full.size(); ++i) {
      if (shown[i] == full[i]) continue;
      if (differing++ == 0) firstRow = static_cast<int>(i) / (outer.right - outer.left);
    }
    EXPECT_EQ(differing, 0) << "first differing pixel row " << firstRow;
  }

  UserTally tally_;
  SpeechClient speech_client_{"127.0.0.1", speech_.port()};
  HWND window_ = nullptr;
  HWND list_ = nullptr;
  WindowWatch watch_;
  int step_ = 0;
};

TEST_F(Win32ListFrameTest, WhatTheListShowsIsAlwaysWhatAFullRedrawDraws) {
  for (int n = 0; n < 12; n += 3) {
    SCOPED_TRACE(n);
    Comments(n, 3);  // the list grows and follows the newest
    ExpectListIsAFullRedraw();
  }
  Comments(12, 500);  // a full list: every row moves on with each comment
  ExpectListIsAFullRedraw();
  Comments(512, 2);
  ExpectListIsAFullRedraw();

  // The user reads an older row: the selection and the same-user
  // highlight change all over the view.
  dialog_->SetTopIndex(300);
  ASSERT_TRUE(PaintingSettles());
  ClickList(30, 5);
  ASSERT_EQ(dialog_->CurrentSelection(), 300);
  ExpectListIsAFullRedraw();
  Comments(514, 3);  // the view and the selection move with their comments
  ExpectListIsAFullRedraw();

  // The wheel moves the view; a restriction strikes out every row of a user.
  ::SendMessageW(list_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA * 2)), MAKELPARAM(30, 30));
  ExpectListIsAFullRedraw();
  RightPressList(30, 5);
  ExpectListIsAFullRedraw();
  Comments(517, 2);
  ExpectListIsAFullRedraw();
}

TEST_F(Win32ListFrameTest, AFrameAfterACommentDrawsTheNewRowAndTheOneThatLostTheSelection) {
  Comments(0, 520, true);  // a full list that follows the newest
  ASSERT_TRUE(PaintingSettles());
  ASSERT_EQ(dialog_->CurrentSelection(), 499);
  // Every fourth comment wraps: the rows' heights move with their comments.
  for (int n = 520; n < 526; ++n) {
    SCOPED_TRACE(n);
    const int before = dialog_->ControlById(IDC_COMMENT_LIST)->rowsDrawn;
    Comments(n, 1, true);
    ASSERT_TRUE(PaintingSettles());
    // Every other row moved up with its comment and keeps its pixels.
    EXPECT_EQ(dialog_->ControlById(IDC_COMMENT_LIST)->rowsDrawn - before, 2);
  }
  ExpectListIsAFullRedraw();
}

TEST_F(Win32ListFrameTest, TitlesSetInOneFrameReachTheWindowOnce) {
  watch_.titlesSet = 0;
  const std::u16string before = gui::Title(Win());
  for (int i = 1; i <= 20; ++i) {
    dialog_->SetTitle(u"TolveskⅡ  CommentUsers 1  " + Number(i) + u" comments ");
  }
  EXPECT_EQ(watch_.titlesSet, 0);
  ASSERT_TRUE(WaitFor([&] { return watch_.titlesSet > 0; }));
  gui::RunEvents(100);
  EXPECT_EQ(watch_.titlesSet, 1);
  EXPECT_EQ(gui::Title(Win()), u"TolveskⅡ  CommentUsers 1  20 comments ");
  EXPECT_NE(before, gui::Title(Win()));
}

}  // namespace
}  // namespace tolvesk
