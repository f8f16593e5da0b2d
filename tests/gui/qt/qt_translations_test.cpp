// Qt's own texts follow the user's language once its translations are
// installed: the choosers and standard buttons the settings dialog opens.
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QPushButton>
#include <QTranslator>

#include <memory>

#include "platform/qt/qt_translations.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

TEST(QtTranslationsTest, QtsOwnTextsAreInTheLocalesLanguage) {
  struct {
    const char* name;
    QLocale locale;
    bool translated;
    QString cancel;
    QString colourTitle;
    QString fontTitle;
  } const cases[] = {
      {"Japanese desktop", QLocale(QLocale::Japanese, QLocale::Japan), true, QStringLiteral("キャンセル"),
       QStringLiteral("色を選択"), QStringLiteral("フォントの選択")},
      {"German desktop", QLocale(QLocale::German, QLocale::Germany), true, QStringLiteral("Abbrechen"),
       QStringLiteral("Farbauswahl"), QStringLiteral("Schriftart auswählen")},
      {"English desktop", QLocale(QLocale::English, QLocale::UnitedStates), false, QStringLiteral("Cancel"),
       QStringLiteral("Select Color"), QStringLiteral("Select Font")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed again from the application at the end of the case.
    const std::unique_ptr<QTranslator> translator(InstallQtTranslations(c.locale));
    EXPECT_EQ(translator != nullptr, c.translated);
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), c.cancel);
    QColorDialog colour;
    EXPECT_EQ(colour.windowTitle(), c.colourTitle);
    QFontDialog font;
    EXPECT_EQ(font.windowTitle(), c.fontTitle);
  }
}

}  // namespace
}  // namespace tolvesk
