#include "Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QSet>
#include <QStringList>

namespace {

// Wine's Tahoma renders where Wine's bitmap "MS Sans Serif" does not, and its
// widths are close to those of the Windows dialog font.
const char* const kApplicationFonts[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

const QStringList& cjkFallbacks()
{
    static const QStringList list{
        QStringLiteral("Noto Sans CJK SC"),   QStringLiteral("Noto Serif CJK SC"),
        QStringLiteral("WenQuanYi Zen Hei"),  QStringLiteral("WenQuanYi Micro Hei"),
        QStringLiteral("Droid Sans Fallback"), QStringLiteral("DejaVu Sans"),
    };
    return list;
}

// QFontDatabase lists a family found under several foundries as
// "P052 [urw]", "P052 [UKWN]"; a plain "P052" matches any of them.
QString plainFamily(const QString& family)
{
    QString f = family;
    const qsizetype bracket = f.indexOf(QLatin1String(" ["));
    if (bracket > 0 && f.endsWith(QLatin1Char(']')))
        f.truncate(bracket);
    return f.toCaseFolded();
}

struct Mapping
{
    QStringList names;      // as written on the forms, plus their Latin aliases
    QStringList preferred;  // best first
    bool cjk;
};

} // namespace

void InstallFontSubstitutes()
{
    for (const char* path : kApplicationFonts)
        QFontDatabase::addApplicationFont(QString::fromLatin1(path));

    const QStringList installed = QFontDatabase::families();
    QSet<QString> have;
    for (const QString& f : installed)
        have.insert(plainFamily(f));

    const QString song = QStringLiteral("AR PL UMing CN");
    const QString kai = QStringLiteral("AR PL UKai CN");
    const Mapping mappings[] = {
        {{QStringLiteral("宋体"), QStringLiteral("SimSun")},
         {song, QStringLiteral("AR PL UMing TW"), QStringLiteral("Noto Serif CJK SC")}, true},
        {{QStringLiteral("新宋体"), QStringLiteral("NSimSun")},
         {song, QStringLiteral("AR PL UMing TW"), QStringLiteral("Noto Serif CJK SC")}, true},
        // No free clerical-script face is packaged; Kai is the nearest brush style.
        {{QStringLiteral("隶书"), QStringLiteral("LiSu")},
         {kai, QStringLiteral("AR PL UKai TW"), QStringLiteral("AR PL KaitiM GB")}, true},
        {{QStringLiteral("楷体_GB2312"), QStringLiteral("KaiTi_GB2312"), QStringLiteral("楷体"),
          QStringLiteral("KaiTi")},
         {kai, QStringLiteral("AR PL UKai TW"), QStringLiteral("AR PL KaitiM GB")}, true},
        {{QStringLiteral("Palatino Linotype")},
         {QStringLiteral("P052"), QStringLiteral("TeX Gyre Pagella"), QStringLiteral("URW Palladio L"),
          QStringLiteral("DejaVu Serif")},
         false},
        {{QStringLiteral("MS Sans Serif")},
         {QStringLiteral("Tahoma"), QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
          QStringLiteral("DejaVu Sans")},
         false},
    };

    for (const Mapping& m : mappings) {
        QStringList candidates = m.preferred;
        if (m.cjk)
            candidates += cjkFallbacks();
        // Installed faces first, in our order of preference; absent ones stay
        // at the end, where they cost nothing.
        QStringList present;
        QStringList absent;
        for (const QString& c : candidates) {
            if (present.contains(c) || absent.contains(c))
                continue;
            (have.contains(plainFamily(c)) ? present : absent).append(c);
        }
        const QStringList substitutes = present + absent;
        for (const QString& name : m.names) {
            QFont::removeSubstitutions(name);
            QFont::insertSubstitutions(name, substitutes);
        }
    }
}
