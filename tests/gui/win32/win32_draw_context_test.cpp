// The Win32 back end's drawing context on a real device context (a memory
// bitmap): measuring wraps and draws nothing, text is clipped to its
// rectangle, every "&" is drawn as written (the platform's DrawText would
// otherwise take it as a mnemonic marker), fills are solid and transparent
// text keeps what lies behind it.
#include "platform/win32/win32_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/draw_context.h"
#include "platform/font.h"

namespace tolvesk {
namespace {

LOGFONTW Describe(std::int32_t height, const char16_t* face) {
  LOGFONTW d;
  d.lfHeight = height;
  d.lfWeight = 400;
  d.lfCharSet = 128;
  SetFaceName(d, face);
  return d;
}

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0xFF0000;  // as the bitmap holds it: 0x00RRGGBB

class Win32DrawContextTest : public testing::Test {
 protected:
  void SetUp() override {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = ::CreateCompatibleDC(nullptr);
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    ASSERT_NE(bitmap_, nullptr);
    before_ = ::SelectObject(dc_, bitmap_);
    for (int i = 0; i < kWidth * kHeight; ++i) bits_[i] = kWhite;
    context_ = std::make_unique<Win32DrawContext>(dc_);
    ASSERT_TRUE(font_.CreateFontIndirect(Describe(-16, u"IPAGothic")));
    context_->SelectFont(font_);
    context_->SetTextColor(0x000000);
    context_->SetBkMode(TRANSPARENT);
  }

  void TearDown() override {
    context_.reset();
    ::SelectObject(dc_, before_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }

  std::uint32_t Pixel(int x, int y) {
    ::GdiFlush();
    return bits_[y * kWidth + x] & 0xFFFFFF;
  }

  // Pixels in (x, y, w, h) that are not `background`.
  int Ink(int x, int y, int w, int h, std::uint32_t background = kWhite) {
    ::GdiFlush();
    int n = 0;
    for (int row = y; row < y + h; ++row)
      for (int col = x; col < x + w; ++col) n += (bits_[row * kWidth + col] & 0xFFFFFF) != background ? 1 : 0;
    return n;
  }

  int LineHeight() {
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc_, &tm);
    return tm.tmHeight;
  }

  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ before_ = nullptr;
  std::uint32_t* bits_ = nullptr;
  std::unique_ptr<Win32DrawContext> context_;
  Font font_;
};

TEST_F(Win32DrawContextTest, MeasuringWrapsAtTheWidthAndDrawsNothing) {
  const int line = LineHeight();
  ASSERT_GT(line, 0);
  Rect one{10, 20, 390, 20};
  const int oneLine = context_->DrawText(u"short words", one, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(oneLine, line);
  EXPECT_EQ(one.top, 20);
  EXPECT_EQ(one.bottom, 20 + oneLine);

  Rect narrow{10, 20, 110, 20};
  const int h = context_->DrawText(u"several short words that cannot fit in one line", narrow, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(h, 3 * line);
  EXPECT_EQ(narrow.bottom, 20 + h);
  // Japanese text breaks between characters.
  Rect japanese{10, 20, 110, 20};
  EXPECT_GE(context_->DrawText(std::u16string(30, u'長'), japanese, DT_CALCRECT | DT_WORDBREAK), 3 * line);
  EXPECT_EQ(Ink(0, 0, kWidth, kHeight), 0);
}

TEST_F(Win32DrawContextTest, TextIsClippedToItsRectangle) {
  Rect r{50, 50, 90, 60};  // far too small for the text
  context_->DrawText(u"a long line of text that runs on", r, DT_WORDBREAK);
  EXPECT_GT(Ink(50, 50, 40, 10), 0);
  EXPECT_EQ(Ink(0, 0, kWidth, 50), 0);
  EXPECT_EQ(Ink(90, 0, kWidth - 90, kHeight), 0);
  EXPECT_EQ(Ink(0, 60, kWidth, kHeight - 60), 0);
}

TEST_F(Win32DrawContextTest, AnAmpersandIsDrawnAsWrittenWhateverFlagsTheCallerGives) {
  // Without DT_NOPREFIX the platform draws nothing for "&" and one "&" for
  // "&&"; the context draws each as written, with or without the flag.
  for (const unsigned flags : {unsigned{DT_LEFT}, unsigned{DT_WORDBREAK | DT_NOPREFIX}}) {
    SCOPED_TRACE(flags);
    for (int i = 0; i < kWidth * kHeight; ++i) bits_[i] = kWhite;
    Rect one{20, 20, 120, 60};
    context_->DrawText(u"&", one, flags);
    Rect two{20, 100, 120, 140};
    context_->DrawText(u"&&", two, flags);
    const int single = Ink(20, 20, 100, 40);
    const int doubled = Ink(20, 100, 100, 40);
    EXPECT_GT(single, 0);
    EXPECT_GT(doubled, single + single / 2);
  }
}

TEST_F(Win32DrawContextTest, FillsAreSolidAndTransparentTextKeepsTheBackground) {
  SIZE gap{};
  ::GetTextExtentPoint32W(dc_, L"I    ", 5, &gap);
  const int midY = LineHeight() / 2;
  context_->FillSolidRect(Rect{0, 0, 200, 40}, Rgb(255, 0, 0));
  Rect r{0, 0, 200, 40};
  context_->DrawText(u"I        I", r, DT_LEFT);
  // In opaque mode the text's own box is filled with the background colour.
  context_->FillSolidRect(Rect{0, 100, 200, 140}, Rgb(255, 0, 0));
  ::SetBkColor(dc_, RGB(255, 255, 255));
  context_->SetBkMode(OPAQUE);
  Rect o{0, 100, 200, 140};
  context_->DrawText(u"I        I", o, DT_LEFT);

  EXPECT_GT(Ink(0, 0, 200, 40, kRed), 0);  // the letters
  // Between the two letters, inside the text's box, the fill still shows.
  EXPECT_EQ(Ink(gap.cx - 2, midY - 2, 5, 5, kRed), 0);
  EXPECT_GT(Ink(gap.cx - 2, 100 + midY - 2, 5, 5, kRed), 0);
  EXPECT_EQ(Pixel(199, 39), kRed);
  EXPECT_EQ(Pixel(200, 40), kWhite);
}

TEST_F(Win32DrawContextTest, TheMeasureCacheStaysBoundedAndAnswersAsTheTextDrawingDoes) {
  // A long stream brings ever new texts; the cache keeps the latest.
  TextMeasureCache cache;
  Win32DrawContext cached(dc_, &cache);
  cached.SelectFont(font_);
  auto measured = [&](Win32DrawContext& context, const std::u16string& text) {
    Rect r{0, 0, 120, 0};
    return context.DrawText(text, r, DT_CALCRECT | DT_WORDBREAK);
  };
  const std::u16string early = u"はじめのコメントは列の幅で折り返して測られます";
  const int earlyHeight = measured(*context_, early);
  EXPECT_EQ(measured(cached, early), earlyHeight);
  for (int i = 0; i < 5000; ++i) {
    std::u16string text = u"コメント ";
    for (char c : std::to_string(i)) text.push_back(static_cast<char16_t>(c));
    if (i % 3 == 0) text += u" 長いコメントは列の幅で折り返して表示されます";
    ASSERT_EQ(measured(cached, text), measured(*context_, text)) << i;
    ASSERT_LE(cache.size(), 2 * TextMeasureCache::kPerGeneration);
  }
  EXPECT_GE(cache.size(), TextMeasureCache::kPerGeneration);
  // A text that left the cache is measured again, to the same height.
  EXPECT_EQ(measured(cached, early), earlyHeight);
}

}  // namespace
}  // namespace tolvesk
