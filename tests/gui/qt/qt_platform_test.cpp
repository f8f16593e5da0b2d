// The Qt back end of our platform layer: fonts from LOGFONTW, the text and
// fill operations of the drawing context, dialog units, and what only Qt
// has (its own ways of ending a dialog).
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/qt/qt_platform.h"
#include "settings/config_file.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fake_main_window.h"

namespace tolvesk {
namespace {

LOGFONTW Describe(std::int32_t height, const char16_t* face = u"MS UI Gothic") {
  LOGFONTW d;
  d.lfHeight = height;
  d.lfWeight = 400;
  d.lfCharSet = 128;
  SetFaceName(d, face);
  return d;
}

TEST(FontTest, NegativeHeightIsTheCharacterHeightAndPositiveTheCellHeight) {
  const QFont character = ToQFont(Describe(-20));
  EXPECT_EQ(character.pixelSize(), 20);
  const QFont cell = ToQFont(Describe(30));
  EXPECT_NEAR(QFontMetrics(cell).height(), 30, 1);
  EXPECT_LT(cell.pixelSize(), 30);
}

TEST(FontTest, WeightAndStylesCarryOver) {
  LOGFONTW d = Describe(-16);
  d.lfWeight = 700;
  d.lfItalic = 1;
  d.lfUnderline = 1;
  d.lfStrikeOut = 1;
  const QFont f = ToQFont(d);
  EXPECT_EQ(f.weight(), QFont::Bold);
  EXPECT_TRUE(f.italic());
  EXPECT_TRUE(f.underline());
  EXPECT_TRUE(f.strikeOut());
  const QFont plain = ToQFont(Describe(-16));
  EXPECT_EQ(plain.weight(), QFont::Normal);
  EXPECT_FALSE(plain.italic() || plain.underline() || plain.strikeOut());
}

TEST(FontTest, AMissingFaceFallsBackToAnInstalledJapaneseFont) {
  const QFont f = ToQFont(Describe(-16, u"MS UI Gothic"));
  const QString used = QFontInfo(f).family();
  EXPECT_TRUE(used.contains(QStringLiteral("IPA"), Qt::CaseInsensitive)) << used.toStdString();
  EXPECT_TRUE(QFontMetrics(f).inFont(QChar(u'棒')));
}

TEST(FontTest, AFontObjectKeepsItsDescription) {
  Font font;
  EXPECT_TRUE(font.IsNull());
  LOGFONTW d = Describe(-18, u"IPAGothic");
  d.lfStrikeOut = 1;
  ASSERT_TRUE(font.CreateFontIndirect(d));
  EXPECT_EQ(font.GetLogFont(), d);
  QFont ipa;
  ipa.setFamilies({QStringLiteral("IPAGothic")});
  EXPECT_EQ(QFontInfo(QFontOf(font)).family(), QFontInfo(ipa).family());  // by the desktop language's name
  font.DeleteObject();
  EXPECT_TRUE(font.IsNull());
}

// A hand-made file may hold any height: Qt gets a pixel size no row can
// exceed (16 bits), never the opposite of the most negative height.
TEST(FontTest, EveryStoredHeightGivesQtAPixelSizeWithinARowsReach) {
  for (const std::int32_t height : {std::numeric_limits<std::int32_t>::min(), -70000, 70000,
                                    std::numeric_limits<std::int32_t>::max()}) {
    const QFont f = ToQFont(Describe(height));
    EXPECT_GE(f.pixelSize(), 1) << height;
    EXPECT_LE(f.pixelSize(), 0xFFFF) << height;
  }
  EXPECT_EQ(ToQFont(Describe(-65535)).pixelSize(), 65535);
}

TEST(FontTest, TheScreenResolutionIsPositive) { EXPECT_GT(ScreenLogPixelsY(), 0); }

// Draws on a white image with a 16-pixel font.
class DrawContextTest : public testing::Test {
 protected:
  void SetUp() override {
    image_.fill(Qt::white);
    painter_ = std::make_unique<QPainter>(&image_);
    dc_ = std::make_unique<QtDrawContext>(painter_.get());
    font_.CreateFontIndirect(Describe(-16, u"IPAGothic"));
    dc_->SelectFont(font_);
    dc_->SetTextColor(0x000000);
    dc_->SetBkMode(TRANSPARENT);
  }

  // Pixels in r that are not `background`.
  int Ink(const QRect& r, QColor background = Qt::white) {
    painter_->end();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (image_.pixelColor(x, y) != background) ++n;
    painter_->begin(&image_);
    return n;
  }

  QImage image_{400, 300, QImage::Format_RGB32};
  std::unique_ptr<QPainter> painter_;
  std::unique_ptr<QtDrawContext> dc_;
  Font font_;
};

TEST_F(DrawContextTest, MeasuringWrapsAtTheWidthAndDrawsNothing) {
  const int line = QFontMetrics(QFontOf(font_)).lineSpacing();
  Rect one{10, 20, 390, 20};
  const int oneLine = dc_->DrawText(u"short words", one, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(one.Height(), oneLine);
  EXPECT_GT(oneLine, 0);
  EXPECT_LT(oneLine, 2 * line);  // one line
  EXPECT_EQ(one.top, 20);

  Rect narrow{10, 20, 110, 20};
  const int h = dc_->DrawText(u"several short words that cannot fit in one line", narrow, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(h, 3 * QFontMetrics(QFontOf(font_)).height());
  EXPECT_EQ(narrow.bottom, 20 + h);
  // Japanese text breaks between characters.
  Rect japanese{10, 20, 110, 20};
  EXPECT_GE(dc_->DrawText(std::u16string(30, u'長'), japanese, DT_CALCRECT | DT_WORDBREAK), 3 * line - 3);
  EXPECT_EQ(Ink(QRect(0, 0, 400, 300)), 0);
}

// With the colour emoji face installed (fonts-noto-color-emoji, which the
// package recommends) a comment's emoji is drawn from it, in colour, in the
// list's own font; the comment's text stays in the Japanese face.
TEST_F(DrawContextTest, EmojiAreDrawnInColourFromTheEmojiFace) {
  const std::string emojiFace = "Noto Color Emoji";
  if (!QFontDatabase::families().contains(QString::fromStdString(emojiFace))) {
    GTEST_SKIP() << "fonts-noto-color-emoji is not installed; scripts/install-deps.sh installs it";
  }
  Font listFont;  // the list's default face, which Linux lacks
  listFont.CreateFontIndirect(Describe(-24));
  dc_->SelectFont(listFont);
  // The families the text is drawn from in the font the list uses, one per
  // run of glyphs.
  const auto facesOf = [&](const QString& text) {
    QTextLayout layout(text, QFontOf(listFont));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName();
    return faces.join(QStringLiteral(", ")).toStdString();
  };
  // Pixels far from grey: black text on white has none of its own.
  const auto colouredPixels = [&](const QRect& r) {
    painter_->end();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = image_.pixelColor(x, y);
        n += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60;
      }
    }
    painter_->begin(&image_);
    return n;
  };
  struct {
    const char* name;
    std::u16string text;
  } const emoji[] = {
      {"a face some sans-serif faces draw in black", u"😀"},
      {"a hand", u"👍"},
      {"a party popper", u"🎉"},
      {"a skin tone", u"👍🏽"},
  };
  int top = 0;
  for (const auto& e : emoji) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(facesOf(ToQString(e.text)), emojiFace);
    Rect r{10, top, 390, top + 40};
    dc_->DrawText(e.text, r, DT_WORDBREAK | DT_NOPREFIX);
    EXPECT_GT(colouredPixels(QRect(10, top, 380, 40)), 50);
    top += 45;
  }
  // Text around the emoji keeps its faces.
  const std::string text = facesOf(QStringLiteral("草www 8888"));
  EXPECT_EQ(text.find(emojiFace), std::string::npos) << text;
  EXPECT_EQ(text.find(','), std::string::npos) << text;  // one face for all of it
  Rect r{10, top, 390, top + 40};
  dc_->DrawText(u"草www 8888", r, DT_WORDBREAK | DT_NOPREFIX);
  EXPECT_EQ(colouredPixels(QRect(10, top, 380, 40)), 0);
}

TEST_F(DrawContextTest, TextIsClippedToItsRectangle) {
  Rect r{50, 50, 90, 60};  // far too small for the text
  dc_->DrawText(u"a long line of text that runs on", r, DT_WORDBREAK);
  EXPECT_GT(Ink(QRect(50, 50, 40, 10)), 0);
  EXPECT_EQ(Ink(QRect(0, 0, 400, 50)), 0);
  EXPECT_EQ(Ink(QRect(90, 0, 310, 300)), 0);
  EXPECT_EQ(Ink(QRect(0, 60, 400, 240)), 0);
}

TEST_F(DrawContextTest, AnAmpersandIsDrawnAsWritten) {
  // A platform that takes "&" as a mnemonic marker draws nothing for "&"
  // and one "&" for "&&"; here each shows as written.
  Rect one{20, 20, 120, 60};
  dc_->DrawText(u"&", one, DT_LEFT | DT_NOPREFIX);
  Rect two{20, 100, 120, 140};
  dc_->DrawText(u"&&", two, DT_WORDBREAK | DT_NOPREFIX);
  const int single = Ink(QRect(20, 20, 100, 40));
  const int doubled = Ink(QRect(20, 100, 100, 40));
  EXPECT_GT(single, 0);
  EXPECT_GT(doubled, single + single / 2);
}

TEST_F(DrawContextTest, FillsAreSolidAndTransparentTextKeepsTheBackground) {
  const QColor red(255, 0, 0);
  const QFontMetrics m(painter_->font());
  const int gapX = m.horizontalAdvance(QStringLiteral("I    "));
  const int midY = m.height() / 2;
  dc_->FillSolidRect(Rect{0, 0, 200, 40}, Rgb(255, 0, 0));
  Rect r{0, 0, 200, 40};
  dc_->DrawText(u"I        I", r, DT_LEFT);
  // In opaque mode the text's own box is filled with the background colour.
  dc_->FillSolidRect(Rect{0, 100, 200, 140}, Rgb(255, 0, 0));
  painter_->setBackground(Qt::white);
  dc_->SetBkMode(OPAQUE);
  Rect o{0, 100, 200, 140};
  dc_->DrawText(u"I        I", o, DT_LEFT);

  EXPECT_GT(Ink(QRect(0, 0, 200, 40), red), 0);  // the letters
  // Between the two letters, inside the text's box, the fill still shows.
  EXPECT_EQ(Ink(QRect(gapX - 2, midY - 2, 5, 5), red), 0);
  EXPECT_GT(Ink(QRect(gapX - 2, 100 + midY - 2, 5, 5), red), 0);
  painter_->end();
  EXPECT_EQ(image_.pixelColor(199, 39), red);
  EXPECT_EQ(image_.pixelColor(200, 40), QColor(Qt::white));
  painter_->begin(&image_);
}

// The list keeps texts laid out between frames; a text drawn from memory
// must look exactly as the platform's own text drawing draws it.
TEST(TextLayoutCacheTest, MeasuresAndDrawsExactlyAsThePlatformsTextDrawing) {
  struct Case {
    const char16_t* text;
    int width;
    int flags;
  };
  const int wrap = Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap;
  const int centred = Qt::AlignTop | Qt::AlignHCenter | Qt::TextWordWrap;
  const int oneLine = Qt::AlignTop | Qt::AlignLeft;
  const Case cases[] = {
      {u"Tom & Jerry の話をしよう。長いコメントは列の幅で折り返して表示されます。", 330, wrap},
      {u"http://live.fc2.com/ から見ています", 200, wrap},
      {u"草草草草草草草草草草草草草草草草草草草草草草草草草草草草草草草草", 120, wrap},
      {u"averyveryverylongwordthatcannotbreakanywhereatall and more", 90, wrap},
      {u"たろう", 160, centred},
      {u"a user name wider than its column", 80, centred},
      {u" 7:09", 90, centred},
      {u"735  7", 80, oneLine},
      {u"1234 123", 40, oneLine},
      {u"line\nfeed\r\nand\ttab &&", 200, wrap},
      {u"line\nfeed", 200, oneLine},
      {u"", 200, wrap},
      {u"\u0645\u0631\u062d\u0628\u0627 mixed עברית text", 150, wrap},
      {u"絵文字😀🎉もあります𠮷野家 \U0001E900 Adlam", 120, wrap},
  };
  for (bool strike : {false, true}) {
    QFont font = ToQFont(Describe(-22, u"IPAGothic"));
    font.setStrikeOut(strike);
    TextLayoutCache cache;
    for (int pass = 0; pass < 2; ++pass) {  // laid out, then from memory
      for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString() + (strike ? " struck" : "") + (pass ? " again" : ""));
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(cache.Measure(font, text, c.width, c.flags),
                  QFontMetrics(font).boundingRect(QRect(0, 0, c.width, INT_MAX / 4), c.flags, text));
        QImage platform(400, 200, QImage::Format_RGB32);
        QImage remembered(400, 200, QImage::Format_RGB32);
        platform.fill(QColor(0xF0, 0x80, 0xFF));
        remembered.fill(QColor(0xF0, 0x80, 0xFF));
        const QRect target(7, 5, c.width, 180);
        {
          QPainter p(&platform);
          p.setFont(font);
          p.setClipRect(target);
          p.drawText(target, c.flags, text);
        }
        {
          QPainter p(&remembered);
          p.setFont(font);
          p.setClipRect(target);
          cache.Draw(p, font, text, target, c.flags);
        }
        EXPECT_TRUE(platform == remembered);
      }
    }
    EXPECT_GT(cache.size(), 0);
  }
}

TEST(TextLayoutCacheTest, KeepsABoundedNumberOfTextsAndUnitsHoweverManyDistinctOnesCome) {
  TextLayoutCache cache;
  const QFont font;
  // Distinct comments, as a long broadcast brings them.
  for (int i = 0; i < 20000; ++i) cache.Measure(font, QStringLiteral("コメント %1 です").arg(i), 300, Qt::TextWordWrap);
  EXPECT_LE(cache.size(), 1024);
  EXPECT_GT(cache.size(), 256) << "the texts of the rows drawn lately stay";
  // A few very long ones: what is kept is bounded by their length too.
  const QString longText(20000, QChar(u'あ'));
  for (int i = 0; i < 50; ++i) cache.Measure(font, longText + QString::number(i), 300, Qt::TextWordWrap);
  EXPECT_LE(cache.units(), 2 * (64 * 1024 + 20010));
  // And the latest text is still there to be drawn.
  const int before = cache.size();
  cache.Measure(font, longText + QString::number(49), 300, Qt::TextWordWrap);
  EXPECT_EQ(cache.size(), before);
}

TEST(DialogUnitsTest, ControlsArePlacedFromTheFontsAverageCharacterSize) {
  DialogTemplate tpl{900, 100, 50, u"units", u"MS UI Gothic", 12, kDialogCaption,
                     {{7, ControlKind::PushButton, 8, 16, 40, 12, u"OK", kStyleTabStop}}};
  Dialog dialog(tpl);
  dialog.Create();
  DialogData& d = *dialog.data();
  ASSERT_GT(d.avgCharWidth, 0);
  ASSERT_GT(d.charHeight, 0);
  EXPECT_LT(d.avgCharWidth, d.charHeight);
  const QRect g = d.controls.at(7).widget->geometry();
  EXPECT_EQ(g, QRect(MulDiv(8, d.avgCharWidth, 4), MulDiv(16, d.charHeight, 8), MulDiv(40, d.avgCharWidth, 4),
                     MulDiv(12, d.charHeight, 8)));
  EXPECT_EQ(d.window->width(), MulDiv(100, d.avgCharWidth, 4));
  EXPECT_EQ(d.window->height(), MulDiv(50, d.charHeight, 8));
  EXPECT_EQ(dialog.DialogFont().lfHeight, -MulDiv(12, ScreenLogPixelsY(), 72));
  dialog.EndDialog(IDCANCEL);
}

// The font pair as Qt fonts: only the strike font is struck out.
using QtMainDialogTest = MainDialogFixture;

TEST_F(QtMainDialogTest, TheFontPairsQtFontsDifferOnlyInStrikeOut) {
  Open();
  EXPECT_TRUE(QFontOf(dialog_->strikeFont()).strikeOut());
  EXPECT_FALSE(QFontOf(dialog_->normalFont()).strikeOut());
}

// Qt's own way of ending a dialog must take the same road as the close
// command, Enter and Esc: saved when configDirty is set.
TEST_F(QtMainDialogTest, QtsRejectSavesWhenDirty) {
  Open();
  gui::ResizeClient(Win(), 700, 240);
  ASSERT_TRUE(app_->main.configDirty);
  ASSERT_FALSE(std::filesystem::exists(configPath_));
  dialog_->data()->window->reject();
  EXPECT_TRUE(dialog_->IsEnded());
  EXPECT_FALSE(dialog_->data()->window->isVisible());
  AppState loaded;
  FakeMainWindow fake;
  ASSERT_EQ(LoadConfig(loaded, fake, configPath_), kLoadValid);
  const Rect outer = dialog_->GetWindowRect();
  EXPECT_EQ(loaded.main.windowWidth, outer.Width());
  EXPECT_EQ(loaded.main.windowHeight, outer.Height());
  EXPECT_FALSE(app_->main.configDirty);
}

}  // namespace
}  // namespace tolvesk
