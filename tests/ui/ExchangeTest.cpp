// One exchange end to end: the real main window, its timers and its port on a
// pseudo-terminal, and a scripted positioner on the other end.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

#include "ConsoleForms.h"
#include "ModbusFrames.h"
#include "PtyPair.h"
#include "VrSlider.h"
#include "VrUserLed.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads n bytes from the peer's end while the console's event loop keeps running.
Bytes Receive(const PtyPair& pty, std::size_t n, int timeoutMs) {
    Bytes got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < n && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const Bytes more = pty.Read(n - got.size(), 2);
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}

template <class C>
Bytes AsBytes(const C& c) { return Bytes(c.begin(), c.end()); }

}  // namespace

class ExchangeTest : public QObject {
    Q_OBJECT

private slots:
    void statusAnswerIsShownAndChainsTheSetpointRequest() {
        PtyPair pty;
        ConsoleForms console;
        TForm1& form = *console.form;
        form.findChild<TVrSlider*>("VrSlider1")->setPosition(500);
        QVERIFY(console.OpenPort(QString::fromStdString(pty.slavePath), 19200));

        // The first request: read status from the broadcast address of the edit's "0x00".
        const Bytes request = Receive(pty, 8, 1500);
        QCOMPARE(request, (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x45, 0xD8}));

        // With the pacing timer stopped, only the answer itself can bring
        // the next request: it is chained, and it is the setpoint request.
        form.Drive_port1->stop();
        pty.Write(AsBytes(rtu::BuildStatusResponse(0x01, 500, true, false)));
        const Bytes next = Receive(pty, 8, 5000);
        QCOMPARE(next, AsBytes(rtu::BuildSetpointRequest(0x00, 500)));

        QCOMPARE(form.findChild<TVrSlider*>("VrSlider2")->position(), 500);
        QCOMPARE(form.findChild<QLabel*>("Label4")->text(), "50.0%");
        QCOMPARE(form.findChild<QLabel*>("Label6")->text(), "0x01");
        QCOMPARE(form.findChild<QLabel*>("Label13")->text(), "1");
        QVERIFY(form.findChild<TVrUserLed*>("VrUserLed2")->active());
        QVERIFY(!form.findChild<TVrUserLed*>("VrUserLed1")->active());
        QVERIFY2(console.errors.isEmpty(), qPrintable(console.errors.join('\n')));
        form.VaComm1->Close();
    }
};

QTEST_MAIN(ExchangeTest)
#include "ExchangeTest.moc"
