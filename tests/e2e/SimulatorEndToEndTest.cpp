// The console's real forms (offscreen, real timers) against the simulated
// positioner process over a pseudo-terminal, with and without line faults.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "ConsoleForms.h"
#include "SimulatorProcess.h"
#include "VrSlider.h"
#include "VrUserLed.h"

class SimulatorEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<SimulatorProcess> sim;
    std::unique_ptr<ConsoleForms> console;
    TForm1* form = nullptr;

    QString Text(const char* label) { return form->findChild<QLabel*>(label)->text(); }
    int Count(const char* label) { return Text(label).toInt(); }
    TVrSlider* Slider(const char* name) { return form->findChild<TVrSlider*>(name); }
    TVrUserLed* Lamp(const char* name) { return form->findChild<TVrUserLed*>(name); }

    void StartSimulator(const QStringList& args) {
        sim = std::make_unique<SimulatorProcess>(POSITIONER_SIM_PATH);
        sim->Start(args);
    }

    // 串口设置 -> choose the baud rate -> 确定.
    void OpenPort(int baud) {
        QVERIFY2(console->OpenPort(sim->PtyPath(), baud), qPrintable(console->errors.join('\n')));
    }

    // Manual mode stops the polling. Once the line has been quiet for a
    // while (the simulator answers within milliseconds, a split answer within
    // tens), the simulator stops with its final figures, and the console's
    // count of good answers comes to what it answered, less the answers that
    // must not count.
    void StopPollingAndCompareCounts(QJsonObject* stats, const QString& lost = {}) {
        form->findChild<QCheckBox*>("CheckBox1")->setChecked(false);
        QElapsedTimer sinceBytes;
        sinceBytes.start();
        const auto arrivals =
            QObject::connect(form->VaComm1, &TVaComm::RxChar, form, [&] { sinceBytes.restart(); });
        QTRY_VERIFY_WITH_TIMEOUT(sinceBytes.elapsed() >= 300, 10000);
        QObject::disconnect(arrivals);
        *stats = sim->FinalStats();
        const int expected = (*stats)["answers"].toInt() - (lost.isEmpty() ? 0 : (*stats)[lost].toInt());
        QTRY_COMPARE_WITH_TIMEOUT(Count("Label13"), expected, 3000);
    }
    void WaitForAnswers(int answers) {
        QTRY_VERIFY_WITH_TIMEOUT(sim->Stats()["answers"].toInt() >= answers, 30000);
    }
    // Lets the console run through n ticks of its 50 ms timer.
    void WaitForTicks(int n) {
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= n, 30000);
    }

private slots:
    void init() {
        console = std::make_unique<ConsoleForms>();
        form = console->form.get();
    }
    void cleanup() {
        console.reset();
        sim.reset();
    }

    void followsTheValveAndItsAlarms_data() {
        QTest::addColumn<int>("baud");
        QTest::newRow("19200") << 19200;
        QTest::newRow("2400") << 2400;
    }
    void followsTheValveAndItsAlarms() {
        QFETCH(int, baud);
        StartSimulator({"--baud", QString::number(baud), "--rate", "20"});
        OpenPort(baud);

        // 30.0 % at 20 %/s: 1.5 s of travel.
        Slider("VrSlider1")->setPosition(300);
        QTRY_COMPARE_WITH_TIMEOUT(Slider("VrSlider2")->position(), 300, 3000);
        QCOMPARE(Text("Label4"), "30.0%");
        QCOMPARE(Text("Label6"), "0x01");

        sim->Send("s");
        QTRY_VERIFY_WITH_TIMEOUT(Lamp("VrUserLed2")->active(), 1500);
        QVERIFY(!Lamp("VrUserLed1")->active());
        sim->Send("p");
        QTRY_VERIFY_WITH_TIMEOUT(Lamp("VrUserLed1")->active(), 1500);
        sim->Send("s");
        QTRY_VERIFY_WITH_TIMEOUT(!Lamp("VrUserLed2")->active(), 1500);
        QVERIFY(Lamp("VrUserLed1")->active());

        QVERIFY2(console->errors.isEmpty(), qPrintable(console->errors.join('\n')));
        QJsonObject stats;
        StopPollingAndCompareCounts(&stats);
        QCOMPARE(stats["bad_crc"].toInt(), 0);
        QVERIFY(stats["answers"].toInt() > 10);
    }

    void countsStayHonestUnderFaults_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("lost");  // answers that must not count
        QTest::newRow("corrupt") << QStringList{"--corrupt", "0.5"} << "corrupted";
        QTest::newRow("drop") << QStringList{"--drop", "0.4"} << "";  // a dropped answer is never sent
        QTest::newRow("wrong-address") << QStringList{"--wrong-address", "1"} << "";
        QTest::newRow("split") << QStringList{"--split", "1", "--split-gap", "20"} << "";
        QTest::newRow("noise") << QStringList{"--noise", "0.3"} << "noise_bursts";
    }
    void countsStayHonestUnderFaults() {
        QFETCH(QStringList, faults);
        QFETCH(QString, lost);
        StartSimulator(QStringList{"--seed", "7"} + faults);
        OpenPort(19200);
        Slider("VrSlider1")->setPosition(100);

        WaitForAnswers(20);
        QVERIFY2(console->errors.isEmpty(), qPrintable(console->errors.join('\n')));
        QJsonObject stats;
        StopPollingAndCompareCounts(&stats, lost);
        const int answers = stats["answers"].toInt();
        QVERIFY2(answers >= 5, qPrintable(QString::number(answers)));
        QVERIFY2(Count("Label13") > 0, "polling recovered after each fault");

        if (faults.first() == "--wrong-address") {
            QVERIFY(Text("Label6") != "0x01");  // any good frame shows who answered
        } else {
            // Damaged frames changed nothing: the feedback is the valve's, not garbage.
            QVERIFY(Slider("VrSlider2")->position() <= 100);
        }
    }

    void vanishingPeerReportsOnceAndReopens() {
        StartSimulator({});
        OpenPort(19200);
        QTRY_VERIFY_WITH_TIMEOUT(Count("Label13") > 0, 2000);

        sim->Kill();
        QTRY_COMPARE_WITH_TIMEOUT(console->errors.size(), 1, 2000);
        QVERIFY2(console->errors.first().startsWith("Read error ("), qPrintable(console->errors.first()));
        QVERIFY(!form->VaComm1->Active());
        WaitForTicks(20);
        QCOMPARE(console->errors.size(), 1);  // no storm of boxes

        // The device comes back; 确定 opens it again and polling resumes.
        StartSimulator({});
        OpenPort(19200);
        const int before = Count("Label13");
        QTRY_VERIFY_WITH_TIMEOUT(Count("Label13") > before, 2000);
        QCOMPARE(console->errors.size(), 1);
    }
};

QTEST_MAIN(SimulatorEndToEnd)
#include "SimulatorEndToEndTest.moc"
