// ApplyPlainStyles: a one-line font/colour style sheet becomes the font and
// palette it stands for, drawn pixel for pixel as the sheet draws it; sheets
// that say anything else stay as they are.
#include "PlainStyles.h"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>

// Every test builds its own form, sets a sheet on a label and calls ApplyPlainStyles() on the
// form, not on the label, so the search through child widgets is covered too.
class PlainStylesTest : public QObject
{
    Q_OBJECT

private slots:
    void translatesFontAndColour_data();
    void translatesFontAndColour();
    void leavesOtherSheetsAlone_data();
    void leavesOtherSheetsAlone();
    void drawsAsTheSheetDraws_data();
    void drawsAsTheSheetDraws();
};

void PlainStylesTest::translatesFontAndColour_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("colour");  // invalid: the palette stays as it was

    QTest::newRow("bold, colour") << R"(font: bold 24px "宋体"; color: #000080;)" << "宋体" << 24 << true
                                  << QColor(0x00, 0x00, 0x80);
    QTest::newRow("plain, no colour") << R"(font: 32px "MS Sans Serif";)" << "MS Sans Serif" << 32 << false
                                      << QColor();
    // The last declaration of a sheet may end without a semicolon and must still be translated.
    QTest::newRow("no final semicolon") << R"(font: bold 35px "隶书"; color: #FF0000)" << "隶书" << 35 << true
                                        << QColor(0xFF, 0x00, 0x00);
}

void PlainStylesTest::translatesFontAndColour()
{
    QFETCH(QString, sheet);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(QColor, colour);

    QWidget form;
    auto* label = new QLabel("0", &form);
    auto* inside = new QLabel("1", label);  // a child takes the font, as with the sheet
    label->setStyleSheet(sheet);
    // Read after the sheet is set and before it is translated, so a row without a colour is
    // compared with what the label had at that moment.
    const QPalette before = label->palette();
    ApplyPlainStyles(&form);

    // An emptied sheet is the sign that the translation took place; leavesOtherSheetsAlone()
    // checks the opposite.
    QVERIFY(label->styleSheet().isEmpty());
    // families() returns the names asked for, not the face found, so the result does not depend on
    // installed fonts. value(0) gives an empty string if the list is empty.
    QCOMPARE(label->font().families().value(0), family);
    QCOMPARE(label->font().pixelSize(), pixelSize);
    QCOMPARE(label->font().bold(), bold);
    QCOMPARE(inside->font().pixelSize(), pixelSize);
    // A colour in a sheet without a selector holds in every state, so the disabled group must get
    // it too and not keep its usual paler text.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            const QColor expected = colour.isValid() ? colour : before.color(group, role);
            QCOMPARE(label->palette().color(group, role), expected);
        }
    }
}

// Each sheet breaks one condition: no font, an extra property, points instead of pixels, a
// selector, or a second font declaration. A sheet is translated as a whole or not at all.
void PlainStylesTest::leavesOtherSheetsAlone_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::newRow("no font") << "color: #000080;";
    QTest::newRow("other property") << R"(font: bold 24px "宋体"; border: 1px solid red;)";
    QTest::newRow("point size") << R"(font: bold 24pt "宋体";)";
    QTest::newRow("selector") << R"(QLabel { font: bold 24px "宋体"; })";
    QTest::newRow("two fonts") << R"(font: 24px "宋体"; font: 32px "宋体";)";
}

void PlainStylesTest::leavesOtherSheetsAlone()
{
    QFETCH(QString, sheet);
    QWidget form;
    auto* label = new QLabel("0", &form);
    label->setStyleSheet(sheet);
    const QFont font = label->font();
    ApplyPlainStyles(&form);
    // The text must be unchanged, not merely equivalent.
    QCOMPARE(label->styleSheet(), sheet);
    QCOMPARE(label->font(), font);
}

void PlainStylesTest::drawsAsTheSheetDraws_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("text");
    QTest::newRow("counter") << R"(font: bold 24px "宋体"; color: #000080;)" << "12345";
    QTest::newRow("caption") << R"(font: bold 24px "宋体"; color: #000080;)" << "发送数据包个数";
    QTest::newRow("percentage") << R"(font: 32px "MS Sans Serif";)" << "50.0%";
    QTest::newRow("heading") << R"(font: bold 35px "隶书"; color: #ff0000;)" << "智能定位器";
}

void PlainStylesTest::drawsAsTheSheetDraws()
{
    QFETCH(QString, sheet);
    QFETCH(QString, text);
    // Builds a new form per call, so the two pictures differ in nothing but the ApplyPlainStyles()
    // step. If a font is not installed, both fall back alike and the comparison still holds.
    const auto draw = [&](bool plain) {
        QWidget form;
        form.resize(300, 60);
        auto* label = new QLabel(text, &form);
        label->setGeometry(10, 10, 280, 40);
        label->setStyleSheet(sheet);
        if (plain)
            ApplyPlainStyles(&form);
        // Both pictures get the same format without alpha, so the comparison is about colour
        // values alone.
        return form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage withSheet = draw(false);
    const QImage plain = draw(true);
    // Compared first because a size mismatch is reported with both values, while the QVERIFY below
    // can just say that the pictures differ.
    QCOMPARE(plain.size(), withSheet.size());
    QVERIFY(plain == withSheet);
}

QTEST_MAIN(PlainStylesTest)
#include "PlainStylesTest.moc"
