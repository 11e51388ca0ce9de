/*
 * Chooses the window's language from the user's environment and installs the translators for it.
 * UiLanguages() gives a cleaned list, best first, in the form InstallTranslators() takes. That
 * function stops at the first language it can load or at English. The installed pair is held in
 * two file-level pointers, so a later call can take them out again.
 */
#include "Languages.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace diagnostics {

namespace {

QTranslator* g_window = nullptr;
QTranslator* g_qt = nullptr;

void Remove(QTranslator*& t) {
    if (t == nullptr) return;
    QCoreApplication::removeTranslator(t);
    delete t;
    t = nullptr;
}

// "zh_CN.UTF-8", "zh-CN" -> "zh_CN"; "C", "POSIX" -> "".
QString Normalised(QString name) {
    // Cuts the encoding, then a modifier: "de_DE.UTF-8@euro" and "de_DE@euro" both become "de_DE".
    name = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (name == QLatin1String("C") || name == QLatin1String("POSIX")) return {};
    return name;
}

}  // namespace

QStringList UiLanguages() {
    QStringList out;
    const QString language = qEnvironmentVariable("LANGUAGE");
    for (const QString& l : language.split(QLatin1Char(':'), Qt::SkipEmptyParts)) out << Normalised(l);
    for (const QString& l : QLocale::system().uiLanguages()) out << Normalised(l);
    out.removeAll(QString());
    out.removeDuplicates();
    return out;
}

QString InstallTranslators(const QStringList& languages) {
    Remove(g_window);
    Remove(g_qt);
    for (const QString& l : languages) {
        // English ends the search rather than being skipped: with "en_GB" ahead of "de", German is
        // not tried.
        if (l.startsWith(QLatin1String("en"))) return {};  // the sources' own
        auto* t = new QTranslator;
        // "zh_TW" finds no zh_TW file and falls back to "zh"; "zh" alone
        // takes the zh_CN file.
        const QStringList candidates{l, l.section(QLatin1Char('_'), 0, 0), l + QLatin1String("_CN")};
        QString found;
        for (const QString& c : candidates) {
            if (t->load(QStringLiteral("valve-diagnostics_") + c, QStringLiteral(":/i18n"))) {
                found = c;
                break;
            }
        }
        if (found.isEmpty()) {
            delete t;
            continue;
        }
        g_window = t;
        QCoreApplication::installTranslator(g_window);
        auto* qt = new QTranslator;
        // Qt's own texts are optional: without them the window's translation stays installed and
        // its name is still returned.
        if (qt->load(QStringLiteral("qtbase_") + found, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            g_qt = qt;
            QCoreApplication::installTranslator(g_qt);
        } else {
            delete qt;
        }
        return found;
    }
    return {};
}

}  // namespace diagnostics
