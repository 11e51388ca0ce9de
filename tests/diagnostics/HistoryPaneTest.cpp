// The History tab on a history of a few hundred runs of four valves: the
// valves with their last verdicts, a valve's runs, the trend equal to the
// store's, an event added, a run moved and one marked invalid with their
// reasons (the run's own row untouched, positioner-history sees them),
// entries refused, a missing or foreign history said, and no connection to
// the database ever made on the window's thread.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <mutex>

#include "DiagnosticsWindow.h"
#include "HistoryFixture.h"
#include "HistoryPane.h"
#include "ProgramRun.h"
#include "HistoryStore.h"
#include "Languages.h"
#include "ui_DiagnosticsWindow.h"

using diagnostics::HistoryPane;

namespace {

// Qt's warning when a connection is used on a thread it was not made on.
std::mutex warningsLock;
// Jobs may log from threads of their own, so Catch adds to this list under warningsLock.
// cleanupTestCase reads it without the lock, after the handler has been taken out.
QStringList warnings;
// The handler in place before initTestCase put Catch in. Catch passes messages on to it, and
// cleanupTestCase puts it back.
QtMessageHandler previousHandler = nullptr;
// Keeps a message only when it has both words, in lower case, so other warnings about a database
// or about threads alone don't fail the run. Kept texts are judged once, in cleanupTestCase, so a
// failure there can come from any test before it.
void Catch(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("database")) && text.contains(QLatin1String("thread"))) {
        std::lock_guard<std::mutex> hold(warningsLock);
        warnings << text;
    }
    // The lock was released at the end of the block above, so the earlier handler never runs with
    // it held and may itself log without a deadlock.
    if (previousHandler) previousHandler(type, context, text);
}

// The row has to exist: topLevelItem gives null past the end, and that is dereferenced here. Check
// the tree's count first, so that a short list fails a comparison and doesn't crash the program.
QString RowText(const QTreeWidget* tree, int row, int column) { return tree->topLevelItem(row)->text(column); }

// The history as the store reads it, on the test's own thread.
struct Reader {
    // The store stays open as long as the Reader does, so one Reader can be asked before and after
    // a change to show what the pane wrote.
    history::HistoryStore store;
    // Opens with read access, so checking a history can't change it. A failure ends the program
    // through qFatal, because QVERIFY would only leave the constructor and let the test go on with
    // a store that isn't open.
    explicit Reader(const QString& path) {
        std::string error;
        if (!store.Open(path.toStdString(), &error, "", history::HistoryStore::Migrations(),
                        history::HistoryStore::Access::Read))
            qFatal("cannot read %s: %s", qPrintable(path), error.c_str());
    }
};

// The run's own row, every column, as stored.
QStringList StoredRow(const QString& path, const QString& runId) {
    // Stays empty when the file doesn't open, the query fails or no run has the id. Otherwise it
    // holds one "name=value" entry for each column in table order. A null and an empty text give
    // the same entry.
    QStringList out;
    {
        // The connection has a name of its own so that it neither replaces the default connection
        // nor outlives this call. The inner block makes db and the query go out of scope before
        // removeDatabase, which otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        // Opened read-only, a wrong path fails to open and no new empty database is made there.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            // Asks for all columns, not a chosen few, so a correction that touched any part of the
            // run's row would show up when two results are compared.
            q.prepare(QStringLiteral("SELECT * FROM runs WHERE run_id = ?"));
            q.addBindValue(runId);
            if (q.exec() && q.next())
                for (int i = 0; i < q.record().count(); ++i)
                    out << q.record().fieldName(i) + QLatin1Char('=') + q.value(i).toString();
        }
        db.close();
    }
    // Has to come after the block above, when no QSqlDatabase or QSqlQuery object uses the
    // connection any more. It also frees the name for the next call.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return out;
}

// Asks the command line program about one run and gives its JSON answer. The result is an empty
// object when the program fails or prints something that isn't a JSON object, so a caller's
// comparison with an expected value then fails without a check of its own.
QJsonObject HistoryShow(const QString& path, const QString& runId, const QString& home) {
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.toLocal8Bit());
    const testsupport::ProgramRun run = testsupport::RunProgram(
        QStringLiteral(POSITIONER_HISTORY_PATH), {QStringLiteral("--db"), path, QStringLiteral("show"), runId,
                                                  QStringLiteral("--json")});
    // Put back before the result is looked at, so the early return below leaves the environment as
    // it was too.
    qputenv("XDG_DATA_HOME", data);
    if (!run.Ok()) {
        qWarning("positioner-history show: %s %s", qPrintable(run.failure), run.err.constData());
        return {};
    }
    return QJsonDocument::fromJson(run.out).object();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before and
// cleanupTestCase after them. The tests share the temporary directory, the base history and the
// message handler, but write only to their own copies, so what one test adds or corrects can't
// change the counts another expects.
class HistoryPaneTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString base;  // the history as made; each test works on a copy
    // Numbers the copies, so that each has a new name: QFile::copy refuses to overwrite a file
    // that is already there.
    int copies = 0;

    // Gives a test a history of its own to write to. It returns a value, so QVERIFY, which returns
    // without one, can't be used here, and a failed copy ends the program.
    QString Copy() {
        const QString path = dir.filePath(QStringLiteral("history-%1.sqlite").arg(++copies));
        if (!QFile::copy(base, path)) qFatal("cannot copy the history");
        // The copy takes over the permissions of the base file. Setting them makes sure the pane
        // can write its events and corrections.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }

    // The pane shown on the history at `path`, every answer in.
    static bool Settle(HistoryPane& pane) {
        // qWaitFor runs the event loop while it waits, which is what lets answers from the jobs
        // reach the pane. With nothing pending it returns true at once, so call it after the
        // request it is meant to wait for. After 30 seconds it gives up with false.
        return QTest::qWaitFor([&pane] { return pane.Pending() == 0; }, 30000);
    }
    // True means that the answers are in, not that a history was read: a missing or foreign file
    // gives true as well, and the status text tells them apart.
    bool Show(HistoryPane& pane, const QString& path) {
        pane.SetAddress(path.toStdString());
        pane.resize(1000, 640);
        pane.show();
        return Settle(pane);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Data and settings go inside the temporary directory, so the tests neither read nor
        // change those of the person running them.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
        // Without this, a history named in the tester's own environment could be picked up. The
        // last test sets the variable for itself.
        qunsetenv("VALVE_HISTORY_DB");
        base = dir.filePath(QStringLiteral("base.sqlite"));
        std::string error;
        QVERIFY2(diagnostics::testing::WriteFixture(base.toStdString(), &error), error.c_str());
        // Installed after the fixture is written, so warnings from making the base history on this
        // thread aren't counted. From here on, the handler watches what the panes do.
        previousHandler = qInstallMessageHandler(Catch);
    }

    void cleanupTestCase() {
        // The handler goes first: after this no message can add to the list while it is read.
        qInstallMessageHandler(previousHandler);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void valvesListedWithTheirLastRunAndVerdict() {
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        const auto made = diagnostics::testing::MakeFixture();
        // 307 is the 300 runs of the fixture's table plus one more for each service, which has two
        // runs on its day: 90 + 2, 80 + 2, 70 + 1 and 60 + 2. LV-201 is serviced once, since run
        // 70 would be past its last, 69.
        QCOMPARE(int(made.runs.size()), 307);
        QTreeWidget* valves = pane.findChild<QTreeWidget*>(QStringLiteral("valvesTree"));
        QCOMPARE(valves->topLevelItemCount(), 4);
        // Row i is compared with valve i of the fixture, which works because the fixture's table
        // is already in tag order.
        for (int i = 0; i < 4; ++i) {
            const auto& fv = diagnostics::testing::FixtureValves()[i];
            // The valve's latest run in the fixture.
            const history::RunRecord* last = nullptr;
            // The loop below keeps overwriting `last`, so it ends on the latest run because the
            // fixture makes a valve's runs oldest first.
            int runs = 0;
            for (const auto& r : made.runs)
                if (r.tag == fv.tag) last = &r, ++runs;
            QCOMPARE(RowText(valves, i, 0), QString::fromLatin1(fv.tag));
            QCOMPARE(RowText(valves, i, 1), QString::fromLatin1(fv.description));
            // The store keeps UTC and the list shows local time. The expected text goes through
            // the same conversion, so the test holds in any time zone.
            QCOMPARE(RowText(valves, i, 2), QDateTime::fromString(QString::fromStdString(last->startedUtc), Qt::ISODate)
                                                .toLocalTime()
                                                .toString(QStringLiteral("yyyy-MM-dd HH:mm")));
            QCOMPARE(RowText(valves, i, 3), last->verdict == "failed" ? QStringLiteral("failed") : QStringLiteral("passed"));
            QCOMPARE(RowText(valves, i, 4), QString::number(runs));
        }
        // The last runs of the fixture: FV-101 and FV-102 worn past the limit, the others not.
        QCOMPARE(RowText(valves, 0, 3), QStringLiteral("failed"));
        // FV-101's last run comes 29 runs after its service: 0.30 + 29 x 0.025 = 1.025 %, over the
        // limit of 1.0 %. PV-305's comes 11 runs after: 0.30 + 11 x 0.04 = 0.74 %, and the scatter
        // adds at most 0.04 %.
        QCOMPARE(RowText(valves, 3, 3), QStringLiteral("passed"));
        QVERIFY2(pane.statusText().contains(QStringLiteral("Valves: 4, runs: 307, in the history at ")), qPrintable(pane.statusText()));

        // Typing filters by tag or description, in any case.
        struct Case {
            const char* typed;
            QStringList tags;
        } cases[] = {
            {"", {"FV-101", "FV-102", "LV-201", "PV-305"}},
            {"fv-10", {"FV-101", "FV-102"}},
            {"boiler 2", {"FV-102"}},
            {"LEVEL", {"LV-201"}},
            {"nothing like it", {}},
        };
        auto* filter = pane.findChild<QLineEdit*>(QStringLiteral("filterEdit"));
        for (const Case& c : cases) {
            // There is no Settle before the comparison: the filter has to work at once on the
            // valves already listed, without asking the store again.
            filter->setText(QString::fromLatin1(c.typed));
            QCOMPARE(pane.shownTags(), c.tags);
        }
        filter->clear();
    }

    // Compares the list with the store's own answer, row by row, then looks closely at the one
    // service day of LV-201, where two runs share a date and only their times put them in order.
    void aValvesRunsNewestFirstWithLabelVerdictAndOperator() {
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        QVERIFY(pane.ChooseValve(QStringLiteral("LV-201")));
        QVERIFY(Settle(pane));
        std::string error;
        Reader reader(path);
        const auto runs = reader.store.Runs("LV-201", &error);
        QCOMPARE(int(runs.size()), 71);
        auto* tree = pane.findChild<QTreeWidget*>(QStringLiteral("runsTree"));
        QCOMPARE(tree->topLevelItemCount(), 71);
        for (int i = 0; i < 71; ++i) {
            // The store gives the runs oldest first and the tree shows them newest first, so tree
            // row 0 is runs[70] and row 70 is runs[0].
            const auto& r = runs[runs.size() - 1 - i];
            QCOMPARE(tree->topLevelItem(i)->data(0, Qt::UserRole).toString(), QString::fromStdString(r.runId));
            QCOMPARE(RowText(tree, i, 1), HistoryPane::LabelText(r.label));
            QCOMPARE(RowText(tree, i, 2), HistoryPane::VerdictText(r.verdict, r.outcome));
            QCOMPARE(RowText(tree, i, 3), QString::fromStdString(r.operatorName));
            // The last column tells of corrections, and nothing in a fresh copy has been moved or
            // marked invalid.
            QCOMPARE(RowText(tree, i, 4), QString());
        }
        // The day of the service: as found in the morning, as left in the afternoon.
        QCOMPARE(QString::fromStdString(runs[35].label), QStringLiteral("as-found"));
        // Runs 0 to 34 are routine. The service falls on the 36th test day and gives two runs, at
        // 35 and 36, so the numbers after it are one ahead of the test days.
        QCOMPARE(QString::fromStdString(runs[36].label), QStringLiteral("as-left"));
        QCOMPARE(runs[35].startedUtc.substr(0, 10), runs[36].startedUtc.substr(0, 10));
        // Counted from the top, run 35 is in row 35 and run 36 in row 34, so the as-left run
        // stands just above the as-found one. The list shows the label as words, without the
        // store's hyphen.
        QCOMPARE(RowText(tree, 71 - 1 - 35, 1), QStringLiteral("as found"));
        QCOMPARE(RowText(tree, 71 - 1 - 36, 1), QStringLiteral("as left"));
    }

    void theTrendIsTheStoresWithTheEventsMarked() {
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        Reader reader(path);
        const char* figures[] = {"dead_band_pct", "t86_ms", "dead_time_ms", "linearity_pct"};
        for (const char* tag : {"FV-101", "PV-305"}) {
            QVERIFY(pane.ChooseValve(QString::fromLatin1(tag)));
            for (const char* key : figures) {
                // For the first figure, the valve has just been chosen and its answers may still
                // be on their way. The Settle after this waits for both requests, so the trend
                // compared is that of the last choice.
                QVERIFY(pane.ChooseFigure(QString::fromLatin1(key)));
                QVERIFY(Settle(pane));
                std::string error;
                const auto expected =
                    reader.store.Trend(tag, *history::FindFigure(key), std::nullopt, std::nullopt, &error);
                QVERIFY(error.empty());
                const auto& got = pane.trend().points;
                QCOMPARE(got.size(), expected.size());
                int events = 0;
                for (std::size_t i = 0; i < got.size(); ++i) {
                    QCOMPARE(got[i].atUtc, expected[i].atUtc);
                    QCOMPARE(got[i].runId, expected[i].runId);
                    QCOMPARE(got[i].label, expected[i].label);
                    QCOMPARE(got[i].value, expected[i].value);
                    QCOMPARE(got[i].event, expected[i].event);
                    // Adds 1 for a point that carries an event's text and 0 for a plain run.
                    events += !got[i].event.empty();
                }
                // Both valves were serviced twice: FV-101 at its test days 30 and 60 of 90, PV-305
                // at 24 and 48 of 60, counted from 0.
                QCOMPARE(events, 2);
                // What is painted is what was read, under the window's names.
                const history::TrendChart& chart = pane.trendView()->chart();
                QVERIFY(pane.trendView()->message().isEmpty());
                QCOMPARE(chart.points.size(), expected.size());
                // The chart is given the window's name for the figure, not the store's key, so it
                // is compared with FigureName. The unit is the store's own.
                QCOMPARE(QString::fromStdString(chart.figure), HistoryPane::FigureName(key));
                QCOMPARE(QString::fromStdString(chart.unit), QString::fromLatin1(history::FindFigure(key)->unit));
            }
        }
        // Painted on the widget by the history's painter.
        const QImage shot = pane.trendView()->grab().toImage();
        // grab() renders the widget into an image, so the painting code has run by this point with
        // the last trend chosen above.
        QVERIFY(!shot.isNull());
        QVERIFY(shot.pixelColor(shot.width() / 2, shot.height() / 2).isValid());
    }

    // Follows one event along its whole way: entered in the pane, read back from the file by a
    // separate Reader, then found in the pane's trend and in the chart that is painted.
    void anEventAddedIsShownInTheTrend() {
        const QString path = Copy();
        HistoryPane pane;
        // Stands in for the window's operator field. The pane takes the name from here when it
        // files an event, and the test finds it again in byWhom.
        pane.SetOperatorSource([] { return QStringLiteral("Zhao Lei"); });
        QVERIFY(Show(pane, path));
        QVERIFY(pane.ChooseValve(QStringLiteral("FV-102")));
        QVERIFY(Settle(pane));
        QString refusal;
        QVERIFY(pane.AddEvent(QStringLiteral("2026-12-20"), QStringLiteral("repacked"), QStringLiteral("new packing set"),
                              &refusal));
        QVERIFY(Settle(pane));
        QVERIFY2(pane.statusText().contains(QStringLiteral("Event added to FV-102")), qPrintable(pane.statusText()));
        Reader reader(path);
        const auto events = reader.store.Events("FV-102");
        // The fixture has two services of FV-102, at its test days 27 and 54, so the new event is
        // the third. The second falls in January 2026, so the new one is last by day as well as by
        // entry.
        QCOMPARE(int(events.size()), 3);
        QCOMPARE(QString::fromStdString(events.back().onDate), QStringLiteral("2026-12-20"));
        QCOMPARE(QString::fromStdString(events.back().what), QStringLiteral("repacked"));
        QCOMPARE(QString::fromStdString(events.back().byWhom), QStringLiteral("Zhao Lei"));
        QCOMPARE(QString::fromStdString(events.back().note), QStringLiteral("new packing set"));
        bool shown = false;
        // An event's point has just the day as its time, where a run has a full date and time. Its
        // text starts with what was done; more may follow, so only the beginning is compared.
        for (const auto& p : pane.trend().points) shown |= p.atUtc == "2026-12-20" && p.event.find("repacked") == 0;
        QVERIFY(shown);
        bool painted = false;
        for (const auto& p : pane.trendView()->chart().points) painted |= p.atUtc == "2026-12-20" && !p.event.empty();
        QVERIFY(painted);
        // Without an operator the login name is who.
        HistoryPane alone;
        QVERIFY(!alone.Who().isEmpty());
    }

    void aRunMovedAndOneMarkedInvalidWithTheirReasons() {
        const QString path = Copy();
        HistoryPane pane;
        pane.SetOperatorSource([] { return QStringLiteral("Zhao Lei"); });
        QVERIFY(Show(pane, path));
        QVERIFY(pane.ChooseValve(QStringLiteral("FV-101")));
        QVERIFY(Settle(pane));
        const auto& rows = pane.valveRuns().runs;
        // The ids are copied out before anything is corrected, since the pane reads its runs again
        // after each correction and the positions then shift. Runs 10 and 20 both lie before the
        // first service at 30, so they are routine ones.
        const QString moved = QString::fromStdString(rows[10].run.runId);
        const QString invalid = QString::fromStdString(rows[20].run.runId);
        // Taken before the corrections, to be compared with the rows as they are afterwards.
        const QStringList movedRow = StoredRow(path, moved), invalidRow = StoredRow(path, invalid);
        QVERIFY(!movedRow.isEmpty());

        QVERIFY(pane.ChooseRun(moved));
        QString refusal;
        QVERIFY(pane.MoveChosenRun(QStringLiteral("FV-102"), QStringLiteral("tested on boiler 2, tag typed wrong"),
                                   &refusal));
        QVERIFY(Settle(pane));
        // FV-101 is still the chosen valve after the move, so its second run can be chosen without
        // choosing the valve again.
        QVERIFY(pane.ChooseRun(invalid));
        QVERIFY(pane.InvalidateChosenRun(QStringLiteral("air supply was shut during the run"), &refusal));
        QVERIFY(Settle(pane));

        // FV-101: the moved run is gone, the invalid one says why and is counted.
        auto* tree = pane.findChild<QTreeWidget*>(QStringLiteral("runsTree"));
        bool movedListed = false;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QString id = tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
            // Collected over all rows and checked after the loop, because the run's absence is
            // only known once the whole list has been seen.
            movedListed |= id == moved;
            if (id == invalid) QCOMPARE(RowText(tree, i, 4), QStringLiteral("invalid: air supply was shut during the run"));
        }
        QVERIFY(!movedListed);
        auto* valves = pane.findChild<QTreeWidget*>(QStringLiteral("valvesTree"));
        // FV-101 had 92 runs. The moved one no longer counts, which leaves 91, while the invalid
        // one stays in that number and is named beside it.
        QCOMPARE(RowText(valves, 0, 4), QStringLiteral("91 (1 invalid)"));
        // The list keeps the invalid run with its reason, but the trend leaves it out, so a bad
        // run can't bend the curve.
        for (const auto& p : pane.trend().points) QVERIFY(p.runId != invalid.toStdString());
        // FV-102 holds the moved run, with where it came from and why.
        QVERIFY(pane.ChooseValve(QStringLiteral("FV-102")));
        QVERIFY(Settle(pane));
        bool there = false;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->data(0, Qt::UserRole).toString() == moved) {
                there = true;
                QCOMPARE(RowText(tree, i, 4), QStringLiteral("moved from FV-101: tested on boiler 2, tag typed wrong"));
                // The column gives the reason alone. Who made the correction is in the tooltip,
                // with the name from the operator source.
                QVERIFY(tree->topLevelItem(i)->toolTip(4).contains(QStringLiteral("by Zhao Lei")));
            }
        QVERIFY(there);

        // The runs' own rows are as stored; nothing was deleted.
        QCOMPARE(StoredRow(path, moved), movedRow);
        QCOMPARE(StoredRow(path, invalid), invalidRow);
        Reader reader(path);
        std::string error;
        // The same total as in the fixture: a move or an invalid mark is recorded beside the runs
        // and takes none away.
        QCOMPARE(int(reader.store.AllRunIds(&error).size()), 307);
        // The command line sees both corrections.
        const QJsonObject m = HistoryShow(path, moved, dir.filePath(QStringLiteral("data")));
        const QJsonObject v = HistoryShow(path, invalid, dir.filePath(QStringLiteral("data")));
        // The stored row still has the old tag, as compared above, so the new one comes from
        // applying the correction when the run is read.
        QCOMPARE(m.value(QStringLiteral("tag")).toString(), QStringLiteral("FV-102"));
        QCOMPARE(v.value(QStringLiteral("invalid")).toBool(), true);
        const QJsonArray mc = m.value(QStringLiteral("corrections")).toArray();
        const QJsonArray vc = v.value(QStringLiteral("corrections")).toArray();
        QCOMPARE(mc.size(), 1);
        QCOMPARE(vc.size(), 1);
        QCOMPARE(mc[0].toObject().value(QStringLiteral("why")).toString(), QStringLiteral("tested on boiler 2, tag typed wrong"));
        QCOMPARE(mc[0].toObject().value(QStringLiteral("who")).toString(), QStringLiteral("Zhao Lei"));
        QCOMPARE(vc[0].toObject().value(QStringLiteral("why")).toString(), QStringLiteral("air supply was shut during the run"));
    }

    void anEntryThatCannotBeMadeIsRefusedAndNothingAsked() {
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        QVERIFY(pane.ChooseValve(QStringLiteral("PV-305")));
        QVERIFY(Settle(pane));
        // The entries that move or invalidate need a chosen run. With one chosen, a refusal below
        // can only come from what was entered.
        QVERIFY(pane.ChooseRun(QString::fromStdString(pane.valveRuns().runs.front().run.runId)));
        struct Case {
            const char* name;
            std::function<bool(QString*)> entry;
            const char* says;
        } cases[] = {
            {"move without a reason", [&](QString* r) { return pane.MoveChosenRun("FV-101", "", r); }, "Say why"},
            {"move with a blank reason", [&](QString* r) { return pane.MoveChosenRun("FV-101", "   ", r); }, "Say why"},
            {"move to no valve", [&](QString* r) { return pane.MoveChosenRun("", "wrong valve", r); }, "Give the tag"},
            {"move to its own valve", [&](QString* r) { return pane.MoveChosenRun("PV-305", "why not", r); }, "already"},
            {"invalid without a reason", [&](QString* r) { return pane.InvalidateChosenRun("", r); }, "Say why"},
            {"invalid with a blank reason", [&](QString* r) { return pane.InvalidateChosenRun("\t ", r); }, "Say why"},
            {"an event on no day", [&](QString* r) { return pane.AddEvent("2026-02-30", "repacked", "", r); }, "is not a day"},
            {"an event of nothing", [&](QString* r) { return pane.AddEvent("2026-02-03", " ", "", r); }, "Say what"},
        };
        Reader reader(path);
        std::string error;
        // Counted before the attempts, and again after them through the same Reader, to show that
        // the refused entries left nothing in the file.
        const std::size_t corrections = reader.store.Corrections("", &error).size();
        const std::size_t events = reader.store.Events("PV-305").size();
        for (const Case& c : cases) {
            QString refusal;
            // An entry is judged before any job is started: it returns false with the reason in
            // `refusal`, and the pane has nothing pending right after. The day 2026-02-30 is
            // written correctly but isn't in the calendar, so checking the form alone wouldn't
            // catch it.
            QVERIFY2(!c.entry(&refusal), c.name);
            QVERIFY2(refusal.contains(QString::fromLatin1(c.says)), qPrintable(QString::fromLatin1(c.name) + ": " + refusal));
            QCOMPARE(pane.Pending(), 0);
        }
        QCOMPARE(reader.store.Corrections("", &error).size(), corrections);
        QCOMPARE(reader.store.Events("PV-305").size(), events);

        // The dialog keeps what was typed and says why until it can be done.
        pane.findChild<QPushButton*>(QStringLiteral("invalidateButton"))->click();
        // click() has returned with the dialog still open, so the test can fill it in and press
        // its buttons from the same function.
        QDialog* d = pane.dialog();
        QVERIFY(d);
        auto* reason = d->findChild<QLineEdit*>(QStringLiteral("reasonEdit"));
        auto* said = d->findChild<QLabel*>(QStringLiteral("refusalLabel"));
        // The first press comes with no reason typed. The dialog has to stay up and show the
        // refusal, and again nothing may be asked of the store.
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(d->isVisible());
        QVERIFY(said->isVisible());
        QVERIFY(said->text().contains(QStringLiteral("Say why")));
        QCOMPARE(pane.Pending(), 0);
        reason->setText(QStringLiteral("sensor unplugged"));
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(Settle(pane));
        // Once the entry is accepted the dialog may be gone or just hidden, and either will do.
        QVERIFY(!pane.dialog() || !pane.dialog()->isVisible());
        // Exactly one more: the refused press filed nothing, and the accepted one filed a single
        // correction.
        QCOMPARE(reader.store.Corrections("", &error).size(), corrections + 1);
    }

    // The window shows its words in Chinese while the file keeps the fixed English ones, so a
    // history reads the same whatever language it was written under. The test checks both sides
    // for a figure, a label and an event.
    void aChineseWindowKeepsWhatItStoresInItsOwnWords() {
        QCOMPARE(diagnostics::InstallTranslators({QStringLiteral("zh_CN")}), QStringLiteral("zh_CN"));
        // A failed check returns from the test early. The destructor still brings English back,
        // which the later tests need for the texts they compare. Declared before the pane, it runs
        // after the pane is destroyed.
        struct English {
            ~English() { diagnostics::InstallTranslators({QStringLiteral("en")}); }
        } english;
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        QVERIFY(pane.ChooseValve(QStringLiteral("FV-101")));
        QVERIFY(Settle(pane));
        auto* figures = pane.findChild<QComboBox*>(QStringLiteral("figureCombo"));
        QCOMPARE(figures->currentText(), QStringLiteral("死区（搜索）"));
        QCOMPARE(pane.chosenFigure(), QStringLiteral("dead_band_pct"));
        auto* tree = pane.findChild<QTreeWidget*>(QStringLiteral("runsTree"));
        const auto& runs = pane.valveRuns().runs;
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (runs[i].run.label == "as-found") {
                // Turns the store's position into the tree's row, newest first: the first as-found
                // run of FV-101 is run 30 of 92, so it is in row 92 - 1 - 30 = 61.
                QCOMPARE(RowText(tree, int(runs.size() - 1 - i), 1), QStringLiteral("检修前"));
                break;
            }
        // The kind chosen by its Chinese name is kept by its own words.
        pane.findChild<QPushButton*>(QStringLiteral("addEventButton"))->click();
        QDialog* d = pane.dialog();
        QVERIFY(d);
        d->findChild<QLineEdit*>(QStringLiteral("dayEdit"))->setText(QStringLiteral("2026-12-24"));
        auto* kind = d->findChild<QComboBox*>(QStringLiteral("kindCombo"));
        // Chosen by the item's data, the word that gets stored, and not by the text shown, which
        // changes with the language.
        kind->setCurrentIndex(kind->findData(QStringLiteral("repacked")));
        QCOMPARE(kind->currentText(), QStringLiteral("更换填料"));
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(Settle(pane));
        Reader reader(path);
        const auto events = reader.store.Events("FV-101");
        QCOMPARE(QString::fromStdString(events.back().what), QStringLiteral("repacked"));
        QCOMPARE(QString::fromStdString(events.back().onDate), QStringLiteral("2026-12-24"));
        // Shown in the window's language on the chart.
        bool shown = false;
        for (const auto& p : pane.trendView()->chart().points)
            shown |= p.atUtc == "2026-12-24" && QString::fromStdString(p.event).startsWith(QStringLiteral("更换填料"));
        QVERIFY(shown);
    }

    // An address that gives no history leaves an empty list and a reason in the status text. The
    // three cases are a file that isn't there, a file that isn't a database and an address that
    // isn't a file.
    void aMissingOrForeignHistoryIsSaid() {
        QFile foreign(dir.filePath(QStringLiteral("notes.sqlite")));
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("these are my notes, not a history\n");
        foreign.close();
        struct Case {
            QString path;
            QString says;
        } cases[] = {
            {dir.filePath(QStringLiteral("none/history.sqlite")),
             QStringLiteral("No history yet at %1: runs are filed here when they have a tag.")
                 .arg(dir.filePath(QStringLiteral("none/history.sqlite")))},
            {foreign.fileName(), QStringLiteral("is not a valve history")},
            {QStringLiteral("postgresql://plant/history"), QStringLiteral("cannot be read")},
        };
        for (const Case& c : cases) {
            HistoryPane pane;
            // A new pane for each case, so no text or list from the case before can pass for this
            // one's.
            QVERIFY(Show(pane, c.path));
            QVERIFY2(pane.statusText().contains(c.says), qPrintable(pane.statusText()));
            QCOMPARE(pane.shownTags(), QStringList());
        }
        // Nothing was made where the history is missing.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none"))));
    }

    void whileLoadingThePaneSaysSoAndKeepsWhatItShows() {
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        pane.Refresh();
        // No event loop runs between Refresh and the checks that follow, so no answer can be taken
        // in before them, however fast the job is. Don't put a wait in here, or the loading state
        // would be over before it is seen.
        QVERIFY(pane.Pending() > 0);
        QVERIFY2(pane.statusText().startsWith(QStringLiteral("Loading the history")), qPrintable(pane.statusText()));
        QCOMPARE(pane.shownTags().size(), 4);
        // Chosen while the refresh is still out: its answer must not put the choice back to what
        // it was before.
        QVERIFY(pane.ChooseValve(QStringLiteral("FV-102")));
        QVERIFY(Settle(pane));
        QCOMPARE(pane.chosenTag(), QStringLiteral("FV-102"));
        QVERIFY(!pane.statusText().startsWith(QStringLiteral("Loading")));
    }

    void aRunFiledElsewhereIsShownAtTheNextRefresh() {
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        QVERIFY(pane.ChooseValve(QStringLiteral("FV-101")));
        QVERIFY(Settle(pane));
        // Kept as a number, since the refresh changes the tree itself.
        const int before = pane.findChild<QTreeWidget*>(QStringLiteral("runsTree"))->topLevelItemCount();
        {
            // Filed by another program while the tab is open.
            history::HistoryStore store;
            std::string error;
            QVERIFY2(store.Open(path.toStdString(), &error, ""), error.c_str());
            // The fixture numbers its runs from 1 to 307, so 9001 and 9002 keep clear of the ids
            // already in the file.
            history::RunRecord r = history::testing::SyntheticRun("FV-101", 9001, 0);
            // Later than the fixture's last run of FV-101, in November 2026, so the new run has to
            // come first in the list and give the valve its new last date.
            r.startedUtc = "2026-12-30T10:00:00Z";
            r.verdict = "failed";
            QVERIFY(store.SaveRun(r, "2026-12-30T10:05:00Z", &error) == history::HistoryStore::Saved::Stored);
            // A run under a tag that was never added as a valve. The refreshed list must show that
            // valve as a fifth one.
            r = history::testing::SyntheticRun("TV-900", 9002, 0);
            QVERIFY(store.SaveRun(r, "2026-12-30T10:05:00Z", &error) == history::HistoryStore::Saved::Stored);
        }
        pane.Refresh();
        QVERIFY(Settle(pane));
        QCOMPARE(pane.shownTags().size(), 5);
        QVERIFY(pane.shownTags().contains(QStringLiteral("TV-900")));
        // The refresh keeps the chosen valve although the list of valves has grown.
        QCOMPARE(pane.chosenTag(), QStringLiteral("FV-101"));
        auto* tree = pane.findChild<QTreeWidget*>(QStringLiteral("runsTree"));
        // One more and not two: the other new run belongs to TV-900.
        QCOMPARE(tree->topLevelItemCount(), before + 1);
        QCOMPARE(tree->topLevelItem(0)->data(0, Qt::UserRole).toString(),
                 QString::fromStdString(history::testing::RunIdFor(9001)));
        auto* valves = pane.findChild<QTreeWidget*>(QStringLiteral("valvesTree"));
        QCOMPARE(RowText(valves, 0, 2), QDateTime::fromString(QStringLiteral("2026-12-30T10:00:00Z"), Qt::ISODate)
                                            .toLocalTime()
                                            .toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }

    void openAndCompareNameTheChosenRun() {
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        QVERIFY(pane.ChooseValve(QStringLiteral("FV-101")));
        QVERIFY(Settle(pane));
        auto* open = pane.findChild<QPushButton*>(QStringLiteral("openButton"));
        auto* compare = pane.findChild<QPushButton*>(QStringLiteral("compareButton"));
        // No run is chosen yet, so there is nothing to open or compare.
        QVERIFY(!open->isEnabled());
        const QString id = QString::fromStdString(pane.valveRuns().runs[5].run.runId);
        QVERIFY(pane.ChooseRun(id));
        // Nothing takes the run yet: the buttons say so by being off.
        QVERIFY(!open->isEnabled());
        QVERIFY(!compare->isEnabled());
        // The spies connect to both signals and so are the receivers that the buttons were waiting
        // for. The buttons may follow a little later, through the event loop, which is why the
        // next line keeps trying.
        QSignalSpy opened(&pane, &HistoryPane::openRun), compared(&pane, &HistoryPane::compareWithRun);
        QTRY_VERIFY(open->isEnabled() && compare->isEnabled());
        open->click();
        compare->click();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(compared.size(), 1);
        // The signal carries the run's id, so a receiver can find the run without asking the pane
        // what is chosen.
        QCOMPARE(opened[0][0].toString(), id);
        QCOMPARE(compared[0][0].toString(), id);
    }

    void theWindowsThreadNeverOpensTheDatabase() {
        // Run last but one: every pane above has been through its jobs.
        const QString path = Copy();
        HistoryPane pane;
        QVERIFY(Show(pane, path));
        QVERIFY(pane.ChooseValve(QStringLiteral("FV-101")));
        QVERIFY(Settle(pane));
        QString refusal;
        QVERIFY(pane.AddEvent(QStringLiteral("2026-11-11"), QStringLiteral("repacked"), {}, &refusal));
        QVERIFY(Settle(pane));
        // Taken after both reading and writing, so the jobs of either kind are covered. The list
        // of open connections compared at the end is that of the whole program, so one left behind
        // by an earlier test would show there too.
        const auto threads = pane.ConnectionThreads();
        QVERIFY(threads.size() >= 4);
        for (QThread* t : threads) QVERIFY(t != QThread::currentThread());
        // Each job closed what it opened.
        QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
    }

    void theWindowHasTheTabOnItsHistory() {
        const QString path = Copy();
        // Set before the window is made, so that the window takes its history's address from it.
        qputenv("VALVE_HISTORY_DB", path.toLocal8Bit());
        diagnostics::DiagnosticsWindow w;
        QCOMPARE(QString::fromStdString(w.HistoryAddress()), path);
        // No longer needed: the pane is checked below to have the address already.
        qunsetenv("VALVE_HISTORY_DB");
        HistoryPane* pane = w.historyPane();
        QVERIFY(pane);
        QCOMPARE(QString::fromStdString(pane->Address()), path);
        QTabWidget* tabs = w.ui()->tabs;
        QCOMPARE(tabs->tabText(tabs->indexOf(pane)), QStringLiteral("History"));
        w.resize(1024, 768);
        w.show();
        QCOMPARE(pane->shownTags(), QStringList());
        // Bringing the tab to the front shows the pane. The list was still empty just before, and
        // Settle waits for the answers that fill it.
        tabs->setCurrentWidget(pane);
        QVERIFY(Settle(*pane));
        QCOMPARE(pane->shownTags().size(), 4);
        // The window with the tab still fits a 1024x768 screen, a panel and a frame.
        const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
        // The minimum set on the window and the one its layout asks for can differ, so the larger
        // is taken in each direction. The height may be at most 768 - 60 = 708, which leaves 60
        // pixels for the panel and the frame.
        QVERIFY2(least.width() <= 1024 && least.height() <= 768 - 60,
                 qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
    }
};

// The application object has to exist before any widget and outlive them all. The test object is
// made after it and so is destroyed first, which also removes the temporary directory. qExec gives
// the number of failed tests, so the exit code is 0 only when all passed.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    HistoryPaneTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "HistoryPaneTest.moc"
