// The entry point's sequence: splash with the computer's name alone on
// screen, then the main window, whose closing ends the program.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSysInfo>
#include <QTest>
#include <QTimer>

#include "Console.h"
#include "ErrorDisplay.h"
#include "Unit1.h"
#include "Unit8.h"

// Runs the real RunConsole() and watches it from a 10 ms timer, since the call blocks until the
// program's event loop ends. Each tick records how many splash and main windows are visible and
// closes the main window once it appears, which lets the call return. The snapshots, the elapsed
// time and the collected errors are checked afterwards.
class StartupTest : public QObject {
    Q_OBJECT

    template <class T>
    static QList<T*> Visible() {
        // topLevelWidgets() also returns hidden windows, hence the isVisible() test.
        QList<T*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) found << t;
        return found;
    }

private slots:
    void splashThenMainWindowWhoseCloseEndsTheLoop() {
        QStringList errors;
        // The sink refers to the local errors list, so it must be replaced before that list goes
        // away.
        platform::SetErrorSink([&](const QString&, const QString& text) { errors << text; });
        struct Seen {
            int splashes, mains;
            QString name;
        };
        QList<Seen> seen;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            const auto splashes = Visible<Ttitle>();
            const auto mains = Visible<TForm1>();
            seen << Seen{int(splashes.size()), int(mains.size()),
                         splashes.isEmpty() ? QString() : splashes.first()->Label5()->text()};
            // Closed after the snapshot, so the last entry still shows the main window.
            if (!mains.isEmpty()) mains.first()->close();
        });
        // Started first, because its ticks are served while RunConsole() is running.
        watch.start();

        QElapsedTimer clock;
        clock.start();
        const int result = RunConsole(*qApp);
        const qint64 took = clock.elapsed();
        watch.stop();

        QCOMPARE(result, 0);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        // first() and last() below need a non-empty list.
        QVERIFY(!seen.isEmpty());
        // The splash alone, named after this computer ...
        QCOMPARE(seen.first().splashes, 1);
        QCOMPARE(seen.first().mains, 0);
        QCOMPARE(seen.first().name, QSysInfo::machineHostName().left(99));
        // ... held for the start-up delay, then only the main window.
        QVERIFY2(took >= 1500, qPrintable(QString::number(took)));
        QCOMPARE(seen.last().splashes, 0);
        QCOMPARE(seen.last().mains, 1);
        platform::SetErrorSink({});
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
