/*
 * Drives a TVrSlider through its setters, key events and mouse events, then checks the position,
 * the positionChanged signals and the pixels drawn. init() and cleanup() run around every test
 * function and every data row, so each starts with a new window, a range of 0 to 1000 and no state
 * from the one before. The signal spies are created after the starting position is set, so they
 * count what the tested action emits. Mouse and pixel tests take their coordinates from
 * thumbRect() and trackRect() and so follow the layout of the widget.
 */
#include "VrSlider.h"
#include "PaintCounter.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <climits>
#include <memory>

namespace {

// Low, high, border and control colours all differ, so one pixel tells which part of the slider
// was drawn there.
const QColor kLow(0x00, 0x80, 0x00);
const QColor kHigh(0x00, 0xFF, 0x00);
const QColor kBorder(0x00, 0x00, 0xFF);
const QColor kRed(0xFF, 0x00, 0x00);

} // namespace

class SliderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void codeClampsIntoRange_data();
    void codeClampsIntoRange();
    void sameValueEmitsNothing();
    void changeRepaintsBeforeSignal();
    void narrowingRangeMovesPosition();

    void keys_data();
    void keys();
    void wheelDoesNothing();

    void dragFollowsThumbOutsideControl();
    void clickOnTrackOnlyFocuses();
    void otherButtonsDoNotDrag();
    void disabledIgnoresInput();
    void disabledLooksTheSame();

    void trackColours_data();
    void trackColours();
    void borderShowsFocus();

private:
    // Mouse actions in window coordinates, so they go through Qt's own
    // delivery (implicit grab while a button is held).
    QPoint toWindow(QPoint p) const { return m_slider->mapTo(m_window.get(), p); }
    // Points are in slider coordinates and may lie outside the slider. Each press needs a release
    // of the same button, or the window goes on treating the button as held.
    void press(QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mousePress(m_window->windowHandle(), b, {}, toWindow(p));
    }
    void move(QPoint p) { QTest::mouseMove(m_window->windowHandle(), toWindow(p)); }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseRelease(m_window->windowHandle(), b, {}, toWindow(p));
    }

    // Owns the slider and the line edit as child widgets; the two raw pointers below are valid
    // from init() until cleanup().
    std::unique_ptr<QWidget> m_window;
    TVrSlider* m_slider = nullptr;
    QLineEdit* m_other = nullptr;
};

void SliderTest::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(560, 120);
    // Comes first in the focus chain, so the slider starts without focus.
    m_other = new QLineEdit(m_window.get());
    m_other->setGeometry(10, 5, 100, 24);
    m_slider = new TVrSlider(m_window.get());
    // Within the 560 x 120 window this leaves 60 pixels to the left, 83 to the right, 40 above and
    // 39 below. The drag test moves the pointer into these margins, so shrinking them would take
    // it out of the window.
    m_slider->setGeometry(60, 40, 417, 41);
    m_slider->setMinValue(0);
    m_slider->setMaxValue(1000);
    m_slider->setPaletteLow(kLow);
    m_slider->setPaletteHigh(kHigh);
    m_slider->setBorderColor(kBorder);
    m_slider->setColor(kRed);
    m_slider->setFocusColor(kRed);
    m_window->show();
    // The mouse helpers send to the native window, which has to exist and be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void SliderTest::cleanup()
{
    // Deletes the children too, so the raw pointers are cleared right after.
    m_window.reset();
    m_slider = nullptr;
    m_other = nullptr;
}

void SliderTest::codeClampsIntoRange_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("below minimum") << -5 << 0;
    QTest::newRow("above maximum") << 1001 << 1000;
    QTest::newRow("inside") << 500 << 500;
    // The extreme integers show that clamping works by comparison: subtracting a limit from them
    // first could overflow.
    QTest::newRow("INT_MIN") << INT_MIN << 0;
    QTest::newRow("INT_MAX") << INT_MAX << 1000;
}

void SliderTest::codeClampsIntoRange()
{
    QFETCH(int, value);
    QFETCH(int, expected);
    // 123 differs from every expected result, so each row has to emit exactly one signal.
    m_slider->setPosition(123);
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);
    m_slider->setPosition(value);
    QCOMPARE(m_slider->position(), expected);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), expected);
}

void SliderTest::sameValueEmitsNothing()
{
    m_slider->setPosition(300);
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);
    m_slider->setPosition(300);
    QCOMPARE(spy.count(), 0);
    m_slider->setPosition(1000);
    QCOMPARE(spy.count(), 1);
    m_slider->setPosition(5000);  // clamps to where it already is
    QCOMPARE(spy.count(), 1);
    // The earlier request for 5000 must not be remembered: one step down from the clamped 1000 is
    // a real change and emits again.
    m_slider->setPosition(999);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), 999);
}

void SliderTest::changeRepaintsBeforeSignal()
{
    PaintCounter counter;
    m_slider->installEventFilter(&counter);
    QCoreApplication::processEvents();  // settle any pending update

    // -1 means that no signal has arrived. It is below any paint count, so a missing signal fails
    // the check as well.
    int paintsAtSignal = -1;
    // The lambda refers to local variables, so the position must not change after this function
    // returns; cleanup() deletes the slider next.
    connect(m_slider, &TVrSlider::positionChanged, this, [&] { paintsAtSignal = counter.paints; });
    const int before = counter.paints;
    m_slider->setPosition(700);
    // No event loop ran: only a synchronous repaint can have been counted.
    QVERIFY2(paintsAtSignal > before, "position change was not painted before the signal");

    // Same for the operator's keys.
    m_slider->setFocus();
    // Taken after setFocus(), which may itself repaint the focus border and would otherwise be
    // mistaken for the paint of the key press.
    const int beforeKey = counter.paints;
    paintsAtSignal = -1;
    QTest::keyClick(m_slider, Qt::Key_Left);
    QCOMPARE(m_slider->position(), 699);
    QVERIFY(paintsAtSignal > beforeKey);
}

void SliderTest::narrowingRangeMovesPosition()
{
    m_slider->setPosition(900);
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);
    // The position 900 no longer fits and is pulled to 500, with one signal, as if it had been set
    // by code.
    m_slider->setMaxValue(500);
    QCOMPARE(m_slider->position(), 500);
    QCOMPARE(spy.count(), 1);
    // 600 lies above the maximum of 500, so the maximum rises to 600 and the position follows.
    // Both changes together give a single further signal.
    m_slider->setMinValue(600);  // drags the maximum along
    QCOMPARE(m_slider->maxValue(), 600);
    QCOMPARE(m_slider->position(), 600);
    QCOMPARE(spy.count(), 2);
}

void SliderTest::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("increment");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");

    // Rows whose expected value equals the start are keys the slider must ignore; keys() then also
    // expects no signal.
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("Right") << int(Qt::Key_Right) << none << 1 << 500 << 501;
    QTest::newRow("Left") << int(Qt::Key_Left) << none << 1 << 500 << 499;
    QTest::newRow("Right by 25") << int(Qt::Key_Right) << none << 25 << 500 << 525;
    QTest::newRow("Left by 25") << int(Qt::Key_Left) << none << 25 << 500 << 475;
    // 10 - 25 = -15 is clamped to 0, and in the next row 990 + 25 = 1015 is clamped to 1000. A
    // step that does not fit goes to the limit and is not dropped.
    QTest::newRow("Left by 25 stops at min") << int(Qt::Key_Left) << none << 25 << 10 << 0;
    QTest::newRow("Right by 25 stops at max") << int(Qt::Key_Right) << none << 25 << 990 << 1000;
    QTest::newRow("Home") << int(Qt::Key_Home) << none << 1 << 500 << 0;
    QTest::newRow("End") << int(Qt::Key_End) << none << 1 << 500 << 1000;
    // The keypad modifier says where the key is and does not block it, unlike Shift, Ctrl and Alt
    // in the rows below.
    QTest::newRow("keypad Home") << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                 << 1 << 500 << 0;

    QTest::newRow("Shift+Right") << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                 << 1 << 500 << 500;
    QTest::newRow("Ctrl+Left") << int(Qt::Key_Left) << Qt::KeyboardModifiers(Qt::ControlModifier)
                               << 1 << 500 << 500;
    QTest::newRow("Alt+Right") << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::AltModifier)
                               << 1 << 500 << 500;
    QTest::newRow("Shift+Home") << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                << 1 << 500 << 500;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << Qt::KeyboardModifiers(Qt::ControlModifier)
                              << 1 << 500 << 500;
    QTest::newRow("Alt+Home") << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::AltModifier) << 1
                              << 500 << 500;

    // A plain slider would often react to these keys, so they are listed to pin down that this one
    // does not.
    QTest::newRow("Up") << int(Qt::Key_Up) << none << 1 << 500 << 500;
    QTest::newRow("Down") << int(Qt::Key_Down) << none << 1 << 500 << 500;
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << none << 1 << 500 << 500;
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << none << 1 << 500 << 500;
    QTest::newRow("digit 7") << int(Qt::Key_7) << none << 1 << 500 << 500;
    QTest::newRow("plus") << int(Qt::Key_Plus) << none << 1 << 500 << 500;
}

void SliderTest::keys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, increment);
    QFETCH(int, start);
    QFETCH(int, expected);

    m_slider->setKeyIncrement(increment);
    m_slider->setPosition(start);
    m_slider->setFocus();
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);
    QTest::keyClick(m_slider, Qt::Key(key), modifiers);
    QCOMPARE(m_slider->position(), expected);
    // A handled key emits once even when the step was clamped; an ignored key emits nothing.
    QCOMPARE(spy.count(), expected == start ? 0 : 1);
}

void SliderTest::wheelDoesNothing()
{
    m_slider->setPosition(500);
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);
    const QPointF at = m_slider->thumbRect().center();
    // One notch in each direction and eight notches at once, first vertically and then
    // horizontally. The events go straight to the slider at the centre of its thumb, so neither
    // focus nor pointer position can be the reason that nothing happens.
    for (int delta : {120, -120, 960}) {
        QWheelEvent up(at, m_slider->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_slider, &up);
        QWheelEvent side(at, m_slider->mapToGlobal(at), QPoint(), QPoint(delta, 0), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_slider, &side);
    }
    QCOMPARE(m_slider->position(), 500);
    QCOMPARE(spy.count(), 0);
}

void SliderTest::dragFollowsThumbOutsideControl()
{
    m_slider->setPosition(100);
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);
    QPoint p = m_slider->thumbRect().center();
    press(p);
    QCOMPARE(spy.count(), 0);  // pressing on the thumb alone does not move it

    int last = m_slider->position();
    // Eight moves of 20 pixels each. Every one must give exactly one signal with a higher value
    // than the last, so moves are neither merged nor swallowed.
    for (int step = 1; step <= 8; ++step) {
        p.rx() += 20;
        move(p);
        QCOMPARE(spy.count(), step);
        const int now = spy.at(step - 1).at(0).toInt();
        QVERIFY2(now > last, qPrintable(QStringLiteral("step %1: %2 after %3").arg(step).arg(now).arg(last)));
        QCOMPARE(m_slider->position(), now);
        last = now;
    }
    // The thumb stays under the pointer while dragging.
    QVERIFY(m_slider->thumbRect().contains(p));

    // Beyond the control's ends (and below / above it) the drag continues.
    // The window leaves room on both sides of the slider for this.
    move(QPoint(m_slider->width() + 70, p.y() + 30));
    QCOMPARE(m_slider->position(), 1000);
    // In window coordinates this is (10, 5), left of the slider and above it.
    move(QPoint(-50, -35));
    QCOMPARE(m_slider->position(), 0);
    // Coming back to the same point must restore the same value: the position follows from where
    // the pointer is, not from a sum of movements that clamping at the ends would have spoiled.
    move(p);
    QCOMPARE(m_slider->position(), last);
    release(p);

    // After the release, moving the mouse has no effect.
    const int count = spy.count();
    move(QPoint(p.x() + 100, p.y()));
    QCOMPARE(m_slider->position(), last);
    QCOMPARE(spy.count(), count);
}

void SliderTest::clickOnTrackOnlyFocuses()
{
    // A widget has keyboard focus only while its window is active, so without this the last check
    // could not succeed.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QVERIFY(!m_slider->hasFocus());
    m_slider->setPosition(500);
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);
    const QRect track = m_slider->trackRect();
    const QRect thumb = m_slider->thumbRect();
    // Two points near the ends of the track and two just beside the thumb. The rectangles are read
    // once before the loop, which works because no click may move the thumb.
    for (QPoint at : {QPoint(track.left() + 3, track.center().y()),
                      QPoint(thumb.left() - 2, track.center().y()),
                      QPoint(thumb.right() + 2, track.center().y()),
                      QPoint(track.right() - 3, track.center().y())}) {
        press(at);
        // Moves 40 pixels with the button down, so a drag wrongly started by a press on the track
        // would show up as a change.
        move(QPoint(at.x() + 40, at.y()));
        release(QPoint(at.x() + 40, at.y()));
    }
    QCOMPARE(m_slider->position(), 500);
    QCOMPARE(spy.count(), 0);
    // Focus may arrive through the event loop, so this waits for it instead of checking once.
    QTRY_VERIFY(m_slider->hasFocus());
}

void SliderTest::otherButtonsDoNotDrag()
{
    m_slider->setPosition(500);
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);
    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
        // The press lands on the thumb itself, where the left button would start a drag, so the
        // button is the one difference.
        QPoint p = m_slider->thumbRect().center();
        press(p, b);
        move(QPoint(p.x() + 50, p.y()));
        release(QPoint(p.x() + 50, p.y()), b);
    }
    QCOMPARE(m_slider->position(), 500);
    QCOMPARE(spy.count(), 0);
}

void SliderTest::disabledIgnoresInput()
{
    m_slider->setPosition(500);
    m_slider->setEnabled(false);
    QSignalSpy spy(m_slider, &TVrSlider::positionChanged);

    // Each of these keys would move an enabled slider from 500.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Home, Qt::Key_End})
        QTest::keyClick(m_slider, key);

    const QPoint p = m_slider->thumbRect().center();
    press(p);
    move(QPoint(p.x() + 60, p.y()));
    move(QPoint(p.x() + 120, p.y()));
    release(QPoint(p.x() + 120, p.y()));

    QCOMPARE(m_slider->position(), 500);
    QCOMPARE(spy.count(), 0);

    // Code still sets it.
    m_slider->setPosition(42);
    // Disabling blocks the operator's input but not setPosition().
    QCOMPARE(m_slider->position(), 42);
}

void SliderTest::disabledLooksTheSame()
{
    m_slider->setPosition(640);
    // Focus goes elsewhere before the first picture. A focused widget loses focus when disabled,
    // and the changed border would then make the pictures differ.
    m_other->setFocus();
    m_slider->clearFocus();
    const QImage enabled = m_slider->grab().toImage();
    m_slider->setEnabled(false);
    const QImage disabled = m_slider->grab().toImage();
    QCOMPARE(disabled, enabled);
}

void SliderTest::trackColours_data()
{
    QTest::addColumn<bool>("solid");
    QTest::newRow("checkerboard") << false;
    QTest::newRow("solid") << true;
}

// In a tick column the palette colour shows on every pixel (solid) or on
// every second one with the control's colour between (checkerboard).
static void checkTickColumn(const QImage& img, int x, int y, bool solid, const QColor& tick,
                            const QColor& back)
{
    // Two neighbouring pixels are enough: in the checkerboard exactly one of them has the tick
    // colour, and either may come first. A failed check returns from this helper alone, and the
    // caller carries on.
    const QColor a = img.pixelColor(x, y);
    const QColor b = img.pixelColor(x, y + 1);
    if (solid) {
        QCOMPARE(a, tick);
        QCOMPARE(b, tick);
    } else {
        QVERIFY2((a == tick && b == back) || (a == back && b == tick),
                 qPrintable(QStringLiteral("column %1: %2 / %3").arg(x).arg(a.name(), b.name())));
    }
}

void SliderTest::trackColours()
{
    QFETCH(bool, solid);
    m_slider->setSolidFill(solid);
    m_slider->setPosition(500);
    const QImage img = m_slider->grab().toImage();
    const QRect track = m_slider->trackRect();
    const QRect thumb = m_slider->thumbRect();
    const int y = track.center().y();

    // Tick columns sit on even offsets from the track's left edge.
    auto tickAtOrBefore = [&](int x) { return x - ((x - track.left()) % 2); };

    // With the track starting at 10, x = 21 has offset 11 and becomes 20, while x = 20 stays. The
    // x passed in must not lie left of the track. Starting two pixels before the thumb keeps this
    // column and the gap after it clear of the thumb.
    const int leftOfThumb = tickAtOrBefore(thumb.left() - 2);
    // Ticks left of the thumb use the high colour and ticks right of it the low one, checked next
    // to the thumb and at both ends of the track.
    checkTickColumn(img, leftOfThumb, y, solid, kHigh, kRed);
    checkTickColumn(img, track.left(), y, solid, kHigh, kRed);
    const int farRight = tickAtOrBefore(track.right());
    checkTickColumn(img, farRight, y, solid, kLow, kRed);
    // Rounding back to a tick column moves at most one pixel left, so starting at + 3 stays
    // outside the thumb.
    const int rightOfThumb = tickAtOrBefore(thumb.right() + 3);
    checkTickColumn(img, rightOfThumb, y, solid, kLow, kRed);

    // The gaps between ticks show the control's colour.
    QCOMPARE(img.pixelColor(leftOfThumb + 1, y), kRed);
    // The gap is taken before the last tick because the column after it may already lie outside
    // the track.
    QCOMPARE(img.pixelColor(farRight - 1, y), kRed);

    // The thumb is grey.
    QCOMPARE(img.pixelColor(thumb.left() + 2, thumb.top() + 2), QColor(0xC0, 0xC0, 0xC0));

    // Moving to the minimum turns the track low (the first tick lies under the thumb).
    m_slider->setPosition(0);
    // A new picture is needed, as the earlier image still shows position 500.
    const QImage atMin = m_slider->grab().toImage();
    checkTickColumn(atMin, tickAtOrBefore(m_slider->thumbRect().right() + 3), y, solid, kLow, kRed);
}

void SliderTest::borderShowsFocus()
{
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The innermost row of the frame at the top edge, sampled halfway along to stay clear of the
    // corners.
    const int inset = TVrSlider::FrameWidth - 1;
    const QPoint borderPixel(m_slider->width() / 2, inset);
    m_other->setFocus();
    // Waits until the focus has really moved, because the border colour drawn by grab() depends on
    // it.
    QTRY_VERIFY(!m_slider->hasFocus());
    QCOMPARE(m_slider->grab().toImage().pixelColor(borderPixel), kBorder);

    m_slider->setFocus();
    QTRY_VERIFY(m_slider->hasFocus());
    QCOMPARE(m_slider->grab().toImage().pixelColor(borderPixel), kRed);
}

QTEST_MAIN(SliderTest)
#include "SliderTest.moc"
