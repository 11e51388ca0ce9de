// The window against positioner-sim on a pseudo-terminal (offscreen): a
// connection from the command line, live values, the first move's question
// and the travel limits, another master on the line, open errors, and the
// simulator killed under the window.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QProgressBar>
#include <QTabWidget>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QWheelEvent>
#include <QScrollBar>
#include <QImage>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QFile>

#include <QDir>
#include <QTableWidget>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>
#include <cmath>
#include <memory>

#include "AlarmLamp.h"
#include "ConfirmMoveDialog.h"
#include "LiveChart.h"
#include "PercentField.h"
#include "ResultsView.h"
#include "RunPlots.h"
#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"
#include "LineOptions.h"
#include "ModbusFrames.h"
#include "PtyPair.h"
#include "ChildProcess.h"
#include "SimulatorProcess.h"
#include "RunSession.h"
#include "RunStamp.h"
#include "RunStore.h"
#include "SummaryJson.h"
#include "TestSetup.h"
#include "ui_DiagnosticsWindow.h"

using diagnostics::DiagnosticsWindow;

namespace {

// 0.3 seconds in microseconds. It goes to SetListenTime before connecting, as the time the window
// listens for another master before it polls.
constexpr diagnostics::Micros kListenUs = 300000;

// Connects the window as `valve-diagnostics args...` would.
void ConnectAsStarted(DiagnosticsWindow& w, const std::vector<std::string>& args) {
    const diagnostics::StartOptions o = diagnostics::ParseStartOptions(args);
    // The QVERIFY macros return from this helper only. After a failure here the calling slot runs
    // on with an unconnected window, though the failure is already recorded.
    QVERIFY2(o.action == diagnostics::StartOptions::Action::Run, o.text.c_str());
    QVERIFY(o.connectAtStart);
    w.ConnectTo(diagnostics::ConnectionFor(o));
}

// The summary in `path`; the test fails when it does not read.
steptest::RunSummary ReadSummary(const QString& path) {
    QFile f(path);
    steptest::RunSummary s;
    std::string why = "cannot read it";
    if (!f.open(QIODevice::ReadOnly) || !steptest::ReadSummaryJson(f.readAll().toStdString(), &s, &why))
        QTest::qFail(qPrintable(path + ": " + QString::fromStdString(why)), __FILE__, __LINE__);
    return s;
}

// Types `text` over what the field holds, then Enter unless told not to.
void TypeInto(QLineEdit* field, const QString& text, bool enter = true) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    if (enter) QTest::keyClick(field, Qt::Key_Return);
}

// The travel limits typed and committed (highest first when it rises).
void SetLimits(Ui::DiagnosticsWindow* ui, const QString& lowest, const QString& highest) {
    TypeInto(ui->highestField, "100");
    TypeInto(ui->lowestField, lowest);
    TypeInto(ui->highestField, highest);
}

// At 1024x768 (less a window manager's frame and a panel) everything fits.
void FitsASmallScreen(QMainWindow& w) {
    const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
    QVERIFY2(least.width() <= 1024 && least.height() <= 768 - 60,
             qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
}

// A short test on the Tests panel: two steps of 5 % from 50 %.
void SetUpShortTest(Ui::DiagnosticsWindow* ui, const QString& steps = QStringLiteral("+5,-5")) {
    ui->sequenceCombo->setCurrentText("custom");
    ui->stepsEdit->setText(steps);
    ui->pointsEdit->clear();
    ui->startSpin->setValue(50.0);
    ui->settleSpin->setValue(300);
    ui->holdSpin->setValue(5000);
    ui->deadBandCheck->setChecked(false);
    ui->rampCheck->setChecked(false);
    ui->limitsEdit->clear();
    ui->tagEdit->setText("FV-101");
    ui->kindCombo->setCurrentText("as found");
    SetLimits(ui, "0", "100");
}

// F5, and Enter on the question before the first move.
void StartConfirmed(DiagnosticsWindow& w) {
    QTest::keyClick(&w, Qt::Key_F5);
    QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
    QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(w.testRunning(), 3000);
    // The window has the keys again once the question has gone.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Two steps of 10 % from 50 % on the simulator, started and under way in
// its first step.
void StartSlowTest(DiagnosticsWindow& w, SimulatorProcess& sim, int maxHoldMs = 5000) {
    w.SetListenTime(kListenUs);
    w.show();
    auto* ui = w.ui();
    SetUpShortTest(ui, "+10,-10");
    ui->holdSpin->setValue(maxHoldMs);
    ConnectAsStarted(w, {"--device", sim.PtyPath().toStdString()});
    QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
    StartConfirmed(w);
    QTRY_VERIFY_WITH_TIMEOUT(ui->runStatusLabel->text().startsWith("Step 1 of 2"), 3000);
    // The set-up is held while it runs; Stop is there to press.
    QVERIFY(ui->stopButton->isEnabled());
    QVERIFY(!ui->runButton->isEnabled());
    QVERIFY(!ui->tagEdit->isEnabled());
    QVERIFY(!ui->sequenceCombo->isEnabled());
    FitsASmallScreen(w);
}

}  // namespace

class DiagnosticsWindowTest : public QObject {
    Q_OBJECT

    // Each case starts from no settings: travel limits kept for a
    // pseudo-terminal's path by an earlier case do not carry over.
private slots:
    void init() { QSettings().clear(); }

private:

    std::unique_ptr<SimulatorProcess> StartSim(const QStringList& args = {}) {
        auto sim = std::make_unique<SimulatorProcess>(QStringLiteral(POSITIONER_SIM_PATH));
        sim->Start(args);
        return sim;
    }

private slots:
    void connectsFromTheCommandLineAndShowsLiveValues() {
        // The simulator is declared before the window, so at the end of the slot the window is
        // destroyed first, while its line still exists.
        auto sim = StartSim({"--position", "423", "--address", "26", "--baud", "9600", "--parity", "odd"});
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        // The address is given as 26 to the simulator and as 0x1A to the window, so the polling
        // also shows that both forms mean the same station.
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString(), "--baud", "9600", "--parity", "odd",
                             "--address", "0x1A"});
        auto* ui = w.ui();
        // The QTRY macros keep the event loop running while they wait, which the window needs in
        // order to update its labels.
        QTRY_VERIFY_WITH_TIMEOUT(ui->lineStatusLabel->text().contains("polling station 26"), 5000);
        // The simulator takes tenths of a percent, so --position 423 has to be shown as 42.3 %.
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("42.3 %"), 5000);
        // toInt gives 0 for text that is not a number, so a label without a count yet simply keeps
        // the wait going.
        QTRY_VERIFY_WITH_TIMEOUT(ui->answersValue->text().toInt() > 20, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(ui->rateValue->text().toDouble() > 5.0, 5000);
        QCOMPARE(ui->timeoutsValue->text(), QStringLiteral("0"));
        QCOMPARE(ui->crcValue->text(), QStringLiteral("0"));
        // Nothing has been written on this connection, so there is a dash where the setpoint would
        // be.
        QCOMPARE(ui->setpointValue->text(), QStringLiteral("-"));
        QVERIFY(!ui->connectButton->isEnabled());
        QVERIFY(ui->disconnectButton->isEnabled());
        QVERIFY(ui->chart->SampleCount() > 0);

        // The connection is remembered for the next start.
        QSettings s;
        QCOMPARE(s.value("line/device").toString(), sim->PtyPath());
        QCOMPARE(s.value("line/baud").toInt(), 9600);
        QCOMPARE(s.value("line/parity").toString(), QStringLiteral("odd"));
        QCOMPARE(s.value("line/station").toInt(), 26);
        // This window is only constructed, not connected, so the values in its fields have to come
        // from the settings.
        DiagnosticsWindow next;
        QCOMPARE(next.ui()->portCombo->currentData().toString(), sim->PtyPath());
        QCOMPARE(next.ui()->baudCombo->currentText(), QStringLiteral("9600"));
        QCOMPARE(next.ui()->stationEdit->text(), QStringLiteral("26"));

        // Painting keeps to about 30 a second however fast the line goes.
        const quint64 before = w.refreshes();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(1000);
        // Divided by the time measured, not by the 1000 ms asked for, because qWait can overrun:
        // 33 refreshes in 1100 ms count as 30 a second. The limit below allows two more than the
        // refresh interval gives.
        const double perSecond = double(w.refreshes() - before) * 1000.0 / double(clock.elapsed());
        QVERIFY2(perSecond <= 1000.0 / DiagnosticsWindow::kRefreshMs + 2, QByteArray::number(perSecond));

        w.Disconnect();
        QVERIFY(ui->connectButton->isEnabled());
    }

    void theFirstMoveAsksOnceAndTheTravelLimitsHold() {
        auto sim = StartSim({"--position", "300", "--rate", "0"});
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        SetLimits(ui, "20", "60");
        QCOMPARE(ui->setpointSlider->minimum(), 200);
        QCOMPARE(ui->setpointSlider->maximum(), 600);
        QCOMPARE(ui->setpointField->highest(), 600);
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("30.0 %"), 5000);

        // Beyond the limits: refused, nothing asked, nothing written.
        w.RequestMove(700);
        QVERIFY(!w.confirmDialog());
        QVERIFY(ui->writeResultLabel->text().contains("outside the travel limits"));

        // The first move asks, naming the range; Esc cancels it.
        w.RequestMove(450);
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        QVERIFY(w.confirmDialog()->Message().contains("20.0 %"));
        QVERIFY(w.confirmDialog()->Message().contains("60.0 %"));
        QTest::keyClick(w.confirmDialog(), Qt::Key_Escape);
        QTRY_VERIFY(!w.confirmDialog());
        QVERIFY(ui->writeResultLabel->text().contains("cancelled"));
        QTest::qWait(300);
        QCOMPARE(ui->positionValue->text(), QStringLiteral("30.0 %"));

        // Asked again; Enter confirms and the station confirms the write.
        w.RequestMove(450);
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(ui->writeResultLabel->text().contains("45.0 % written: confirmed by the station"),
                                 3000);
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("45.0 %"), 3000);
        QTRY_COMPARE(ui->setpointValue->text(), QStringLiteral("45.0 %"));
        QTRY_COMPARE(ui->deviationValue->text(), QStringLiteral("0.0 %"));

        // Asked once per connection: the slider moves it now without a question.
        ui->setpointSlider->setFocus();
        ui->setpointSlider->setValue(550);
        QVERIFY(!w.confirmDialog());
        QTRY_VERIFY_WITH_TIMEOUT(ui->writeResultLabel->text().contains("55.0 % written"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("55.0 %"), 3000);

        // A new connection asks again.
        w.Disconnect();
        w.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        w.RequestMove(400);
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        w.confirmDialog()->reject();
    }

    // What is typed reaches the valve as typed or not at all: each entry
    // below is refused in words beside its field, the text stays as typed,
    // and nothing is written (Enter, then Move).
    void typedValuesAreTakenAsTypedOrRefusedInWords() {
        auto sim = StartSim({"--position", "500", "--rate", "0"});
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("50.0 %"), 5000);
        // The field starts where the valve is.
        QCOMPARE(ui->setpointField->text(), QStringLiteral("50.0"));

        struct Case {
            const char* name;
            const char* highest;  // the travel limit in force
            const char* typed;
            const char* words;    // in the problem's words beside the field
        };
        const Case cases[] = {
            {"above the travel", "100", "150", "150.0 % is above the highest travel limit, 100.0 %"},
            {"above a lower highest", "54", "60", "60.0 % is above the highest travel limit, 54.0 %"},
            {"a comma", "100", "50,5", "the decimal point is \".\""},
            {"below zero", "100", "-3", "-3.0 % is below the lowest travel limit, 0.0 %"},
            {"not a number", "100", "abc", "\"abc\" is not a number"},
            {"hundredths", "100", "50.25", "more than one decimal"},
        };
        for (const Case& c : cases) {
            SetLimits(ui, "0", c.highest);
            const quint64 before = w.writesAsked();
            TypeInto(ui->setpointField, c.typed);
            QCOMPARE(ui->setpointField->text(), QString::fromUtf8(c.typed));  // kept as typed
            QVERIFY2(ui->setpointProblemLabel->text().contains(QString::fromUtf8(c.words)),
                     qPrintable(QString::fromUtf8(c.name) + ": " + ui->setpointProblemLabel->text()));
            QVERIFY2(ui->writeResultLabel->text().startsWith("Not written"), c.name);
            QVERIFY(ui->setpointField->refusing());
            QTest::keyClick(&w, Qt::Key_M, Qt::AltModifier);  // &Move
            QVERIFY2(ui->writeResultLabel->text().startsWith("Not written"), c.name);
            QVERIFY2(!w.confirmDialog(), c.name);
            QCOMPARE(w.writesAsked(), before);
            QCOMPARE(ui->setpointField->text(), QString::fromUtf8(c.typed));
        }
        QTest::qWait(200);
        QCOMPARE(ui->setpointValue->text(), QStringLiteral("-"));  // the station was never written
        QCOMPARE(ui->positionValue->text(), QStringLiteral("50.0 %"));

        // The travel limits the same: 70 in lowest with highest at 60.
        SetLimits(ui, "0", "60");
        TypeInto(ui->lowestField, "70");
        QCOMPARE(ui->lowestField->text(), QStringLiteral("70"));
        QCOMPARE(w.Lowest(), 0);
        QVERIFY2(ui->limitsNoteLabel->text().contains("Travel lowest: 70.0 % is above travel highest, 60.0 %"),
                 qPrintable(ui->limitsNoteLabel->text()));
        // A limit being edited holds Move until Enter or Esc.
        TypeInto(ui->setpointField, "40");
        QTest::keyClick(&w, Qt::Key_M, Qt::AltModifier);
        QVERIFY(ui->writeResultLabel->text().contains("a travel limit is being edited"));
        QCOMPARE(w.writesAsked(), quint64(0));
        QTest::keyClick(ui->lowestField, Qt::Key_Escape);
        QCOMPARE(ui->lowestField->text(), QStringLiteral("0.0"));

        // 100 typed into highest passes through 1 and 10 and touches
        // nothing on the way: the setpoint's text stays.
        TypeInto(ui->setpointField, "55.5", false);
        TypeInto(ui->highestField, "100");
        QCOMPARE(w.Highest(), 1000);
        QCOMPARE(ui->highestField->text(), QStringLiteral("100.0"));
        QCOMPARE(ui->setpointField->text(), QStringLiteral("55.5"));
        QCOMPARE(w.writesAsked(), quint64(0));
    }

    // Move sends the number shown in the field, typed without Enter.
    void moveSendsWhatTheFieldShows() {
        auto sim = StartSim({"--position", "500", "--rate", "0"});
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        TypeInto(ui->setpointField, "47.5", false);
        QTest::mouseClick(ui->moveButton, Qt::LeftButton);
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        QVERIFY(w.confirmDialog()->Message().contains("to 47.5 %"));
        QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(ui->writeResultLabel->text().contains("47.5 % written: confirmed by the station"),
                                 3000);
        QTRY_COMPARE_WITH_TIMEOUT(ui->setpointValue->text(), QStringLiteral("47.5 %"), 3000);
        QCOMPARE(w.writesAsked(), quint64(1));
        // Enter in the field moves too, with the text as it stands.
        TypeInto(ui->setpointField, "52.0");
        QTRY_VERIFY_WITH_TIMEOUT(ui->writeResultLabel->text().contains("52.0 % written"), 3000);
        QCOMPARE(w.writesAsked(), quint64(2));
    }

    // A limit that passes the setpoint moves nothing: the field keeps its
    // number and says it is now outside; the valve stays.
    void limitsChangedUnderASetpointMoveNothing() {
        auto sim = StartSim({"--position", "500", "--rate", "0"});
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        TypeInto(ui->setpointField, "50.0");
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(ui->setpointValue->text(), QStringLiteral("50.0 %"), 3000);
        const quint64 writes = w.writesAsked();

        TypeInto(ui->highestField, "40");
        QCOMPARE(w.Highest(), 400);
        QCOMPARE(ui->setpointField->text(), QStringLiteral("50.0"));
        QVERIFY2(ui->setpointProblemLabel->text().contains("50.0 % is above the highest travel limit, 40.0 %"),
                 qPrintable(ui->setpointProblemLabel->text()));
        QTRY_VERIFY2(ui->limitsNoteLabel->text().contains("50.0 %, is outside these limits; it has not been moved"),
                     qPrintable(ui->limitsNoteLabel->text()));
        QTest::mouseClick(ui->moveButton, Qt::LeftButton);
        QVERIFY(ui->writeResultLabel->text().startsWith("Not written"));
        QTest::qWait(300);
        QCOMPARE(w.writesAsked(), writes);
        QCOMPARE(ui->setpointValue->text(), QStringLiteral("50.0 %"));
    }

    // The slider: nothing before the station answers; the wheel, a click
    // in the groove and Home/End write nothing; an arrow is one small step.
    void theSliderWritesOnlyWhereItIsLetGoOrStepped() {
        auto sim = StartSim({"--position", "500", "--rate", "0"});
        DiagnosticsWindow w;
        w.SetListenTime(1500000);
        w.show();
        auto* ui = w.ui();
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        // Listening: the station has not answered, nothing can be moved.
        QTest::qWait(300);
        QVERIFY(!ui->moveButton->isEnabled());
        QVERIFY(!ui->actionMove->isEnabled());
        QVERIFY(!ui->setpointSlider->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(ui->setpointSlider->isEnabled(), 5000);
        QTRY_COMPARE(ui->setpointSlider->value(), 500);
        // Confirmed once, so that any write would go straight out.
        w.RequestMove(500);
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(ui->writeResultLabel->text().contains("written"), 3000);
        const quint64 writes = w.writesAsked();

        QSlider* slider = ui->setpointSlider;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        slider->setFocus();
        const QPoint middle = slider->rect().center();
        for (int notch = 0; notch < 3; ++notch) {
            QWheelEvent wheel(middle, slider->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(slider, &wheel);
        }
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 3, slider->height() / 2));
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(3, slider->height() / 2));
        QTest::keyClick(slider, Qt::Key_End);
        QTest::keyClick(slider, Qt::Key_Home);
        QTest::qWait(100);
        QCOMPARE(slider->value(), 500);
        QCOMPARE(w.writesAsked(), writes);

        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 501);
        QCOMPARE(w.writesAsked(), writes + 1);
        QTRY_VERIFY_WITH_TIMEOUT(ui->writeResultLabel->text().contains("50.1 % written"), 3000);
        QCOMPARE(ui->setpointField->text(), QStringLiteral("50.1"));
        QTest::keyClick(slider, Qt::Key_PageUp);
        QCOMPARE(slider->value(), 511);  // a page is 1 %
    }

    // Travel limits are kept per device and station and said at Connect.
    void travelLimitsAreKeptPerDeviceAndSaidAtConnect() {
        auto a = StartSim();
        auto b = StartSim();
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        ConnectAsStarted(w, {"--device", a->PtyPath().toStdString()});
        QVERIFY2(ui->limitsNoteLabel->text().contains("No travel limits were kept for " + a->PtyPath()),
                 qPrintable(ui->limitsNoteLabel->text()));
        SetLimits(ui, "20", "60");
        w.Disconnect();
        SetLimits(ui, "0", "100");  // typed while disconnected

        ui->portCombo->setEditText(b->PtyPath());
        w.Connect();
        QVERIFY2(ui->limitsNoteLabel->text().contains("the ones shown, 0.0 % to 100.0 %, apply to it"),
                 qPrintable(ui->limitsNoteLabel->text()));
        QCOMPARE(w.Highest(), 1000);
        w.Disconnect();

        ui->portCombo->setEditText(a->PtyPath());
        w.Connect();
        QVERIFY2(ui->limitsNoteLabel->text().contains("Travel limits kept for " + a->PtyPath() +
                                                      ", station 1: 20.0 % to 60.0 %"),
                 qPrintable(ui->limitsNoteLabel->text()));
        QCOMPARE(w.Lowest(), 200);
        QCOMPARE(w.Highest(), 600);
        QCOMPARE(ui->lowestField->text(), QStringLiteral("20.0"));
        w.Disconnect();
    }

    // The lamps say ON, off or ? and differ in shape, not only in shade.
    void theLampsReadOnAndOffAtAGlance() {
        diagnostics::AlarmLamp lamp;
        lamp.resize(lamp.sizeHint());
        const auto centre = [&lamp] {
            const QImage image = lamp.grab().toImage();
            const int d = image.height() / 2;
            return image.pixelColor(1 + d / 2 + 1, d);
        };
        QCOMPARE(lamp.state(), diagnostics::AlarmLamp::State::Unknown);
        QCOMPARE(lamp.Word(), QStringLiteral("?"));
        lamp.setActive(false);
        QCOMPARE(lamp.Word(), QStringLiteral("off"));
        const QColor off = centre();
        lamp.setActive(true);
        QCOMPARE(lamp.Word(), QStringLiteral("ON"));
        QVERIFY(lamp.active());
        const QColor on = centre();
        // On: a filled red disc; off: a hollow ring on the background.
        QVERIFY2(on.red() > 150 && on.green() < 80, qPrintable(on.name()));
        QCOMPARE(off, lamp.palette().color(QPalette::Window));
        QCOMPARE(lamp.accessibleDescription(), QStringLiteral("on"));
    }

    // The time axis ends at the newest sample from the first one on; the
    // y axis can follow the values so that a 1 % step fills the chart.
    void theChartsAxesFromTheFirstSample() {
        diagnostics::LiveChart chart;
        chart.SetWindowSeconds(60);
        std::vector<diagnostics::LiveSample> samples;
        for (int i = 0; i <= 200; ++i) samples.push_back({i * 100000, i < 100 ? 500 : 510, i < 100 ? 500 : 510});
        chart.Append(samples);
        QCOMPARE(chart.ViewEnd(), diagnostics::Micros(20000000));
        QCOMPARE(chart.ViewBegin(), diagnostics::Micros(20000000 - 60000000));
        const auto fixed = chart.Axis();
        QCOMPARE(fixed.lowest, 0);
        QCOMPARE(fixed.highest, 1000);
        chart.SetFollow(true);
        const auto follow = chart.Axis();
        QVERIFY(follow.lowest <= 500 && follow.highest >= 510);
        QVERIFY2(follow.highest - follow.lowest <= 30, qPrintable(QString::number(follow.highest - follow.lowest)));
        QCOMPARE((follow.highest - follow.lowest) % follow.tick, 0);
        // A new connection's clock: the chart starts over and "now" with it.
        chart.Append({{300000, 420, -1}});
        QCOMPARE(chart.ViewEnd(), diagnostics::Micros(300000));
        QCOMPARE(chart.SampleCount(), std::size_t(1));

        // In the window: the chooser.
        DiagnosticsWindow w;
        w.ui()->yAxisCombo->setCurrentIndex(1);
        QVERIFY(w.ui()->chart->Follow());
    }

    // Ctrl+Tab moves between the panels wherever the focus is; the tag's
    // placeholder cannot be taken for a tag.
    void ctrlTabFromAnywhereAndNoPlaceholderLooksLikeAValue() {
        DiagnosticsWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* ui = w.ui();
        ui->stationEdit->setFocus();
        const int at = ui->tabs->currentIndex();
        QTest::keyClick(ui->stationEdit, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(ui->tabs->currentIndex(), (at + 1) % ui->tabs->count());
        QTest::keyClick(ui->stationEdit, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(ui->tabs->currentIndex(), at);
        QVERIFY(ui->tagEdit->placeholderText().contains("untagged"));
    }

    // The results of a run that failed its limits: the table shows every
    // row from the top, the failed cells carry their limit, every failure
    // is named; the plots open at their own size and save as PNG through
    // the writer that refuses links. All within a 1024x768 screen.
    void failedResultsAreMarkedAndThePlotsReadable() {
        auto sim = StartSim({"--position", "500", "--rate", "0", "--dead-time", "60", "--time-constant", "150"});
        QTemporaryDir dir;
        const QString limits = dir.path() + "/limits.txt";
        {
            QFile f(limits);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("* t63 1\n");  // no valve is that fast: every step fails
        }
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.resize(1024, 700);
        w.show();
        auto* ui = w.ui();
        SetUpShortTest(ui, "+2,-2,+2,-2");
        ui->limitsEdit->setText(limits);
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        // A table scrolled down before the run is shown from its top after it.
        ui->figuresTable->setRowCount(40);
        ui->figuresTable->verticalScrollBar()->setValue(ui->figuresTable->verticalScrollBar()->maximum());
        StartConfirmed(w);
        QTRY_VERIFY_WITH_TIMEOUT(!w.testRunning(), 30000);
        QCOMPARE(ui->tabs->currentWidget(), ui->resultsTab);
        FitsASmallScreen(w);

        QTableWidget* t = ui->figuresTable;
        QCOMPARE(t->rowCount(), 4);
        QCOMPARE(t->verticalScrollBar()->value(), 0);
        QTRY_COMPARE(t->verticalScrollBar()->maximum(), 0);  // every row in view
        for (int row = 0; row < 4; ++row) {
            const QString cell = t->item(row, diagnostics::kT63Column)->text();
            QVERIFY2(cell.endsWith(" > 1"), qPrintable(cell));
            // The mark fits its column: one line, nothing cut.
            QFont bold = t->font();
            bold.setBold(true);
            QVERIFY(t->columnWidth(diagnostics::kT63Column) >= QFontMetrics(bold).horizontalAdvance(cell));
            QVERIFY(t->item(row, diagnostics::kT63Column)->font().bold());
            QVERIFY(!t->item(row, diagnostics::kT86Column)->text().contains('>'));
        }
        QVERIFY2(ui->verdictLabel->text().startsWith("Failed 4 limit(s):"), qPrintable(ui->verdictLabel->text()));
        QVERIFY(!ui->verdictLabel->text().contains("more"));
        QCOMPARE(ui->verdictLabel->text().count("\n  - step"), 4);

        // Enlarged: the sheet at its own size, zoomable.
        QVERIFY(ui->enlargeButton->isEnabled());
        QTest::mouseClick(ui->enlargeButton, Qt::LeftButton);
        QTRY_VERIFY(w.plotsDialog() && w.plotsDialog()->isVisible());
        auto* big = w.plotsDialog()->findChild<diagnostics::RunPlots*>("enlargedPlots");
        QVERIFY(big);
        QCOMPARE(big->size(), ui->runPlots->NaturalSize());
        QVERIFY(big->width() >= 2 * ui->runPlots->width() || big->width() >= 1000);
        auto* zoom = w.plotsDialog()->findChild<QComboBox*>("zoomCombo");
        zoom->setCurrentIndex(zoom->currentIndex() + 1);
        QCOMPARE(big->width(), qRound(ui->runPlots->NaturalSize().width() * 1.5));
        FitsASmallScreen(w);
        QVERIFY(w.plotsDialog()->width() <= 1024 && w.plotsDialog()->height() <= 768);
        w.plotsDialog()->close();

        // Saved as PNG at that size; a link in its place is refused.
        const QString png = dir.path() + "/plots.png";
        QCOMPARE(w.WritePlotsPng(png), QString());
        QImage saved(png);
        QCOMPARE(saved.size(), ui->runPlots->NaturalSize());
        const QString link = dir.path() + "/link.png";
        QVERIFY(QFile::link(limits, link));
        QVERIFY(!w.WritePlotsPng(link).isEmpty());
        QFile back(limits);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("* t63 1\n"));
        w.Disconnect();
    }

    // Esc in the window cancels a search as the manual says, wherever the
    // keyboard focus is.
    void escCancelsFind() {
        PtyPair pty;  // nothing answers: the search would take long
        DiagnosticsWindow w;
        steptest::FindSettings slow;
        slow.broadcastTimeoutUs = slow.addressTimeoutUs = 5000000;
        w.SetFindSettings(slow);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* ui = w.ui();
        ui->portCombo->setEditText(QString::fromStdString(pty.slavePath));
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(w.findDialog() && w.findDialog()->isVisible());
        QVERIFY(!pty.Read(8, 3000).empty());  // the first try is on the line
        // Esc where the keyboard is: the dialog has it.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(w.findDialog()));
        QWidget* focus = QApplication::focusWidget();
        QCOMPARE(focus ? focus->window() : nullptr, static_cast<QWidget*>(w.findDialog()));
        QTest::keyClick(focus ? focus : static_cast<QWidget*>(w.findDialog()), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!w.findRunning(), 3000);
        QVERIFY2(ui->lineStatusLabel->text().startsWith("Find cancelled"), qPrintable(ui->lineStatusLabel->text()));
        QTRY_VERIFY(!w.findDialog());
    }

    void anotherMasterIsShownAndNothingIsPolledUntilTheUserSays() {
        PtyPair pty;
        // The other master reads station 5 every 40 ms.
        QTimer other;
        const auto request = rtu::BuildReadStatusRequest(5);
        connect(&other, &QTimer::timeout, this,
                [&] { pty.Write(std::vector<std::uint8_t>(request.begin(), request.end())); });
        other.start(40);

        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        ConnectAsStarted(w, {"--device", pty.slavePath});
        auto* ui = w.ui();
        QTRY_VERIFY_WITH_TIMEOUT(ui->foreignBox->isVisible(), 5000);
        QTRY_VERIFY(ui->foreignList->count() > 3);
        QVERIFY(ui->foreignList->item(0)->text().contains("0x05"));
        QVERIFY(ui->lineStatusLabel->text().contains("Another master"));
        QVERIFY(ui->pollAnywayButton->isEnabled());
        QVERIFY(!ui->moveButton->isEnabled());
        FitsASmallScreen(w);
        // Well past the listening time: not one byte from the window.
        QTest::qWait(int(2 * kListenUs / 1000));
        QVERIFY(pty.Read(1, 0).empty());

        other.stop();
        QTest::keyClick(&w, Qt::Key_A, Qt::AltModifier);  // Poll &anyway
        QTRY_VERIFY(!ui->pollAnywayButton->isEnabled());
        const auto ours = rtu::BuildReadStatusRequest(1);
        const auto sent = pty.Read(8, 3000);
        QCOMPARE(std::vector<std::uint8_t>(sent.begin(), sent.end()),
                 std::vector<std::uint8_t>(ours.begin(), ours.end()));

        // The warning belongs to that connection: it goes with it.
        w.Disconnect();
        QVERIFY(ui->foreignBox->isHidden());
    }

    // The station answers the last request of a connection only after the
    // window has closed the line and opened it again (a loaded computer):
    // the new connection hears that answer first, and it is no other master's.
    void aLateAnswerToTheLastConnectionIsNotAnotherMaster() {
        PtyPair pty;
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        ConnectAsStarted(w, {"--device", pty.slavePath});
        const auto ours = rtu::BuildReadStatusRequest(1);
        const std::vector<std::uint8_t> request(ours.begin(), ours.end());
        QCOMPARE(pty.Read(8, 3000), request);
        w.Disconnect();
        w.Connect();
        QTRY_VERIFY(ui->lineStatusLabel->text().contains("listening for another master"));
        const auto answer = rtu::BuildStatusResponse(1, 550, false, false);
        pty.Write(std::vector<std::uint8_t>(answer.begin(), answer.end()));
        QCOMPARE(pty.Read(8, 3000), request);
        QVERIFY(!ui->foreignBox->isVisible());
        QVERIFY(!ui->lineStatusLabel->text().contains("Another master"));
    }

    void openErrorsInTheCommandLineWords() {
        DiagnosticsWindow w;
        w.show();
        auto* ui = w.ui();
        ConnectAsStarted(w, {"--device", "/dev/no-such-adapter"});
        // The expected text is built with the command line's own OpenErrorText, so the two cannot
        // drift apart unnoticed.
        QTRY_COMPARE(ui->lineStatusLabel->text(),
                     QString::fromStdString(cli::OpenErrorText("/dev/no-such-adapter", ENOENT)));
        QTRY_VERIFY(ui->connectButton->isEnabled());

        // A device another program holds: the lock's words.
        PtyPair pty;
        int err = 0;
        // The test plays the other program: it keeps its own descriptor open and locked while the
        // window tries the same path.
        serial::Fd held = serial::OpenDevice(pty.slavePath, &err);
        QVERIFY(held);
        QCOMPARE(serial::LockExclusive(held.get()), 0);
        ConnectAsStarted(w, {"--device", pty.slavePath});
        QTRY_VERIFY(ui->lineStatusLabel->text().startsWith(QString::fromStdString(pty.slavePath) +
                                                           " is in use by another program"));
        // The button coming back shows that a failed open leaves the window ready for another try.
        QTRY_VERIFY(ui->connectButton->isEnabled());
        serial::UnlockExclusive(held.get());
    }

    void theSimulatorKilledLeavesAWindowThatConnectsAgain() {
        auto sim = StartSim();
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->answersValue->text().toInt() > 5, 5000);
        sim->Kill();
        QTRY_VERIFY_WITH_TIMEOUT(ui->lineStatusLabel->text().contains("the line went away"), 5000);
        QVERIFY(ui->connectButton->isEnabled());
        QVERIFY(!ui->moveButton->isEnabled());
        // What the Now panel shows is no longer live: greyed and said.
        QVERIFY(!w.valuesLive());
        QVERIFY(ui->staleLabel->isVisible());
        QVERIFY2(ui->staleLabel->text().contains("the line was lost"), qPrintable(ui->staleLabel->text()));
        QVERIFY(!ui->positionValue->isEnabled());
        QCOMPARE(ui->rateValue->text(), QStringLiteral("-"));
        QCOMPARE(ui->signalLossLamp->state(), diagnostics::AlarmLamp::State::Unknown);
        QVERIFY(ui->valuesBox->title().contains("not live"));

        auto again = StartSim({"--position", "777"});
        ui->portCombo->setEditText(again->PtyPath());
        QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier);  // &Connect
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("77.7 %"), 5000);
        QTRY_VERIFY(w.valuesLive());
        QVERIFY(ui->staleLabel->isHidden());
        QVERIFY(ui->positionValue->isEnabled());
        QCOMPARE(ui->signalLossLamp->state(), diagnostics::AlarmLamp::State::Off);
    }

    // Before a test moves anything: the set-up read by the step test's own
    // options, the travel limits and the data folder, each said plainly.
    void aTestThatCannotStartIsSaidBeforeAnythingMoves() {
        auto sim = StartSim();
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        QTest::mouseClick(ui->runButton, Qt::LeftButton);  // not connected: nothing but the words
        QVERIFY(ui->runStatusLabel->text().contains("Connect to the station first"));
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);

        ui->sequenceCombo->setCurrentText("custom");
        ui->stepsEdit->setText("+5,zero");
        w.RunTest();
        // Said in the panel's words, naming its field, not the option.
        QVERIFY2(ui->runStatusLabel->text().startsWith("The test cannot start: Custom steps: expects steps"),
                 qPrintable(ui->runStatusLabel->text()));
        QVERIFY2(!ui->runStatusLabel->text().contains("--"), qPrintable(ui->runStatusLabel->text()));
        // No progress beside it.
        QVERIFY(ui->runProgress->value() < ui->runProgress->maximum());

        ui->stepsEdit->setText("+5,-5");
        ui->startSpin->setValue(50.0);
        ui->pointsEdit->clear();
        SetLimits(ui, "0", "54");
        w.RunTest();
        QCOMPARE(ui->runStatusLabel->text(),
                 QStringLiteral("The test cannot start: the test would write setpoints from 50.0 % to 55.0 %, beyond "
                                "the travel limits 0.0 % to 54.0 %."));
        SetLimits(ui, "0", "100");

        const QByteArray data = qgetenv("XDG_DATA_HOME");
        QTemporaryDir dir;
        QFile blocker(dir.path() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_DATA_HOME", (dir.path() + "/file").toLocal8Bit());
        w.RunTest();
        qputenv("XDG_DATA_HOME", data);
        QVERIFY2(ui->runStatusLabel->text().contains("could not be saved") &&
                     ui->runStatusLabel->text().contains("Not a directory"),
                 qPrintable(ui->runStatusLabel->text()));
        QVERIFY(!w.confirmDialog());
        QVERIFY(!w.testRunning());

        // All well (F5): the first move of the connection is asked, naming
        // the test's range.
        QTest::keyClick(&w, Qt::Key_F5);
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        QVERIFY(w.confirmDialog()->Message().contains("between 50.0 % and 55.0 %"));
        QTest::keyClick(w.confirmDialog(), Qt::Key_Escape);
        QTRY_VERIFY(!w.confirmDialog());
        QVERIFY(ui->runStatusLabel->text().contains("cancelled"));
    }

    // A short test from F5: asked once, run by the step test's run, kept in
    // its folder from the start, shown in the results; its figures agree
    // with the command-line program's on the same simulated valve.
    void aShortTestRunsIsKeptAndAgreesWithTheCommandLine() {
        const QStringList valve = {"--position", "500", "--rate", "0", "--dead-time", "60", "--time-constant", "150"};
        auto sim = StartSim(valve);
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        SetUpShortTest(ui);
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        StartConfirmed(w);
        QVERIFY(!ui->runButton->isEnabled());
        QVERIFY(!ui->moveBox->isEnabled());
        const QString folder = w.runFolder();
        QVERIFY(QDir(folder).dirName().contains("_FV-101_"));
        QTRY_VERIFY_WITH_TIMEOUT(ui->runStatusLabel->text().startsWith("Step "), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.testRunning(), 20000);

        QVERIFY2(ui->runStatusLabel->text().contains("The test finished") &&
                     ui->runStatusLabel->text().contains("confirmed by the station"),
                 qPrintable(ui->runStatusLabel->text()));
        QCOMPARE(ui->verdictLabel->text(), QStringLiteral("No limits set"));
        QCOMPARE(ui->tabs->currentWidget(), ui->resultsTab);
        QVERIFY(ui->figuresTable->rowCount() >= 2);
        QVERIFY(ui->runPlots->HasRun());
        QVERIFY(ui->runFolderLabel->text().contains(folder));
        QVERIFY(ui->runButton->isEnabled());
        const steptest::RunSummary window = ReadSummary(folder + "/summary.json");
        QCOMPARE(window.outcome, steptest::Outcome::Completed);
        QCOMPARE(window.tag, std::string("FV-101"));
        QCOMPARE(window.label, steptest::RunLabel::AsFound);
        QCOMPARE(window.steps.size(), std::size_t(2));
        QVERIFY(window.returned);
        QVERIFY(QFile::exists(folder + "/samples.csv"));
        QVERIFY(QFile::exists(folder + "/response.png"));

        // The command line on the same valve, with the arguments the panel
        // made (the window's line thread ended first: no fork beside it).
        w.Disconnect();
        auto other = StartSim(valve);
        diagnostics::Connection c;
        c.device = other->PtyPath().toStdString();
        diagnostics::TestForm form;
        form.sequence = "custom";
        form.customSteps = "+5,-5";
        form.settleMs = 300;
        form.maxHoldMs = 5000;
        QStringList args;
        for (const std::string& a : diagnostics::TestArgs(form, c)) args << QString::fromStdString(a);
        QTemporaryDir out;
        args << "--out" << out.path();
        // Started as the simulator is (QProcess's own fork trips the thread
        // sanitizer).
        std::vector<std::string> argv;
        for (const QString& a : args) argv.push_back(a.toStdString());
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        int err = 0;
        const pid_t pid = sim::SpawnTied(POSITIONER_STEPTEST_PATH, argv, {-1, devNull, -1}, &err);
        ::close(devNull);
        QVERIFY2(pid > 0, strerror(err));
        int status = 0;
        QVERIFY(sim::WaitChild(pid, 20000, &status));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        const steptest::RunSummary line = ReadSummary(out.path() + "/summary.json");
        QCOMPARE(line.steps.size(), window.steps.size());
        for (std::size_t i = 0; i < line.steps.size(); ++i) {
            const auto& a = window.steps[i];
            const auto& b = line.steps[i];
            QCOMPARE(a.stepPct, b.stepPct);
            // Two runs on a live line: the same within two sample periods.
            const double slack = 2 * std::max(a.samplePeriodMs, b.samplePeriodMs) + 5;
            QVERIFY2(std::fabs(a.dead.ms - b.dead.ms) <= slack,
                     qPrintable(QString("dead %1 vs %2").arg(a.dead.ms).arg(b.dead.ms)));
            QVERIFY2(std::fabs(a.t63.ms - b.t63.ms) <= slack,
                     qPrintable(QString("T63 %1 vs %2").arg(a.t63.ms).arg(b.t63.ms)));
            QVERIFY(std::fabs(a.gain - b.gain) <= 0.02);
        }
        QVERIFY(window.line.samplesPerS > 0.8 * line.line.samplesPerS);
    }

    // Esc mid-test: the valve sent back and confirmed, the run kept as
    // stopped with what it measured.
    void escMidTestReturnsTheValveAndKeepsTheRunAsStopped() {
        auto sim = StartSim({"--position", "500", "--rate", "5"});
        DiagnosticsWindow w;
        auto* ui = w.ui();
        StartSlowTest(w, *sim, 20000);
        if (QTest::currentTestFailed()) return;
        QTest::qWait(500);  // the valve on its way up
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY2(ui->runStatusLabel->text().contains("Stopping"), qPrintable(ui->runStatusLabel->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!w.testRunning(), 15000);
        QVERIFY2(ui->runStatusLabel->text().contains("The test was stopped") &&
                     ui->runStatusLabel->text().contains("returned to 50.0 %: confirmed by the station"),
                 qPrintable(ui->runStatusLabel->text()));
        const steptest::RunSummary s = ReadSummary(w.runFolder() + "/summary.json");
        QCOMPARE(s.outcome, steptest::Outcome::Interrupted);
        QVERIFY(s.returned);
        QVERIFY(ui->verdictLabel->text().startsWith("Stopped"));
        // Live polling goes on: the valve is seen going back.
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("50.0 %"), 10000);
        QVERIFY(ui->moveButton->isEnabled());
    }

    // Closing the window mid-test: the test stopped, the valve sent back and
    // the run kept before the window goes.
    void closingMidTestReturnsTheValveAndKeepsTheRunFirst() {
        auto sim = StartSim({"--position", "500", "--rate", "5"});
        DiagnosticsWindow w;
        auto* ui = w.ui();
        StartSlowTest(w, *sim);
        if (QTest::currentTestFailed()) return;
        QTest::qWait(300);
        QVERIFY(!w.close());  // not yet: the test ends first
        QVERIFY(w.isVisible());
        QVERIFY(ui->runStatusLabel->text().contains("Closing"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 15000);
        const steptest::RunSummary s = ReadSummary(w.runFolder() + "/summary.json");
        QCOMPARE(s.outcome, steptest::Outcome::Interrupted);
        QVERIFY(s.returned);
    }

    // A run left in progress (the window or the computer died under it) is
    // completed as cut when the window next starts, and said.
    void aRunLeftInProgressIsCompletedAtTheNextStart() {
        const QString root = qEnvironmentVariable("XDG_DATA_HOME") + "/valve-console/runs";
        QVERIFY(QDir().mkpath(root));
        std::string why;
        diagnostics::SessionPlan plan;
        plan.who.stamp = steptest::StampRun();
        plan.who.tag = "FV-202";
        plan.folder = diagnostics::MakeRunFolder(root.toStdString(), "FV-202", plan.who.stamp, &why);
        QVERIFY2(!plan.folder.empty(), why.c_str());
        {
            // Begun and never ended: what a crash leaves.
            diagnostics::RunSession left(plan, nullptr);
            QCOMPARE(left.Open({}), std::string());
        }
        const QString folder = QString::fromStdString(plan.folder);
        QCOMPARE(ReadSummary(folder + "/summary.json").outcome, steptest::Outcome::InProgress);

        DiagnosticsWindow w;
        QVERIFY2(w.ui()->runStatusLabel->text().contains(QDir(folder).dirName()),
                 qPrintable(w.ui()->runStatusLabel->text()));
        const steptest::RunSummary s = ReadSummary(folder + "/summary.json");
        QCOMPARE(s.outcome, steptest::Outcome::LineFailed);
        QCOMPARE(s.tag, std::string("FV-202"));
        QVERIFY(s.failure.find("cut") != std::string::npos);
        // Once is enough: the next start leaves it alone.
        DiagnosticsWindow again;
        QVERIFY(!again.ui()->runStatusLabel->text().contains(QDir(folder).dirName()));
    }

    // The simulator killed mid-test: said, the run kept as cut, the window
    // able to connect again.
    void theSimulatorKilledMidTestKeepsTheRunAsCut() {
        auto sim = StartSim({"--position", "500", "--rate", "5"});
        DiagnosticsWindow w;
        auto* ui = w.ui();
        StartSlowTest(w, *sim);
        if (QTest::currentTestFailed()) return;
        QTest::qWait(300);
        sim->Kill();
        QTRY_VERIFY_WITH_TIMEOUT(!w.testRunning(), 10000);
        QVERIFY2(ui->runStatusLabel->text().contains("The test was cut"), qPrintable(ui->runStatusLabel->text()));
        const steptest::RunSummary s = ReadSummary(w.runFolder() + "/summary.json");
        QCOMPARE(s.outcome, steptest::Outcome::LineFailed);
        QVERIFY(s.line.samples > 0);
        QTRY_VERIFY2_WITH_TIMEOUT(ui->lineStatusLabel->text().contains("Connect again when it is back"),
                                  qPrintable(ui->lineStatusLabel->text() + " / " + QString::fromStdString(s.failure)),
                                  5000);
        QTRY_VERIFY(ui->connectButton->isEnabled());

        auto again = StartSim({"--position", "321"});
        ui->portCombo->setEditText(again->PtyPath());
        w.Connect();
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("32.1 %"), 5000);
    }

    // Every control the user can reach has a name for assistive technology,
    // and every label that names a field leads to it with its Alt key.
    void everyControlIsNamedAndReachable() {
        DiagnosticsWindow w;
        w.show();
        QStringList unnamed;
        int controls = 0;
        for (QWidget* c : w.findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c) ||
                                 qobject_cast<QLineEdit*>(c) || qobject_cast<QAbstractSpinBox*>(c) ||
                                 qobject_cast<QAbstractSlider*>(c) || qobject_cast<QAbstractItemView*>(c) ||
                                 qobject_cast<QTabWidget*>(c) || qobject_cast<QProgressBar*>(c);
            // Parts Qt makes inside its own controls (a combo box's line
            // edit, a view's scroll bars, a tab bar's scroll buttons) are
            // named by the control that holds them.
            if (!control || c->objectName().isEmpty() || c->objectName().startsWith("qt_")) continue;
            ++controls;
            if (c->accessibleName().isEmpty()) unnamed << c->objectName();
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        QVERIFY(controls >= 30);  // the connection, the live view, the tests and results
        for (QLabel* l : w.findChildren<QLabel*>()) {
            if (!l->text().contains('&')) continue;
            QVERIFY2(l->buddy(), qPrintable(l->objectName() + " has an Alt key but no field"));
        }
        // The actions of the menus carry their keys.
        QCOMPARE(w.ui()->actionRun->shortcut(), QKeySequence(Qt::Key_F5));
        QCOMPARE(w.ui()->actionStop->shortcut(), QKeySequence(Qt::Key_Escape));
        QCOMPARE(w.ui()->actionConnect->shortcut(), QKeySequence("Ctrl+K"));
        QCOMPARE(w.ui()->actionDisconnect->shortcut(), QKeySequence("Ctrl+D"));
    }

    // Find on the selected port: what answered fills the fields, and
    // Connect then reaches the station with them.
    void findFillsTheFieldsWithWhatAnswered() {
        auto sim = StartSim({"--baud", "9600", "--parity", "odd", "--address", "26", "--position", "423"});
        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        auto* ui = w.ui();
        QCOMPARE(ui->actionFind->shortcut(), QKeySequence("Ctrl+F"));
        ui->portCombo->setEditText(sim->PtyPath());
        ui->baudCombo->setCurrentText("19200");
        ui->parityCombo->setCurrentText("none");
        ui->stopBitsCombo->setCurrentText("2");
        ui->stationEdit->setText("1");
        QVERIFY(ui->findButton->isEnabled());
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w.findRunning());
        QVERIFY(!ui->findButton->isEnabled());
        QVERIFY(!ui->connectButton->isEnabled());
        // The dialog shows the finder's lines.
        QTRY_VERIFY(w.findDialog() && w.findDialog()->isVisible());
        QVERIFY(!w.findDialog()->accessibleName().isEmpty());
        for (QWidget* c : {static_cast<QWidget*>(w.findDialog()->findChild<QProgressBar*>()),
                           static_cast<QWidget*>(w.findDialog()->findChild<QPushButton*>())}) {
            QVERIFY(c);
            QVERIFY(!c->accessibleName().isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            !w.findRunning() || w.findDialog()->labelText().contains("trying 30 line formats"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.findRunning(), 15000);
        QTRY_VERIFY(!w.findDialog());
        QCOMPARE(ui->baudCombo->currentText(), QStringLiteral("9600"));
        QCOMPARE(ui->parityCombo->currentText(), QStringLiteral("odd"));
        QCOMPARE(ui->stopBitsCombo->currentText(), QStringLiteral("1"));
        QCOMPARE(ui->stationEdit->text(), QStringLiteral("26"));
        QVERIFY2(ui->lineStatusLabel->text().contains("9600 8O1, station 0x1A (26), position 42.3 %") &&
                     ui->lineStatusLabel->text().contains("Connect uses these settings"),
                 qPrintable(ui->lineStatusLabel->text()));
        // Found, not connected: Connect is the user's.
        QVERIFY(ui->connectButton->isEnabled());
        QVERIFY(ui->findButton->isEnabled());
        QTest::mouseClick(ui->connectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ui->lineStatusLabel->text().contains("polling station 26"), 5000);
        QVERIFY(!ui->findButton->isEnabled());
        QVERIFY(!ui->actionFind->isEnabled());
        w.Find();  // refused while connected
        QVERIFY(!w.findRunning());
    }

    // Esc mid-find, with a try that would wait seconds for its answer: the
    // search ends within its try and the fields stay as they were.
    void cancelMidFindEndsItAndLeavesTheFields() {
        PtyPair pty;
        DiagnosticsWindow w;
        steptest::FindSettings slow;
        slow.broadcastTimeoutUs = slow.addressTimeoutUs = 5000000;
        w.SetFindSettings(slow);
        w.show();
        auto* ui = w.ui();
        ui->portCombo->setEditText(QString::fromStdString(pty.slavePath));
        ui->baudCombo->setCurrentText("4800");
        ui->parityCombo->setCurrentText("even");
        ui->stopBitsCombo->setCurrentText("2");
        ui->stationEdit->setText("7");
        QTest::mouseClick(ui->findButton, Qt::LeftButton);
        QTRY_VERIFY(w.findDialog() && w.findDialog()->isVisible());
        // The first broadcast is on the line: the try has begun.
        const auto request = rtu::BuildReadStatusRequest(rtu::kBroadcastAddress);
        const auto sent = pty.Read(request.size(), 3000);
        QCOMPARE(std::vector<std::uint8_t>(sent.begin(), sent.end()),
                 std::vector<std::uint8_t>(request.begin(), request.end()));
        QTest::keyClick(w.findDialog(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!w.findRunning(), 2000);
        QTRY_VERIFY(!w.findDialog());
        QVERIFY2(ui->lineStatusLabel->text().contains("Find cancelled") &&
                     ui->lineStatusLabel->text().contains("interrupted before a positioner answered"),
                 qPrintable(ui->lineStatusLabel->text()));
        QCOMPARE(ui->baudCombo->currentText(), QStringLiteral("4800"));
        QCOMPARE(ui->parityCombo->currentText(), QStringLiteral("even"));
        QCOMPARE(ui->stopBitsCombo->currentText(), QStringLiteral("2"));
        QCOMPARE(ui->stationEdit->text(), QStringLiteral("7"));
        QVERIFY(ui->findButton->isEnabled());
        QVERIFY(ui->connectButton->isEnabled());
        // Nothing more went out after the stop.
        QVERIFY(pty.Read(1, 200).empty());

        // A window closed mid-find ends the search on its way out, rather
        // than waiting for the rest of it.
        {
            DiagnosticsWindow gone;
            gone.SetFindSettings(slow);
            gone.show();
            gone.ui()->portCombo->setEditText(QString::fromStdString(pty.slavePath));
            gone.Find();
            QVERIFY(gone.findRunning());
            QCOMPARE(pty.Read(request.size(), 3000).size(), request.size());
        }
    }

    void findOnADeviceThatDoesNotExistSaysTheOpenError() {
        DiagnosticsWindow w;
        w.show();
        auto* ui = w.ui();
        ui->portCombo->setEditText("/dev/no-such-adapter");
        ui->baudCombo->setCurrentText("2400");
        ui->stationEdit->setText("9");
        w.Find();
        QTRY_VERIFY(!w.findRunning());
        QCOMPARE(ui->lineStatusLabel->text(),
                 QString::fromStdString(cli::OpenErrorText("/dev/no-such-adapter", ENOENT)));
        QTRY_VERIFY(!w.findDialog());
        QCOMPARE(ui->baudCombo->currentText(), QStringLiteral("2400"));
        QCOMPARE(ui->stationEdit->text(), QStringLiteral("9"));
        QVERIFY(ui->findButton->isEnabled());
    }
};

int main(int argc, char* argv[]) {
    // Settings of the test's own, gone with it.
    QTemporaryDir config, data;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics-test"));
    DiagnosticsWindowTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "DiagnosticsWindowTest.moc"
