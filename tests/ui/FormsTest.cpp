// The main window and the settings dialog, driven as an operator would,
// offscreen. Ports are pseudo-terminals.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "ConsoleForms.h"
#include "PtyPair.h"
#include "SerialLine.h"
#include "VrSlider.h"
#include "VrUserLed.h"

// Checks the two windows from outside: tests click and type on widgets found by object name, then
// compare label texts, timers and the state of VaComm1. A fresh ConsoleForms is built before each
// test and destroyed after it, so no setting or counter carries over. The real timers already run
// when a test starts, so the request count in Label10 can move whenever events are processed.
// Tests that open a port first point port 1 at a pseudo-terminal.
class FormsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleForms> console;
    // Borrowed from console, as is dialog below: both dangle once cleanup() has run, until init()
    // sets them again.
    TForm1* form = nullptr;
    TForm2* dialog = nullptr;

    QLabel* Label(const char* name) { return Get<QLabel>(form, name); }
    // index is zero-based and counts only radio buttons that are direct children of the group, so
    // item 4 of RadioGroup4 stands for port 5.
    QRadioButton* Item(const char* group, int index) {
        return Get<QGroupBox>(dialog, group)->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly).at(index);
    }
    // Port 1 leads to path and any other number to a name that does not exist, so 5 gives
    // /nonexistent/port5. The lambda copies path because VaComm1 uses it after this call returns.
    void PointPortsAt(const std::string& path) {
        form->VaComm1->SetDeviceNaming([path](int n) {
            return n == 1 ? QString::fromStdString(path) : QString("/nonexistent/port%1").arg(n);
        });
    }

private slots:
    void init() {
        console = std::make_unique<ConsoleForms>();
        form = console->form.get();
        dialog = console->dialog;
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    void cleanup() { console.reset(); }

    // Label10 reads "0" only while no request has been built; polling is already active, so these
    // checks must not come after a wait.
    void startState() {
        QCOMPARE(Label("Label3")->text(), "00.0%");
        QCOMPARE(Label("Label4")->text(), "00.0%");
        QCOMPARE(Label("Label10")->text(), "0");
        QCOMPARE(Label("Label13")->text(), "0");
        QCOMPARE(Label("Label6")->text(), "0x00");
        QCOMPARE(Get<QLineEdit>(form, "Edit1")->text(), "0x00");
        QVERIFY(Get<QCheckBox>(form, "CheckBox1")->isChecked());
        QVERIFY(!Get<QPushButton>(form, "Button2")->isEnabled());
        QVERIFY(!Get<TVrUserLed>(form, "VrUserLed1")->active());
        QVERIFY(!Get<TVrUserLed>(form, "VrUserLed2")->active());
        QCOMPARE(Get<TVrSlider>(form, "VrSlider1")->position(), 0);
        QCOMPARE(Get<TVrSlider>(form, "VrSlider2")->position(), 0);
        QVERIFY(!Get<TVrSlider>(form, "VrSlider2")->isEnabled());
        QVERIFY(form->Timer1->isActive());
        QCOMPARE(form->Timer1->interval(), 50);
        QVERIFY(form->Drive_port1->isActive());
        QCOMPARE(form->Drive_port1->interval(), 100);
        QVERIFY(!form->VaComm1->Active());
        // The port object starts at 2400; 19200 arrives only when Button1 of the dialog applies
        // its defaults.
        QCOMPARE(form->VaComm1->Baudrate(), TVaBaudrate::br2400);
        QCOMPARE(form->VaComm1->PortNum(), 1);
        QCOMPARE(form->size(), QSize(704, 655));
        QCOMPARE(Label("Label9")->geometry(), QRect(40, 464, 225, 29));
        QVERIFY(form->windowTitle().startsWith("更多内容请访问"));
    }

    void tabOrderFollowsTheForm() {
        const char* order[] = {"Edit1", "VrSlider1", "CheckBox1", "Button3", "Button1"};
        QWidget* w = Get<QWidget>(form, "Edit1");
        for (std::size_t i = 1; i < std::size(order); ++i) {
            // The chain is a ring that includes labels and other passive widgets, so the loop
            // below steps over those that take no focus or are disabled. Button2 is disabled in
            // automatic mode and therefore absent from the list.
            w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus || !w->isEnabled()) w = w->nextInFocusChain();
            QCOMPARE(w->objectName(), QString(order[i]));
        }
    }

    // Unticks by mouse but ticks by setChecked, which emits toggled and not clicked; a handler
    // tied to clicked alone would fail the second half.
    void checkBoxSwitchesPollingAndManualSend() {
        auto* box = Get<QCheckBox>(form, "CheckBox1");
        auto* manual = Get<QPushButton>(form, "Button2");
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!box->isChecked());
        QVERIFY(!form->Drive_port1->isActive());
        QVERIFY(manual->isEnabled());
        box->setChecked(true);  // from code, as the engine does
        QVERIFY(form->Drive_port1->isActive());
        QVERIFY(!manual->isEnabled());
    }

    // Position counts tenths of a percent from 0 to 1000: End gives 1000 and 100.0%, one step left
    // 999 and 99.9%, one step right from zero 00.1%. Shift+End must leave the label as it was.
    void setpointSliderShowsItsPercentage() {
        auto* slider = Get<TVrSlider>(form, "VrSlider1");
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(Label("Label3")->text(), "100.0%");
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(Label("Label3")->text(), "99.9%");
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(Label("Label3")->text(), "00.0%");
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(Label("Label3")->text(), "00.1%");
        QTest::keyClick(slider, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(Label("Label3")->text(), "00.1%");
    }

    void labelFollowsTheDrag() {
        auto* slider = Get<TVrSlider>(form, "VrSlider1");
        const QPoint start = slider->thumbRect().center();
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
        QStringList seen;
        for (int dx = 40; dx <= 200; dx += 40) {
            // Built by hand so that the event describes a drag: no button changed, the left one
            // held. sendEvent delivers it before returning, so the label can be read right after
            // each step.
            QMouseEvent move(QEvent::MouseMove, start + QPoint(dx, 0), slider->mapToGlobal(start + QPoint(dx, 0)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(slider, &move);
            seen << Label("Label3")->text();
        }
        // Released where the last move ended, so the final label must equal the last one seen.
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, start + QPoint(200, 0));
        QCOMPARE(seen.size(), 5);
        for (int i = 1; i < seen.size(); ++i) QVERIFY2(seen[i] != seen[i - 1], qPrintable(seen.join(' ')));
        QCOMPARE(Label("Label3")->text(), seen.last());
    }

    void feedbackSliderIgnoresTheOperatorAndClamps() {
        auto* feedback = Get<TVrSlider>(form, "VrSlider2");
        QTest::keyClick(feedback, Qt::Key_End);
        QTest::mousePress(feedback, Qt::LeftButton, Qt::NoModifier, feedback->thumbRect().center());
        QTest::mouseMove(feedback, feedback->thumbRect().center() + QPoint(100, 0));
        QTest::mouseRelease(feedback, Qt::LeftButton, Qt::NoModifier, feedback->thumbRect().center() + QPoint(100, 0));
        QCOMPARE(feedback->position(), 0);
        // Setting from code still works on the disabled slider, and 65535 is cut to the maximum of
        // 1000.
        feedback->setPosition(0xFFFF);
        QCOMPARE(feedback->position(), 1000);
    }

    void okWithTheDefaultsOpensPortOneAt19200() {
        PtyPair pty;
        PointPortsAt(pty.slavePath);
        dialog->show();
        QTest::mouseClick(Get<QPushButton>(dialog, "Button1"), Qt::LeftButton);
        QVERIFY2(console->errors.isEmpty(), qPrintable(console->errors.join('\n')));
        QVERIFY(form->VaComm1->Active());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->PortBusy, 0);
        // Read from the terminal itself, to prove what reached the line and not just what the port
        // object remembers.
        serial::LineSettings line;
        QCOMPARE(serial::ReadSettings(pty.slave, &line), 0);
        QCOMPARE(line.format.baud, 19200);
        QVERIFY(!line.customSpeed);
        QVERIFY(line.eightBits);
        QCOMPARE(line.format.stopBits, 1);
        QVERIFY(line.format.parity == serial::Parity::None);
        QVERIFY(!line.oddParity);
        // console outlives pty, which is destroyed at the end of this function, so the port is
        // closed first.
        form->VaComm1->Close();
    }

    // A failed open leaves PortBusy at 1, the dialog open and the request count still; the
    // successful open afterwards sets it back to 0 and counting resumes.
    void missingPortKeepsTheDialogAndHoldsRequestsUntilAGoodOne() {
        PtyPair pty;
        PointPortsAt(pty.slavePath);
        dialog->show();
        Item("RadioGroup4", 4)->setChecked(true);  // 串口5: nothing there
        QTest::mouseClick(Get<QPushButton>(dialog, "Button1"), Qt::LeftButton);
        QCOMPARE(console->errors, QStringList{"Specified device not found (/nonexistent/port5)."});
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->PortBusy, 1);
        QVERIFY(!form->VaComm1->Active());

        const QString sent = Label("Label10")->text();
        QSignalSpy ticks(form->Drive_port1, &QTimer::timeout);
        // At one request per four ticks, nine ticks hold two full periods whatever the phase, so a
        // request that was not held back would have been counted by now.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 9, 10000);  // two pacing periods: nothing is built
        QCOMPARE(Label("Label10")->text(), sent);

        Item("RadioGroup4", 0)->setChecked(true);
        QTest::mouseClick(Get<QPushButton>(dialog, "Button1"), Qt::LeftButton);
        QCOMPARE(console->errors.size(), 1);
        QVERIFY(form->VaComm1->Active());
        QCOMPARE(dialog->PortBusy, 0);
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(Label("Label10")->text() != sent, 1000);
        form->VaComm1->Close();
    }

    void backChangesNothingAndSelectionsPersist() {
        dialog->show();
        Item("RadioGroup1", 0)->setChecked(true);
        Item("RadioGroup3", 1)->setChecked(true);
        QTest::mouseClick(Get<QPushButton>(dialog, "Button2"), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(form->VaComm1->Baudrate(), TVaBaudrate::br2400);
        QCOMPARE(form->VaComm1->Stopbits(), TVaStopbits::sb1);
        QVERIFY(!form->VaComm1->Active());
        QCOMPARE(dialog->PortBusy, 0);
        // Button2 only hid the dialog, so the abandoned choices are still there when it shows
        // again, while VaComm1 keeps its start settings.
        dialog->show();
        QVERIFY(Item("RadioGroup1", 0)->isChecked());
        QVERIFY(Item("RadioGroup3", 1)->isChecked());
        dialog->close();
    }

    void settingsButtonShowsTheDialogModally() {
        bool wasModal = false;
        // Armed before the click because mouseClick does not return while the modal dialog runs
        // its own event loop; the timer fires inside that loop, and pressing Button2 there ends
        // it.
        QTimer::singleShot(100, this, [&] {
            wasModal = QApplication::activeModalWidget() == dialog;
            Get<QPushButton>(dialog, "Button2")->click();
        });
        QTest::mouseClick(Get<QPushButton>(form, "Button3"), Qt::LeftButton);
        QVERIFY(wasModal);
        QVERIFY(!dialog->isVisible());
    }

    void portItemsNameTheirDevices() {
        PointPortsAt("/dev/pts/test");
        dialog->show();
        QCOMPARE(Item("RadioGroup4", 0)->toolTip(), "/dev/pts/test");
        QCOMPARE(Item("RadioGroup4", 7)->toolTip(), "/nonexistent/port8");
        dialog->close();
    }

    void closedPortStillCountsEveryFourHundredMs() {
        // Auto mode from start with the port closed: requests are built and
        // counted, one per four pacing ticks and never faster.
        QSignalSpy ticks(form->Drive_port1, &QTimer::timeout);
        const int before = Label("Label10")->text().toInt();
        QTRY_VERIFY_WITH_TIMEOUT(Label("Label10")->text().toInt() >= before + 4, 10000);
        const int sent = Label("Label10")->text().toInt() - before;
        // The first request may fall on any tick, so only the gaps between requests count: 4 sent
        // have 3 gaps and need at least 12 ticks.
        QVERIFY2(ticks.size() >= 4 * (sent - 1), qPrintable(QString("%1 sent in %2 ticks").arg(sent).arg(ticks.size())));
        QCOMPARE(Label("Label13")->text(), "0");
        QVERIFY(console->errors.isEmpty());
    }
};

QTEST_MAIN(FormsTest)
#include "FormsTest.moc"
