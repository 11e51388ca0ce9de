/*
 * Checks the TVrUserLed lamp by rendering it into images and reading single pixels: the gradient
 * of the face when lit and unlit, and the rings of the bevel around it. The pixel tests use a lamp
 * that is not shown, since grab() renders it directly, and faceRect() tells them where the
 * gradient lies. The repaint test needs a shown and exposed window, because paint events go to
 * visible widgets.
 */
#include "VrUserLed.h"
#include "PaintCounter.h"

#include <QTest>

#include <memory>

class LampTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void faceGradient_data();
    void faceGradient();
    void bevel();
    void stateChangeRepaintsAtOnce();
};

void LampTest::defaults()
{
    TVrUserLed led;
    QVERIFY(!led.active());
    QCOMPARE(led.high1(), QColor(0xFF, 0x00, 0x00));
    QCOMPARE(led.high2(), QColor(0x00, 0x00, 0x00));
    QCOMPARE(led.low1(), QColor(0x80, 0x00, 0x00));
    QCOMPARE(led.low2(), QColor(0x00, 0x00, 0x00));
}

void LampTest::faceGradient_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QColor>("high1");  // invalid: keep the default
    QTest::addColumn<QColor>("top");
    QTest::addColumn<QColor>("bottom");

    // A default-constructed QColor is invalid, which faceGradient() takes as a sign not to call
    // setHigh1().
    const QColor keep;
    QTest::newRow("lit 305x73") << QSize(305, 73) << true << keep << QColor(0xFF, 0, 0) << QColor(0, 0, 0);
    QTest::newRow("unlit 305x73") << QSize(305, 73) << false << keep << QColor(0x80, 0, 0)
                                  << QColor(0, 0, 0);
    QTest::newRow("lit 289x73") << QSize(289, 73) << true << keep << QColor(0xFF, 0, 0) << QColor(0, 0, 0);
    QTest::newRow("unlit 289x73") << QSize(289, 73) << false << keep << QColor(0x80, 0, 0)
                                  << QColor(0, 0, 0);
    QTest::newRow("lit, own high1") << QSize(120, 30) << true << QColor(0xFF, 0xFF, 0x00)
                                    << QColor(0xFF, 0xFF, 0x00) << QColor(0, 0, 0);
    // high1 belongs to the lit state: with the lamp off the top row must still be the default
    // low1, 0x80 red.
    QTest::newRow("unlit ignores high1") << QSize(120, 30) << false << QColor(0xFF, 0xFF, 0x00)
                                         << QColor(0x80, 0, 0) << QColor(0, 0, 0);
}

void LampTest::faceGradient()
{
    QFETCH(QSize, size);
    QFETCH(bool, active);
    QFETCH(QColor, high1);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);

    TVrUserLed led;
    led.resize(size);
    if (high1.isValid())
        led.setHigh1(high1);
    led.setActive(active);
    const QImage img = led.grab().toImage();
    const QRect face = led.faceRect();
    // Guarantees at least 10 steps below, so the division by steps is valid and the three sampled
    // rows differ.
    QVERIFY(face.height() > 10);

    // QRect::right() and bottom() are the last pixels inside the face. Three columns show that the
    // colour does not vary from left to right.
    for (int x : {face.left(), face.center().x(), face.right()}) {
        QCOMPARE(img.pixelColor(x, face.top()), top);
        QCOMPARE(img.pixelColor(x, face.bottom()), bottom);
    }
    // Each row in between is the linear mix for its place, and each row is
    // at least as dark as the one above (the top colour is the brighter one
    // in every case).
    const int steps = face.height() - 1;
    for (int i : {steps / 4, steps / 2, 3 * steps / 4}) {
        const QColor c = img.pixelColor(face.center().x(), face.top() + i);
        // With a face 65 rows high there are 64 steps. In the lit case row 16 expects red 255 -
        // 255 * 16 / 64 = 191.25, so 191 and 192 both pass and rounding either way is allowed.
        auto expect = [&](int a, int b) { return a + (b - a) * i / double(steps); };
        QVERIFY2(qAbs(c.red() - expect(top.red(), bottom.red())) <= 1.0
                     && qAbs(c.green() - expect(top.green(), bottom.green())) <= 1.0
                     && qAbs(c.blue() - expect(top.blue(), bottom.blue())) <= 1.0,
                 qPrintable(QStringLiteral("row %1: %2").arg(i).arg(c.name())));
    }
    // Starts at 768, above the largest possible sum of 765, so the first row passes whatever its
    // colour.
    int previous = 256 * 3;
    for (int y = face.top(); y <= face.bottom(); ++y) {
        const QColor c = img.pixelColor(face.center().x(), y);
        const int sum = c.red() + c.green() + c.blue();
        QVERIFY(sum <= previous);
        previous = sum;
    }
}

void LampTest::bevel()
{
    TVrUserLed led;
    led.resize(305, 73);
    const QImage img = led.grab().toImage();
    // Coordinates count from 0, so the last column is 304 and the last row 72.
    const int r = led.width() - 1;
    const int b = led.height() - 1;
    QCOMPARE(img.pixelColor(0, 0), QColor(Qt::black));          // outline
    QCOMPARE(img.pixelColor(r, b), QColor(Qt::black));
    QCOMPARE(img.pixelColor(1, 30), QColor(0x00, 0xFF, 0x00));   // raised: lit top/left
    QCOMPARE(img.pixelColor(r - 1, 30), QColor(0x00, 0x80, 0x00));  // shadowed bottom/right
    QCOMPARE(img.pixelColor(150, b - 1), QColor(0x00, 0x80, 0x00));
    QCOMPARE(img.pixelColor(2, 30), QColor(0xC0, 0xC0, 0xC0));   // spacing
    QCOMPARE(img.pixelColor(3, 30), QColor(0xC0, 0xC0, 0xC0));   // flat inner edge
    // Four rings of one pixel (outline, bevel, spacing, inner edge) surround the face: 305 - 8 =
    // 297 wide and 73 - 8 = 65 high.
    QCOMPARE(led.faceRect(), QRect(4, 4, 297, 65));
}

void LampTest::stateChangeRepaintsAtOnce()
{
    QWidget window;
    window.resize(320, 90);
    auto* led = new TVrUserLed(&window);
    led->setGeometry(5, 5, 305, 73);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Drains paint events left over from showing the window, which would otherwise be counted as
    // caused by setActive().
    QCoreApplication::processEvents();

    PaintCounter counter;
    led->installEventFilter(&counter);
    led->setActive(true);
    // With update() the paint would still be waiting in the queue and the count would be 0.
    QCOMPARE(counter.paints, 1);  // no event loop ran in between
    led->setActive(true);         // no change, no paint
    QCOMPARE(counter.paints, 1);
    led->setActive(false);
    QCOMPARE(counter.paints, 2);
}

QTEST_MAIN(LampTest)
#include "LampTest.moc"
