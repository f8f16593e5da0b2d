// The faces the Qt back end falls back to are the same in every language of
// the desktop. fontconfig names a face in the desktop's language
// ("IPAゴシック" in a Japanese one, "IPAGothic" elsewhere); the build runs
// these tests once as they come and once more under LANG=ja_JP.UTF-8
// (tests/CMakeLists.txt), with the faces the Debian package depends on
// (fonts-ipafont-gothic) and recommends (fonts-noto-color-emoji).
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>

#include <cstdlib>
#include <string>

#include "platform/choosers.h"
#include "platform/qt/qt_platform.h"
#include "resources/settings_dialog_template.h"
#include "resources/templates.h"
#include "platform/dialog.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/qt/modal_support.h"

namespace tolvesk {
namespace {

// The name the desktop's language gives the face of this (English) name.
QString FaceNamed(const char* family) {
  QFont font;
  font.setFamilies({QString::fromLatin1(family)});
  return QFontInfo(font).family();
}

// The list font a new tolvesk2.cfg holds: the main dialog's own face (which
// Linux lacks) at height 30.
LOGFONTW DefaultListFont() {
  LOGFONTW font = TemplateFontDescription(MainDialogTemplate());
  font.lfHeight = 30;
  font.lfWidth = 0;
  return font;
}

bool JapaneseDesktop() {
  const char* lang = std::getenv("LANG");
  return lang != nullptr && std::string(lang).starts_with("ja");
}

// Without this, a run under the Japanese locale that got the English names
// (a fontconfig without the face's Japanese name, say) would prove nothing.
TEST(LocaleFontTest, TheDesktopsLanguageNamesTheFaces) {
  // Each face is there by either of its names, in either language.
  for (const QString& name : {QStringLiteral("IPAGothic"), QStringLiteral("IPAゴシック"), QStringLiteral("IPAPGothic"),
                              QStringLiteral("IPA Pゴシック")}) {
    EXPECT_TRUE(IsInstalledFamily(name)) << name.toStdString();
  }
  EXPECT_FALSE(IsInstalledFamily(QStringLiteral("MS UI Gothic")));
  const QStringList listed = QFontDatabase::families();
  EXPECT_EQ(listed.contains(QStringLiteral("IPAゴシック")), JapaneseDesktop());
  EXPECT_EQ(listed.contains(QStringLiteral("IPAGothic")), !JapaneseDesktop());
}

TEST(LocaleFontTest, TheListFontFallsBackToIPAGothicNotToTheEmojiFace) {
  LOGFONTW listFont = DefaultListFont();
  const QFont font = ToQFont(listFont);
  EXPECT_EQ(QFontInfo(font).family(), FaceNamed("IPAGothic"));
  EXPECT_NE(QFontInfo(font).family(), QStringLiteral("Noto Color Emoji"));
  // Digits and kana from the text face: as wide as in IPAGothic itself.
  QFont ipa = font;
  ipa.setFamilies({FaceNamed("IPAGothic")});
  EXPECT_EQ(QFontMetrics(font).horizontalAdvance(QStringLiteral("0:59")),
            QFontMetrics(ipa).horizontalAdvance(QStringLiteral("0:59")));
  EXPECT_EQ(QFontMetrics(font).horizontalAdvance(QStringLiteral("匿名")),
            QFontMetrics(ipa).horizontalAdvance(QStringLiteral("匿名")));

  // A face stored by its Japanese name is found in any language too.
  SetFaceName(listFont, u"IPAゴシック");
  EXPECT_EQ(QFontInfo(ToQFont(listFont)).family(), FaceNamed("IPAGothic"));
}

TEST(LocaleFontTest, TheDialogsAndTheStatusLineAreDrawnInIPAPGothic) {
  // The main dialog's template holds the status line; the settings dialog's
  // the rest of the texts the user reads.
  EXPECT_EQ(QFontInfo(DialogQFont(MainDialogTemplate())).family(), FaceNamed("IPAPGothic"));
  EXPECT_EQ(QFontInfo(DialogQFont(SettingsDialogTemplate())).family(), FaceNamed("IPAPGothic"));
}

TEST(LocaleFontTest, TheFontChooserStartsOnTheFaceTheListShows) {
  LOGFONTW font = DefaultListFont();
  ScreenFontChooser chooser;
  QString shown;
  ASSERT_TRUE(WhileModal<QFontDialog>([&] { chooser.Choose(font); },
                                      [&](QFontDialog* d) {
                                        shown = d->currentFont().family();
                                        PressOk(d);
                                      }));
  EXPECT_EQ(shown, FaceNamed("IPAGothic"));
}

}  // namespace
}  // namespace tolvesk
