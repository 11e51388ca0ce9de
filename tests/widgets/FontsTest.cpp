/*
 * Checks the substitution table that InstallFontSubstitutes() puts into QFont: a font name used by
 * a form has to resolve to an expected face, and the fallback names have to be present. The table
 * is state of the whole process, so initTestCase() fills it once, before the other tests read it
 * through QFont::substitutes() or by resolving a QFont. Resolution depends on what the machine has
 * installed, so a row whose expected face is missing is skipped and does not fail.
 */
#include "Fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>

namespace {

// "P052 [UKWN]" -> "P052": Qt names the foundry when a family has several.
QString plainFamily(QString family)
{
    // The bracket must come after at least one character, so a name that is nothing but a
    // bracketed part is not cut down to an empty string.
    const qsizetype bracket = family.indexOf(QLatin1String(" ["));
    if (bracket > 0 && family.endsWith(QLatin1Char(']')))
        family.truncate(bracket);
    return family;
}

bool isInstalled(const QString& family)
{
    // The foundry is stripped from the installed name alone, so callers pass the plain name,
    // "P052" and not "P052 [UKWN]".
    for (const QString& f : QFontDatabase::families())
        if (plainFamily(f).compare(family, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool containsFamily(const QStringList& list, const QString& family)
{
    // An exact comparison would miss "dejavu sans" when asked for "DejaVu Sans", because Qt hands
    // the substitutes back case-folded.
    return list.contains(family, Qt::CaseInsensitive);
}

} // namespace

class FontsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formFontsResolve_data();
    void formFontsResolve();
    void substitutesEndInGenericFallbacks();
    void installingTwiceIsHarmless();
};

void FontsTest::initTestCase()
{
    InstallFontSubstitutes();
}

void FontsTest::formFontsResolve_data()
{
    QTest::addColumn<QString>("formFont");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("sample");  // text the face must cover, if any

    // 阀门定位器 = "valve positioner"
    const QString cjk = QStringLiteral("阀门定位器");
    QTest::newRow("宋体") << QStringLiteral("宋体") << QStringLiteral("AR PL UMing CN")
                        << QStringLiteral("fonts-arphic-uming") << cjk;
    QTest::newRow("新宋体") << QStringLiteral("新宋体") << QStringLiteral("AR PL UMing CN")
                         << QStringLiteral("fonts-arphic-uming") << cjk;
    QTest::newRow("隶书") << QStringLiteral("隶书") << QStringLiteral("AR PL UKai CN")
                        << QStringLiteral("fonts-arphic-ukai") << cjk;
    QTest::newRow("楷体_GB2312") << QStringLiteral("楷体_GB2312") << QStringLiteral("AR PL UKai CN")
                              << QStringLiteral("fonts-arphic-ukai") << cjk;
    // An empty sample turns off the glyph check for this row and the next.
    QTest::newRow("Palatino Linotype") << QStringLiteral("Palatino Linotype") << QStringLiteral("P052")
                                       << QStringLiteral("fonts-urw-base35") << QString();
    QTest::newRow("MS Sans Serif") << QStringLiteral("MS Sans Serif") << QStringLiteral("Tahoma")
                                   << QStringLiteral("fonts-wine") << QString();
}

void FontsTest::formFontsResolve()
{
    QFETCH(QString, formFont);
    QFETCH(QString, expected);
    QFETCH(QString, package);
    QFETCH(QString, sample);

    // QSKIP leaves the current data row; the remaining rows still run.
    if (!isInstalled(expected))
        QSKIP(qPrintable(QStringLiteral("font \"%1\" is not installed (Debian package %2)")
                             .arg(expected, package)));

    QFont font(formFont);
    font.setPointSize(12);
    // QFontInfo reports the face that was matched, whereas QFont::family() would just repeat the
    // name asked for.
    QCOMPARE(plainFamily(QFontInfo(font).family()), expected);
    if (!sample.isEmpty()) {
        const QFontMetrics metrics(font);
        for (QChar ch : sample)
            QVERIFY2(metrics.inFont(ch), qPrintable(QStringLiteral("no glyph for U+%1")
                                                        .arg(ch.unicode(), 4, 16, QLatin1Char('0'))));
    }
}

void FontsTest::substitutesEndInGenericFallbacks()
{
    const QStringList song = QFont::substitutes(QStringLiteral("宋体"));
    // A failed QVERIFY returns from the function, so first() below is not reached with an empty
    // list.
    QVERIFY(!song.isEmpty());
    // Installed faces come first, so the preferred one leads when present.
    // (Qt keeps substitute names case-folded.)
    if (isInstalled(QStringLiteral("AR PL UMing CN")))
        QCOMPARE(song.first().toCaseFolded(), QStringLiteral("ar pl uming cn"));
    QVERIFY(containsFamily(song, QStringLiteral("Noto Sans CJK SC")));
    QVERIFY(containsFamily(song, QStringLiteral("DejaVu Sans")));

    const QStringList sans = QFont::substitutes(QStringLiteral("MS Sans Serif"));
    QVERIFY(containsFamily(sans, QStringLiteral("DejaVu Sans")));
}

void FontsTest::installingTwiceIsHarmless()
{
    // One install has already run in initTestCase(). The second must leave the same names in the
    // same order, as the list comparison is exact.
    const QStringList before = QFont::substitutes(QStringLiteral("隶书"));
    InstallFontSubstitutes();
    QCOMPARE(QFont::substitutes(QStringLiteral("隶书")), before);
}

QTEST_MAIN(FontsTest)
#include "FontsTest.moc"
