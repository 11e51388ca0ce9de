// The window's history thread: jobs off the window's thread, in order,
// answers back on it, nothing delivered to an asker that is gone, and a
// stalled job leaves the window's event loop running.
#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <vector>

#include "HistoryThread.h"

using diagnostics::HistoryThread;

class HistoryThreadTest : public QObject {
    Q_OBJECT
private slots:
    void jobsRunAwayFromTheWindowInOrderAndAnswerOnIt() {
        HistoryThread history("unused");
        QThread* window = QThread::currentThread();
        std::vector<int> answered;
        std::atomic<bool> offThread{true};
        QObject asker;
        for (int i = 0; i < 5; ++i) {
            history.Ask<int>(
                &asker,
                [i, window, &offThread]() {
                    if (QThread::currentThread() == window) offThread = false;
                    return i * 10;
                },
                [&answered, window](int r) {
                    QCOMPARE(QThread::currentThread(), window);
                    answered.push_back(r);
                });
        }
        QCOMPARE(history.Pending(), 5);
        QSignalSpy idle(&history, &HistoryThread::idle);
        QVERIFY(idle.wait(10000));
        QCOMPARE(answered, (std::vector<int>{0, 10, 20, 30, 40}));
        QVERIFY(offThread);
        QCOMPARE(history.Pending(), 0);
    }

    void anAskerThatIsGoneGetsNoAnswer() {
        HistoryThread history("unused");
        bool called = false;
        auto asker = std::make_unique<QObject>();
        QSemaphore release;
        history.Ask<int>(
            asker.get(),
            [&release]() {
                release.acquire();
                return 1;
            },
            [&called](int) { called = true; });
        asker.reset();
        release.release();
        QSignalSpy idle(&history, &HistoryThread::idle);
        QVERIFY(idle.wait(10000));
        QVERIFY(!called);
    }

    void aStalledJobLeavesTheWindowRunning() {
        HistoryThread history("unused");
        QSemaphore release;
        QObject asker;
        bool answered = false;
        history.Ask<int>(
            &asker,
            [&release]() {
                release.acquire();
                return 7;
            },
            [&answered](int) { answered = true; });
        // The window's own timers go on while the store is stuck.
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&ticks]() { ++ticks; });
        tick.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 10000);
        QVERIFY(!answered);
        release.release();
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    }

    void closingWaitsForTheJobInHandAndDropsTheRest() {
        std::atomic<int> started{0};
        std::atomic<bool> endedWhole{false};
        QSemaphore inHand;
        QObject asker;
        {
            HistoryThread history("unused");
            for (int i = 0; i < 3; ++i) {
                history.Ask<int>(
                    &asker,
                    [&]() {
                        ++started;
                        inHand.release();
                        // In hand until the window closes.
                        while (!QThread::currentThread()->isInterruptionRequested()) QThread::msleep(1);
                        endedWhole = true;
                        return 0;
                    },
                    [](int) {});
            }
            inHand.acquire();
        }
        QCOMPARE(started.load(), 1);
        QVERIFY(endedWhole);
    }
};

QTEST_GUILESS_MAIN(HistoryThreadTest)
#include "HistoryThreadTest.moc"
