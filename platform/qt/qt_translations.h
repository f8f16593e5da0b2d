// Qt's own texts in the user's language: the font and colour choosers, the
// standard buttons and the edit fields' context menus are Qt's, and without
// its translations they stay English on a Japanese desktop.
#pragma once

#include <QLocale>

class QTranslator;

namespace tolvesk {

// Loads Qt's translation of its base texts (qtbase_<language>.qm from Qt's
// translations folder, Debian's qt6-translations-l10n) for the locale and
// installs it in the application. The translator belongs to the
// application; deleting it takes the translation away again. Null when
// there is no application or no translation for the locale (English, or
// the package missing): Qt's own English texts stay then.
QTranslator* InstallQtTranslations(const QLocale& locale = QLocale::system());

}  // namespace tolvesk
