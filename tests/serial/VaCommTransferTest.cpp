// TVaComm: bytes across the line, the receive event, the output queue, and a
// device that goes away while open.
#include "PtyPair.h"
#include "SerialTestUtil.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <numeric>
#include <thread>

#include <sys/ioctl.h>
#include <termios.h>

namespace {

// Counts socket-notifier wake-ups in the whole application.
class WakeupCounter : public QObject {
public:
    WakeupCounter() { qApp->installEventFilter(this); }
    ~WakeupCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::SockAct)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Joins the helper threads however the test leaves.
struct Joiner {
    std::vector<std::thread> threads;
    ~Joiner() {
        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }
};

// Records every RxChar and reads up to `take` of the announced bytes.
struct RxRecorder {
    TVaComm& comm;
    std::vector<std::uint8_t> received;
    QList<int> counts;
    bool countMatchedQueue = true;
    int take = -1;  // -1: everything announced

    explicit RxRecorder(TVaComm& c) : comm(c) {
        QObject::connect(&comm, &TVaComm::RxChar, &comm, [this](int count) {
            counts.append(count);
            countMatchedQueue = countMatchedQueue && count == comm.InQueCount();
            const int want = take < 0 ? count : std::min(count, take);
            std::vector<std::uint8_t> buf(static_cast<std::size_t>(want));
            const int n = comm.ReadBuf(buf.data(), want);
            received.insert(received.end(), buf.begin(), buf.begin() + n);
        });
    }
    int countSum() const { return std::accumulate(counts.begin(), counts.end(), 0); }
    bool countsInRange() const {
        return std::all_of(counts.begin(), counts.end(),
                           [](int c) { return c >= 1 && c <= TVaComm::kInQueueSize; });
    }
};

// Shows what the component reports, as the main window does.
void ShowReports(TVaComm& comm) {
    QObject::connect(&comm, &TVaComm::ErrorOccurred, &comm, &platform::ShowError);
}

}  // namespace

class SerialTransferTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QGuiApplication::setApplicationDisplayName(QStringLiteral("Valve Test")); }
    void burstsBothWays();
    void slowReaderFillsInputQueue();
    void rxCharNeverNested();
    void burstAnnouncedBeforeTheNextTimer();
    void pacedBurstWakesOnce();
    void handlerErrorIsShown();
    void writeWhileClosed();
    void fullOutputQueue();
    void stalledLine();
    void hangUp_data();
    void hangUp();
};

void SerialTransferTest::burstsBothWays() {
    PtyPair pty;
    QVERIFY(Cook(pty.slave));
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();
    RxRecorder rx(comm);

    const auto toComm = Pattern(20000, 1);
    const auto fromComm = Pattern(20000, 2);
    std::vector<std::uint8_t> atFarEnd;
    Joiner threads;
    threads.threads.emplace_back([&] { atFarEnd = pty.Read(fromComm.size(), 10000); });
    threads.threads.emplace_back([&] { pty.Write(toComm); });

    // Uneven pieces, some larger than the output queue.
    std::size_t off = 0;
    std::size_t piece = 1;
    while (off < fromComm.size()) {
        const int n = static_cast<int>(std::min(piece, fromComm.size() - off));
        QCOMPARE(comm.WriteBuf(fromComm.data() + off, n), n);
        off += static_cast<std::size_t>(n);
        piece = piece * 7 % 3001 + 1;
        QCoreApplication::processEvents();
    }

    QTRY_COMPARE_WITH_TIMEOUT(rx.received.size(), toComm.size(), 10000);
    for (auto& t : threads.threads)
        t.join();

    QVERIFY(rx.received == toComm);
    QCOMPARE(atFarEnd.size(), fromComm.size());
    QVERIFY(atFarEnd == fromComm);
    QVERIFY(rx.countsInRange());
    QVERIFY(rx.countMatchedQueue);
    QCOMPARE(rx.countSum(), static_cast<int>(toComm.size()));
    QCOMPARE(comm.InQueCount(), 0);
}

// A handler that takes little or nothing: the input queue fills to its
// limit, reception pauses (no spinning on a readable device) and resumes as
// the queue drains, and nothing is lost or reordered.
void SerialTransferTest::slowReaderFillsInputQueue() {
    PtyPair pty;
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();
    RxRecorder rx(comm);
    rx.take = 0;

    const auto data = Pattern(12000, 3);
    pty.Write(data);  // all in the kernel's buffers before the first event

    QTRY_COMPARE(comm.InQueCount(), TVaComm::kInQueueSize);
    {
        WakeupCounter wakeups;
        QTest::qWait(100);
        QVERIFY2(wakeups.count <= 1, qPrintable(QStringLiteral("%1 wake-ups").arg(wakeups.count)));
    }
    QCOMPARE(comm.InQueCount(), TVaComm::kInQueueSize);

    // Taking bytes resumes reception; from now on the handler takes 100 a time.
    rx.take = 100;
    std::uint8_t first[100];
    QCOMPARE(comm.ReadBuf(first, 100), 100);
    rx.received.assign(first, first + 100);

    // Settled: every byte has left the device, some still wait in the queue.
    QTRY_COMPARE_WITH_TIMEOUT(rx.received.size() + static_cast<std::size_t>(comm.InQueCount()),
                              data.size(), 10000);
    QVERIFY(rx.countsInRange());
    QVERIFY(rx.countMatchedQueue);
    QCOMPARE(*std::max_element(rx.counts.begin(), rx.counts.end()), TVaComm::kInQueueSize);

    // What was left is announced with the next arrival.
    const int left = comm.InQueCount();
    QVERIFY(left > 0);
    rx.take = -1;
    const int eventsBefore = static_cast<int>(rx.counts.size());
    pty.Write({0xA5});
    QTRY_COMPARE(rx.received.size(), data.size() + 1);
    QCOMPARE(rx.counts.size(), eventsBefore + 1);
    QCOMPARE(rx.counts.last(), left + 1);

    auto expected = data;
    expected.push_back(0xA5);
    QVERIFY(rx.received == expected);
}

// A handler that runs an event loop of its own (as a message box does) does
// not see a second RxChar inside it; the bytes that came meanwhile are
// announced after it has returned.
void SerialTransferTest::rxCharNeverNested() {
    PtyPair pty;
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();

    int depth = 0;
    int maxDepth = 0;
    bool sawLateBytes = false;
    QList<int> counts;
    std::vector<std::uint8_t> received;
    QObject::connect(&comm, &TVaComm::RxChar, &comm, [&](int count) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        counts.append(count);
        if (counts.size() == 1) {
            pty.Write({7, 8, 9, 10, 11});
            QDeadlineTimer deadline(5000);
            while (comm.InQueCount() < count + 5 && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            sawLateBytes = comm.InQueCount() == count + 5;
        }
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(count));
        const int n = comm.ReadBuf(buf.data(), count);
        received.insert(received.end(), buf.begin(), buf.begin() + n);
        --depth;
    });

    pty.Write({1, 2, 3});
    QTRY_COMPARE(received.size(), std::size_t(8));
    QVERIFY(sawLateBytes);
    QCOMPARE(maxDepth, 1);
    QCOMPARE(counts, (QList<int>{3, 5}));
    QVERIFY(received == (std::vector<std::uint8_t>{1, 2, 3, 7, 8, 9, 10, 11}));
}

// A burst that arrives while the owner is busy is announced in one RxChar,
// and before any timer of the owner's thread runs: a handler driven by a
// timer finds every byte that was in the device when its timer fired.
void SerialTransferTest::burstAnnouncedBeforeTheNextTimer() {
    PtyPair pty;
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();
    RxRecorder rx(comm);

    pty.Write({1});
    QTRY_COMPARE(rx.received.size(), std::size_t(1));

    // Five more bytes reach the device while no event is handled.
    pty.Write({2, 3, 4, 5, 6});
    QDeadlineTimer deadline(5000);
    int waiting = 0;
    while ((::ioctl(pty.slave, FIONREAD, &waiting) != 0 || waiting < 5) && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(waiting, 5);

    // A real timer (a zero-interval single shot is a posted call, not a timer).
    int announcedAtTick = -1;
    QTimer::singleShot(1, Qt::PreciseTimer, &comm, [&] { announcedAtTick = rx.countSum(); });
    QTRY_VERIFY(announcedAtTick >= 0);
    QCOMPARE(announcedAtTick, 6);
    QCOMPARE(rx.counts, (QList<int>{1, 5}));
    QVERIFY(rx.received == (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

// Bytes paced like a device's answer at 2400 baud (one every 4 ms) wake the
// owner far fewer times than there are bytes, and arrive whole and in order.
void SerialTransferTest::pacedBurstWakesOnce() {
    PtyPair pty;
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();
    RxRecorder rx(comm);

    std::vector<std::uint8_t> sent(13);
    std::iota(sent.begin(), sent.end(), std::uint8_t(1));
    Joiner joiner;
    joiner.threads.emplace_back([&pty, sent] {
        for (std::uint8_t b : sent) {
            pty.Write({b});
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });
    // A plain event loop, as the console runs (QTRY's waits would sleep
    // between passes and so merge the bytes themselves).
    QEventLoop loop;
    QObject::connect(&comm, &TVaComm::RxChar, &loop, [&] {
        if (rx.received.size() >= sent.size()) loop.quit();
    }, Qt::QueuedConnection);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(rx.received == sent);
    QVERIFY2(rx.counts.size() <= 4, qPrintable(QString("%1 receive events for 13 bytes").arg(rx.counts.size())));
    QVERIFY(rx.countMatchedQueue);
}

void SerialTransferTest::handlerErrorIsShown() {
    SinkRecorder sink;
    PtyPair pty;
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    ShowReports(comm);
    comm.Open();
    RxRecorder rx(comm);
    bool thrown = false;
    QObject::connect(&comm, &TVaComm::RxChar, &comm, [&](int) {
        if (!thrown) {
            thrown = true;
            throw EVaCommError("Handler failed");
        }
    });

    pty.Write({1});
    QTRY_COMPARE(sink.shown.size(), 1);
    QCOMPARE(sink.shown[0].second, QStringLiteral("Handler failed."));
    QVERIFY(comm.Active());
    pty.Write({2});
    QTRY_COMPARE(rx.received.size(), std::size_t(2));
    QCOMPARE(sink.shown.size(), 1);
}

void SerialTransferTest::writeWhileClosed() {
    SinkRecorder sink;
    PtyPair pty;
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    const std::uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    std::uint8_t buf[8];

    QCOMPARE(RaisedMessage([&] { QCOMPARE(comm.WriteBuf(frame, 6), 0); }), QStringLiteral("<no error>"));
    comm.Open();
    comm.Close();
    QCOMPARE(RaisedMessage([&] { QCOMPARE(comm.WriteBuf(frame, 6), 0); }), QStringLiteral("<no error>"));
    QCOMPARE(comm.ReadBuf(buf, 8), 0);
    QVERIFY(pty.Read(1, 200).empty());  // nothing reached the line
    QVERIFY(sink.shown.isEmpty());
}

// The far end stops reading: once the kernel's buffer and the output queue
// are full, WriteBuf gives up after about a second; Close still returns.
void SerialTransferTest::fullOutputQueue() {
    PtyPair pty;
    const int fdsBefore = OpenFdCount();
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();

    const auto chunk = Pattern(1024, 4);
    QString message;
    qint64 elapsed = -1;
    for (int i = 0; i < 2000 && message.isEmpty(); ++i) {
        QElapsedTimer timer;
        timer.start();
        try {
            QCOMPARE(comm.WriteBuf(chunk.data(), 1024), 1024);
        } catch (const EVaCommError& e) {
            message = QString::fromLocal8Bit(e.what());
            elapsed = timer.elapsed();
        }
    }
    QCOMPARE(message, QStringLiteral("Output buffer is full. Please check comm status."));
    QVERIFY2(elapsed >= 900, qPrintable(QStringLiteral("gave up after %1 ms").arg(elapsed)));

    comm.Close();
    QVERIFY(!comm.Active());
    QCOMPARE(OpenFdCount(), fdsBefore);
}

// The far end stops taking bytes (output suspended, as XOFF does) while
// records of 10 bytes are written, a size that does not divide the queue.
// The first write that finds no room waits about a second and raises; while
// the line stands still, writes that do not fit fail at once and quietly and
// queue nothing, so no record is cut. Once the line moves, the far end gets
// every accepted record whole, and writing works as before.
void SerialTransferTest::stalledLine() {
    PtyPair pty;
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();
    QCOMPARE(::tcflow(pty.slave, TCOOFF), 0);

    const auto record = [](int i) {
        auto bytes = Pattern(10, static_cast<std::uint32_t>(i + 7));
        bytes[0] = static_cast<std::uint8_t>(i);
        return bytes;
    };
    std::vector<std::uint8_t> accepted;
    QString message;
    qint64 firstFailureMs = -1;
    int i = 0;
    for (; i < 1000 && message.isEmpty(); ++i) {
        const auto bytes = record(i);
        QElapsedTimer timer;
        timer.start();
        try {
            QCOMPARE(comm.WriteBuf(bytes.data(), 10), 10);
            accepted.insert(accepted.end(), bytes.begin(), bytes.end());
        } catch (const EVaCommError& e) {
            message = QString::fromLocal8Bit(e.what());
            firstFailureMs = timer.elapsed();
        }
    }
    QCOMPARE(message, QStringLiteral("Output buffer is full. Please check comm status."));
    QVERIFY2(firstFailureMs >= 900, qPrintable(QStringLiteral("gave up after %1 ms").arg(firstFailureMs)));
    QCOMPARE(accepted.size(), std::size_t(TVaComm::kOutQueueSize / 10 * 10));

    for (int k = 0; k < 5; ++k, ++i) {
        const auto bytes = record(i);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(RaisedMessage([&] { QCOMPARE(comm.WriteBuf(bytes.data(), 10), 0); }),
                 QStringLiteral("<no error>"));
        // Refused without the second's wait of the first (the time is said,
        // not held to a bound: a loaded machine may be slow).
        qInfo("refused write %d on the stalled line: %lld ms (the first waited %lld ms)", k + 1,
              static_cast<long long>(timer.elapsed()), static_cast<long long>(firstFailureMs));
    }

    QCOMPARE(::tcflow(pty.slave, TCOON), 0);
    QVERIFY(pty.Read(accepted.size(), 10000) == accepted);
    QVERIFY(pty.Read(1, 200).empty());  // nothing of the refused records

    const auto after = record(i);
    QCOMPARE(comm.WriteBuf(after.data(), 10), 10);
    QVERIFY(pty.Read(10, 5000) == after);
}

void SerialTransferTest::hangUp_data() {
    QTest::addColumn<bool>("sending");
    QTest::newRow("idle") << false;
    QTest::newRow("while sending") << true;
}

// The far end disappears while open: the port closes, the error is shown
// once, the notifier does not spin, and a new device can be opened.
void SerialTransferTest::hangUp() {
    QFETCH(bool, sending);
    SinkRecorder sink;
    const int fdsBefore = OpenFdCount();
    auto pty = std::make_unique<PtyPair>();
    TVaComm comm;
    ShowReports(comm);
    QSignalSpy reports(&comm, &TVaComm::ErrorOccurred);
    comm.SetDeviceNaming(NameIs(pty->slavePath));
    comm.Open();
    RxRecorder rx(comm);

    pty->Write({1, 2, 3});
    QTRY_COMPARE(rx.received.size(), std::size_t(3));
    if (sending) {
        const auto burst = Pattern(2000, 5);
        QCOMPARE(comm.WriteBuf(burst.data(), 2000), 2000);
    }

    WakeupCounter wakeups;
    // Only the component's descriptor is left on the slave side.
    pty->CloseSlave();
    pty->CloseMaster();

    QTRY_VERIFY(!comm.Active());
    QTRY_COMPARE(sink.shown.size(), 1);
    QVERIFY2(wakeups.count <= 5, qPrintable(QStringLiteral("%1 wake-ups").arg(wakeups.count)));
    QCOMPARE(sink.shown[0].first, QStringLiteral("Valve Test"));
    QCOMPARE(sink.shown[0].second, QStringLiteral("Read error (5), Input/output error."));
    // The component reports its own text; the full stop is the display's.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0][0].toString(), QStringLiteral("Read error (5), Input/output error"));

    // Quiet afterwards: no further reports, no notifier activity.
    wakeups.count = 0;
    QTest::qWait(200);
    QCOMPARE(wakeups.count, 0);
    QCOMPARE(sink.shown.size(), 1);
    QCOMPARE(comm.InQueCount(), 0);
    pty.reset();
    QCOMPARE(OpenFdCount(), fdsBefore);

    // A fresh device opens and works.
    PtyPair fresh;
    comm.SetDeviceNaming(NameIs(fresh.slavePath));
    comm.Open();
    QVERIFY(comm.Active());
    fresh.Write({0x42});
    QTRY_COMPARE(rx.received.size(), std::size_t(4));
    QCOMPARE(rx.received.back(), std::uint8_t(0x42));
    const std::uint8_t ping[] = {0x24};
    QCOMPARE(comm.WriteBuf(ping, 1), 1);
    QCOMPARE(fresh.Read(1, 2000), std::vector<std::uint8_t>{0x24});
    QCOMPARE(sink.shown.size(), 1);
}

QTEST_MAIN(SerialTransferTest)
#include "VaCommTransferTest.moc"
