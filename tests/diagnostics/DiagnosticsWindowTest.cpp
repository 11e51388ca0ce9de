// The window against positioner-sim on a pseudo-terminal (offscreen): a
// connection from the command line, live values, the first move's question
// and the travel limits, another master on the line, open errors, and the
// simulator killed under the window.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <memory>

#include "ConfirmMoveDialog.h"
#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"
#include "LineOptions.h"
#include "ModbusFrames.h"
#include "PtyPair.h"
#include "SimulatorProcess.h"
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

}  // namespace

// Qt Test runs the private slots in the order they are declared, and each builds its own window
// and its own far end of the line. Settings are the shared state: what a connection stores through
// QSettings is still there for the windows of later slots.
class DiagnosticsWindowTest : public QObject {
    Q_OBJECT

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
        ui->lowestSpin->setValue(20.0);
        ui->highestSpin->setValue(60.0);
        // The slider counts in tenths of a percent while the spin boxes hold percent, so 20.0 and
        // 60.0 become 200 and 600.
        QCOMPARE(ui->setpointSlider->minimum(), 200);
        QCOMPARE(ui->setpointSlider->maximum(), 600);
        QCOMPARE(ui->setpointSpin->maximum(), 60.0);
        ConnectAsStarted(w, {"--device", sim->PtyPath().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("30.0 %"), 5000);

        // Beyond the limits: refused, nothing asked, nothing written.
        w.RequestMove(700);
        // Checked without waiting: the refusal of 70.0 % has to be complete when RequestMove
        // returns.
        QVERIFY(!w.confirmDialog());
        QVERIFY(ui->writeResultLabel->text().contains("outside the travel limits"));

        // The first move asks, naming the range; Esc cancels it.
        w.RequestMove(450);
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        QVERIFY(w.confirmDialog()->Message().contains("20.0 %"));
        QVERIFY(w.confirmDialog()->Message().contains("60.0 %"));
        QTest::keyClick(w.confirmDialog(), Qt::Key_Escape);
        // confirmDialog gives null again once the dialog has closed, and the next request relies
        // on that to tell a new question from the old one.
        QTRY_VERIFY(!w.confirmDialog());
        QVERIFY(ui->writeResultLabel->text().contains("cancelled"));
        // Gives a setpoint written in spite of the cancel time to show up as movement. The valve
        // has to be at 30.0 % still.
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
        // With the valve at 45.0 % and the setpoint at 45.0 %, the difference shown is 0.0 %.
        QTRY_COMPARE(ui->deviationValue->text(), QStringLiteral("0.0 %"));

        // Asked once per connection: the slider moves it now without a question.
        ui->setpointSlider->setFocus();
        // setValue reports the change as a drag would, so this alone has to send 55.0 % to the
        // station.
        ui->setpointSlider->setValue(550);
        QVERIFY(!w.confirmDialog());
        QTRY_VERIFY_WITH_TIMEOUT(ui->writeResultLabel->text().contains("55.0 % written"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("55.0 %"), 3000);

        // A new connection asks again.
        w.Disconnect();
        // Connect takes no arguments, so it goes by what the window already holds; the simulator
        // is still running on the same path.
        w.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(ui->moveButton->isEnabled(), 5000);
        w.RequestMove(400);
        QTRY_VERIFY(w.confirmDialog() && w.confirmDialog()->isVisible());
        // Closes the question so that it is not left open when the window is destroyed.
        w.confirmDialog()->reject();
    }

    void anotherMasterIsShownAndNothingIsPolledUntilTheUserSays() {
        // The test holds the master side of the pseudo-terminal and the window opens the slave
        // side, so what the window sends can be read back here.
        PtyPair pty;
        // The other master reads station 5 every 40 ms.
        QTimer other;
        const auto request = rtu::BuildReadStatusRequest(5);
        connect(&other, &QTimer::timeout, this,
                [&] { pty.Write(std::vector<std::uint8_t>(request.begin(), request.end())); });
        // Started before the window connects, so there is traffic from the beginning of the
        // listening time. The timer shares the window's event loop and fires only while one of the
        // waits below runs it.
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
        // Well past the listening time: not one byte from the window.
        QTest::qWait(int(2 * kListenUs / 1000));
        // Asks for one byte without waiting; an empty result means that the window has sent
        // nothing so far.
        QVERIFY(pty.Read(1, 0).empty());

        other.stop();
        QTest::keyClick(&w, Qt::Key_A, Qt::AltModifier);  // Poll &anyway
        QTRY_VERIFY(!ui->pollAnywayButton->isEnabled());
        const auto ours = rtu::BuildReadStatusRequest(1);
        // A Modbus RTU read request is eight bytes: station, function, then two bytes each for the
        // start address, the count and the CRC. The station is 1 because the options gave no
        // address.
        const auto sent = pty.Read(8, 3000);
        QCOMPARE(std::vector<std::uint8_t>(sent.begin(), sent.end()),
                 std::vector<std::uint8_t>(ours.begin(), ours.end()));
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

        auto again = StartSim({"--position", "777"});
        // The new simulator has a path of its own, which is typed into the box as a user would do
        // it.
        ui->portCombo->setEditText(again->PtyPath());
        QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier);  // &Connect
        // 77.7 % is the position the second simulator was started with, so it shows that the
        // window reads the new line.
        QTRY_COMPARE_WITH_TIMEOUT(ui->positionValue->text(), QStringLiteral("77.7 %"), 5000);
    }
};

int main(int argc, char* argv[]) {
    // Settings of the test's own, gone with it.
    QTemporaryDir config;
    // Set before the first QSettings is made, since Qt takes the folder for user settings from
    // this variable. The folder object is declared first in main, so it is removed last, after the
    // application has gone.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    // A QSettings made without arguments, as in the first slot, finds its file by these two names.
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics-test"));
    DiagnosticsWindowTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "DiagnosticsWindowTest.moc"
