// A line whose far end stops taking bytes while answers keep arriving: the
// console's real windows, timers and port on a pseudo-terminal, with real
// (offscreen) error boxes that an operator dismisses.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ConsoleWindows.h"
#include "ModbusFrames.h"
#include "OpenBoxes.h"
#include "PtyPair.h"
#include "Unit1.h"
#include "Unit2.h"
#include "VaComm.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const QString kFull = QStringLiteral("Output buffer is full. Please check comm status.");

// The far end: a status answer every 150 ms whatever it hears, and every
// byte the console puts on the line kept in order.
struct FarEnd {
    const PtyPair& pty;
    Bytes line;
    QSocketNotifier reader;
    QTimer answerer;

    explicit FarEnd(const PtyPair& p) : pty(p), reader(p.master, QSocketNotifier::Read) {
        QObject::connect(&reader, &QSocketNotifier::activated, [this] {
            std::uint8_t buf[4096];
            ssize_t n;
            while ((n = ::read(pty.master, buf, sizeof buf)) > 0) line.insert(line.end(), buf, buf + n);
        });
        QObject::connect(&answerer, &QTimer::timeout, [this] {
            const auto answer = rtu::BuildStatusResponse(0x01, 500, false, false);
            pty.Write(Bytes(answer.begin(), answer.end()));
        });
        answerer.start(150);
    }
    std::size_t Frames() const { return line.size() / rtu::kRequestLength; }

    // Every complete 8-byte piece so far is a request with a good CRC: no
    // request was cut and none glued to a piece of another.
    bool OnlyWholeRequests() const {
        for (std::size_t at = 0; at + rtu::kRequestLength <= line.size(); at += rtu::kRequestLength) {
            const std::uint8_t* frame = line.data() + at;
            if (!rtu::FrameCrcOk(frame, rtu::kRequestLength) ||
                (frame[1] != rtu::kFnReadStatus && frame[1] != rtu::kFnSetpoint))
                return false;
        }
        return true;
    }
};

// Watches the UI thread from its own 20 ms timer: how long it was held at
// most, how often for a second or more, how many boxes stood open at once
// and how many were shown. Plays the operator, who reads each box for 3 s
// and then presses OK.
struct UiWatch {
    static constexpr qint64 kReadingMs = 3000;
    QTimer tick;
    QElapsedTimer sinceTick;
    QElapsedTimer boxOpenFor;
    qint64 longestHoldMs = 0;
    int holdsOfASecond = 0;
    int mostOpen = 0;
    int shown = 0;
    QStringList texts;

    UiWatch() {
        sinceTick.start();
        QObject::connect(&tick, &QTimer::timeout, [this] { Tick(); });
        tick.start(20);
    }
    void Tick() {
        const qint64 held = sinceTick.restart();
        longestHoldMs = std::max(longestHoldMs, held);
        if (held >= 900) ++holdsOfASecond;
        const QList<QMessageBox*> boxes = OpenBoxes();
        mostOpen = std::max(mostOpen, int(boxes.size()));
        if (boxes.isEmpty()) {
            boxOpenFor.invalidate();
            return;
        }
        if (!boxOpenFor.isValid()) {
            boxOpenFor.start();
            ++shown;
            texts << boxes.last()->text();
        } else if (boxOpenFor.elapsed() >= kReadingMs) {
            boxOpenFor.invalidate();
            boxes.last()->button(QMessageBox::Ok)->click();
        }
    }
};

}  // namespace

class StalledLineTest : public QObject {
    Q_OBJECT

private slots:
    void windowStaysUsableAndPollingResumes();
};

void StalledLineTest::windowStaysUsableAndPollingResumes() {
    PtyPair pty;
    ConsoleWindows console;
    TForm1& form = *console.form;
    form.show();
    FarEnd far(pty);
    QVERIFY(console.OpenPort(QString::fromStdString(pty.slavePath), 19200));
    QTRY_VERIFY_WITH_TIMEOUT(form.Engine().RecvCount >= 3 && far.Frames() >= 3, 10000);

    UiWatch watch;
    QElapsedTimer stalled;
    stalled.start();
    QCOMPARE(::tcflow(pty.slave, TCOOFF), 0);
    // Most of the queue at once, in whole requests; the console's own
    // requests (about 50 bytes a second here) would take half a minute.
    const auto fill = [&] {
        const auto request = rtu::BuildReadStatusRequest(0x01);
        for (int i = 0; i < 250; ++i) QCOMPARE(form.VaComm1->WriteBuf(request.data(), 8), 8);
    };
    fill();

    // One box; once it is dismissed, answers go on being counted.
    QTRY_COMPARE_WITH_TIMEOUT(watch.shown, 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(OpenBoxes().isEmpty(), 10000);  // read and dismissed
    const auto countedAtDismissal = form.Engine().RecvCount;
    QTRY_VERIFY_WITH_TIMEOUT(form.Engine().RecvCount >= countedAtDismissal + 5, 10000);

    // The operator can untick 自动发送 and tick it again ...
    auto* autoSend = form.findChild<QCheckBox*>("CheckBox1");
    autoSend->click();
    QVERIFY(!form.Drive_port1->isActive());
    QVERIFY(form.findChild<QPushButton*>("Button2")->isEnabled());
    autoSend->click();
    QVERIFY(form.Drive_port1->isActive());

    // ... and close and reopen the port through 串口设置 -> 确定.
    QTimer::singleShot(300, console.dialog, [&] {
        console.dialog->findChild<QPushButton*>("Button1")->click();
    });
    form.findChild<QPushButton*>("Button3")->click();  // returns when the dialog closes
    QVERIFY(form.VaComm1->Active());
    QCOMPARE(watch.shown, 1);

    // The line still stands: the fresh queue fills and tells once more.
    fill();
    QTRY_COMPARE_WITH_TIMEOUT(watch.shown, 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(OpenBoxes().isEmpty(), 10000);

    // The rest of half a minute with the line stopped and answers arriving.
    QTest::qWait(int(std::max<qint64>(0, 32000 - stalled.elapsed())));
    QCOMPARE(watch.shown, 2);

    // The line moves again: what was queued arrives and polling goes on.
    const std::size_t framesAtResume = far.Frames();
    const auto sentAtResume = form.Engine().SentCount;
    QCOMPARE(::tcflow(pty.slave, TCOON), 0);
    QTRY_VERIFY_WITH_TIMEOUT(far.Frames() >= framesAtResume + 250 + 20, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(form.Engine().SentCount >= sentAtResume + 20, 10000);
    QVERIFY(far.OnlyWholeRequests());

    qInfo("UI thread held at most %lld ms, %d time(s) for a second or more; %d box(es) shown",
          watch.longestHoldMs, watch.holdsOfASecond, watch.shown);
    QCOMPARE(watch.mostOpen, 1);
    QCOMPARE(watch.shown, 2);
    QCOMPARE(watch.texts, (QStringList{kFull, kFull}));
    // Held for the first failure's second of each stall, otherwise free.
    QVERIFY2(watch.holdsOfASecond <= 2, qPrintable(QString::number(watch.holdsOfASecond)));
    QVERIFY2(watch.longestHoldMs < 2000, qPrintable(QString::number(watch.longestHoldMs)));
    form.VaComm1->Close();
}

QTEST_MAIN(StalledLineTest)
#include "StalledLineTest.moc"
