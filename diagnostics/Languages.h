// The window's language: its own translation (built into the program under
// :/i18n) and Qt's (qtbase_*, from Qt's translations folder) chosen from the
// user's locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG as QLocale reads them).
// English, the sources' language, needs neither.
#pragma once

#include <QLocale>
#include <QString>

namespace diagnostics {

// The UI languages to try, best first: LANGUAGE's list (colon-separated,
// as gettext reads it) when set, then the locale's own.
QStringList UiLanguages();

// Installs the translators for the first of `languages` the window has a
// translation of; returns its name (e.g. "zh_CN"), empty for English.
// Translators installed earlier by this function are removed first.
QString InstallTranslators(const QStringList& languages);

}  // namespace diagnostics
