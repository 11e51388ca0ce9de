// Runs made in the window filed in the history (offscreen, the simulator on
// a pseudo-terminal): listed by positioner-history with the summary as its
// file holds it, the operator and the note; a Chinese window files an
// as-found run as as-found; a history that refuses stops the run before the
// first write; a history held busy by another program leaves the window
// running and the run is filed once it is free (closing waits for it); the
// tag field completes from the history's valves.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "ComboKeys.h"
#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"
#include "HistoryStore.h"
#include "ProgramRun.h"
#include "Languages.h"
#include "SimulatorProcess.h"
#include "SummaryJson.h"
#include "WindowFiling.h"
#include "ui_DiagnosticsWindow.h"

using diagnostics::DiagnosticsWindow;
using diagnostics::WindowFiling;

namespace {

constexpr diagnostics::Micros kListenUs = 300000;

QString ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// positioner-history in this test's environment (its own data folder, no
// history named from outside); its standard output, the test failing when
// it does not exit 0.
QByteArray History(const QStringList& args) {
    const testsupport::ProgramRun run = testsupport::RunProgram(QStringLiteral(POSITIONER_HISTORY_PATH), args);
    if (!run.Ok()) {
        QTest::qFail(qPrintable(QStringLiteral("positioner-history %1: %2 %3")
                                    .arg(args.join(' '), run.failure, QString::fromLocal8Bit(run.err))),
                     __FILE__, __LINE__);
        return {};
    }
    return run.out;
}

// A history made at `path` with `valves` (tag, description) in it.
void MakeHistory(const std::string& path, const std::vector<std::pair<std::string, std::string>>& valves = {}) {
    history::HistoryStore store;
    std::string error;
    QVERIFY2(store.Open(path, &error, "made"), error.c_str());
    for (const auto& [tag, description] : valves) {
        history::Valve v;
        v.tag = tag;
        v.description = description;
        QVERIFY2(store.AddValve(v, "2026-12-01T08:00:00Z", &error), error.c_str());
    }
}

// The run as the history holds it.
history::RunRecord StoredRun(const std::string& path, const std::string& runId) {
    history::HistoryStore store;
    std::string error;
    if (!store.Open(path, &error, "", history::HistoryStore::Migrations(), history::HistoryStore::Access::Read)) {
        QTest::qFail(error.c_str(), __FILE__, __LINE__);
        return {};
    }
    const std::optional<history::RunRecord> r = store.ReadRun(runId, true, &error);
    if (!r) QTest::qFail(qPrintable(QString::fromStdString(runId + ": " + error)), __FILE__, __LINE__);
    return r ? *r : history::RunRecord{};
}

// The run id of summary.json's text.
std::string RunIdOf(const QString& summaryJson) {
    return QJsonDocument::fromJson(summaryJson.toUtf8()).object().value("run_id").toString().toStdString();
}

// Two steps of 5 % from 50 % on the Tests panel, chosen by the combos' keys
// (the same in every language).
void SetUpShortTest(Ui::DiagnosticsWindow* ui, const QString& tag, const QString& kindKey) {
    diagnostics::SelectKey(ui->sequenceCombo, QStringLiteral("custom"));
    ui->stepsEdit->setText(QStringLiteral("+5,-5"));
    ui->pointsEdit->clear();
    ui->startSpin->setValue(50.0);
    ui->settleSpin->setValue(300);
    ui->holdSpin->setValue(5000);
    ui->deadBandCheck->setChecked(false);
    ui->rampCheck->setChecked(false);
    ui->limitsEdit->clear();
    ui->tagEdit->setText(tag);
    diagnostics::SelectKey(ui->kindCombo, kindKey);
    QCOMPARE(diagnostics::KeyOf(ui->kindCombo), kindKey);
}

void Connect(DiagnosticsWindow& w, SimulatorProcess& sim) {
    w.SetListenTime(kListenUs);
    w.show();
    const diagnostics::StartOptions o = diagnostics::ParseStartOptions({"--device", sim.PtyPath().toStdString()});
    QVERIFY2(o.action == diagnostics::StartOptions::Action::Run, o.text.c_str());
    w.ConnectTo(diagnostics::ConnectionFor(o));
    QTRY_VERIFY_WITH_TIMEOUT(w.ui()->moveButton->isEnabled(), 10000);
}

// F5, Enter on the question before the first move, and the test's end.
void RunToTheEnd(DiagnosticsWindow& w) {
    QTest::keyClick(&w, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(w.confirmDialog() && w.confirmDialog()->isVisible(), 10000);
    QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(w.testRunning(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.testRunning(), 60000);
}

// The last line of a label: what filing came to.
QString LastLine(const QLabel* l) { return l->text().split('\n').last(); }

}  // namespace

class WindowFilingTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QSettings().clear();
        diagnostics::InstallTranslators({QStringLiteral("en")});
        QVERIFY(dir_.isValid());
        db_ = (dir_.path() + "/h" + QString::number(++n_) + ".sqlite").toStdString();
    }

    void aRunMadeInTheWindowIsFiledAndListedByTheHistoryProgram() {
        auto sim = StartSim();
        DiagnosticsWindow w;
        w.UseHistory(db_);
        // As `--tag FV-101 --label as-left --operator "Li Wei"` preselects.
        const diagnostics::StartOptions o = diagnostics::ParseStartOptions(
            {"--tag", "FV-101", "--label", "as-left", "--operator", "Li Wei"});
        QVERIFY2(o.action == diagnostics::StartOptions::Action::Run, o.text.c_str());
        w.PreselectRun(QString::fromStdString(o.tag), QString::fromStdString(o.label),
                       QString::fromStdString(o.operatorName));
        auto* ui = w.ui();
        SetUpShortTest(ui, ui->tagEdit->text(), diagnostics::KeyOf(ui->kindCombo));
        QCOMPARE(ui->tagEdit->text(), QStringLiteral("FV-101"));
        QCOMPARE(diagnostics::KeyOf(ui->kindCombo), QStringLiteral("as left"));
        QCOMPARE(ui->operatorEdit->text(), QStringLiteral("Li Wei"));
        ui->noteEdit->setText(QStringLiteral("after repacking, 填料"));
        Connect(w, *sim);
        // No history yet: made when the run is filed.
        QVERIFY(!QFile::exists(QString::fromStdString(db_)));
        RunToTheEnd(w);

        const QString summaryJson = ReadText(w.runFolder() + "/summary.json");
        const std::string runId = RunIdOf(summaryJson);
        QVERIFY(!runId.empty());
        const QString said = QStringLiteral("Run %1 of FV-101 filed in the history (%2).")
                                 .arg(QString::fromStdString(runId.substr(0, 8)), QString::fromStdString(db_));
        QTRY_COMPARE_WITH_TIMEOUT(LastLine(ui->runStatusLabel), said, 30000);
        QCOMPARE(w.statusBar()->currentMessage(), said);
        // The operator stays for the next run and the next start; the note
        // was this run's.
        QVERIFY(ui->noteEdit->text().isEmpty());
        QCOMPARE(QSettings().value("test/operator").toString(), QStringLiteral("Li Wei"));

        // Listed by positioner-history, as the command line's runs are.
        const QString dbArg = QString::fromStdString(db_);
        const QJsonArray runs =
            QJsonDocument::fromJson(History({"--db", dbArg, "--json", "runs", "FV-101"})).array();
        QCOMPARE(runs.size(), 1);
        const QJsonObject row = runs[0].toObject();
        QCOMPARE(row.value("run_id").toString().toStdString(), runId);
        QCOMPARE(row.value("label").toString(), QStringLiteral("as-left"));
        QCOMPARE(row.value("operator").toString(), QStringLiteral("Li Wei"));
        QCOMPARE(QString::fromStdString(StoredRun(db_, runId).note), QStringLiteral("after repacking, 填料"));
        QCOMPARE(row.value("outcome").toString(), QStringLiteral("completed"));
        QCOMPARE(row.value("steps").toInt(), 2);
        QVERIFY(History({"--db", dbArg, "runs", "FV-101"}).contains(QByteArray::fromStdString(runId)));

        // Its summary is the run's summary.json, byte for byte, with the
        // operator and the note; its samples are samples.csv's.
        const history::RunRecord r = StoredRun(db_, runId);
        QCOMPARE(QString::fromStdString(r.summaryJson), summaryJson);
        QCOMPARE(r.source, std::string(diagnostics::kFilingSource));
        QCOMPARE(r.label, std::string("as-left"));
        QCOMPARE(r.operatorName, std::string("Li Wei"));
        const QJsonObject summary = QJsonDocument::fromJson(summaryJson.toUtf8()).object();
        QCOMPARE(summary.value("operator").toString(), QStringLiteral("Li Wei"));
        QCOMPARE(summary.value("note").toString(), QStringLiteral("after repacking, 填料"));
        QCOMPARE(summary.value("tag").toString(), QStringLiteral("FV-101"));
        QCOMPARE(summary.value("label").toString(), QStringLiteral("as_left"));
        QCOMPARE(QString::fromStdString(r.samplesCsv), ReadText(w.runFolder() + "/samples.csv"));

        // After filing the tag field offers the new valve.
        QTRY_COMPARE_WITH_TIMEOUT(w.filing().KnownTags(), QStringList{"FV-101"}, 10000);
    }

    // A run stopped by Esc or cut by a lost line is filed as it ended, as
    // the command line files it.
    void aRunStoppedOrCutIsFiledAsItEnded_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("stopped") << "esc" << "interrupted";
        QTest::newRow("line lost") << "kill" << "line_failed";
    }

    void aRunStoppedOrCutIsFiledAsItEnded() {
        QFETCH(QString, end);
        QFETCH(QString, outcome);
        auto sim = std::make_unique<SimulatorProcess>(QStringLiteral(POSITIONER_SIM_PATH));
        sim->Start({"--position", "500", "--rate", "5"});
        DiagnosticsWindow w;
        w.UseHistory(db_);
        auto* ui = w.ui();
        SetUpShortTest(ui, "FV-107", "as found");
        ui->stepsEdit->setText(QStringLiteral("+10,-10"));
        ui->holdSpin->setValue(20000);
        Connect(w, *sim);
        QTest::keyClick(&w, Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(w.confirmDialog() && w.confirmDialog()->isVisible(), 10000);
        QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(ui->runStatusLabel->text().startsWith("Step 1 of 2"), 10000);
        if (end == "esc") {
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QTest::keyClick(&w, Qt::Key_Escape);
        } else {
            sim->Kill();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w.testRunning(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(LastLine(ui->runStatusLabel).contains(" filed in the history ("), 30000);
        const QString summaryJson = ReadText(w.runFolder() + "/summary.json");
        const history::RunRecord r = StoredRun(db_, RunIdOf(summaryJson));
        QCOMPARE(QString::fromStdString(r.outcome), outcome);
        QCOMPARE(r.label, std::string("as-found"));
        QCOMPARE(QString::fromStdString(r.summaryJson), summaryJson);
    }

    void aRunFiledTwiceIsAlreadyInTheHistory() {
        // The run a window files again (its files kept and filed once more):
        // said to be there already, nothing changed.
        auto sim = StartSim();
        DiagnosticsWindow w;
        w.UseHistory(db_);
        SetUpShortTest(w.ui(), "FV-102", "routine");
        Connect(w, *sim);
        RunToTheEnd(w);
        QTRY_VERIFY_WITH_TIMEOUT(LastLine(w.ui()->runStatusLabel).contains("filed in the history"), 30000);
        diagnostics::TestEnd again;
        again.folder = w.runFolder().toStdString();
        const QString summaryJson = ReadText(w.runFolder() + "/summary.json");
        again.summaryText = summaryJson.toStdString();
        std::string why;
        QVERIFY2(steptest::ReadSummaryJson(again.summaryText, &again.summary, &why), why.c_str());
        QString said;
        w.filing().File(again, [&said](const QString& s) { said = s; });
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 30000);
        QCOMPARE(said, QStringLiteral("Run %1 of FV-102 is already in the history (%2).")
                           .arg(QString::fromStdString(again.summary.runId.substr(0, 8)), QString::fromStdString(db_)));
        QCOMPARE(QJsonDocument::fromJson(History({"--db", QString::fromStdString(db_), "--json", "runs", "FV-102"}))
                     .array()
                     .size(),
                 1);
    }

    void aChineseWindowFilesAnAsFoundRunAsAsFound() {
        QCOMPARE(diagnostics::InstallTranslators({QStringLiteral("zh_CN")}), QStringLiteral("zh_CN"));
        auto sim = StartSim();
        DiagnosticsWindow w;
        w.UseHistory(db_);
        auto* ui = w.ui();
        SetUpShortTest(ui, "FV-103", "as found");
        // The item shows the Chinese words; the run takes its key.
        QVERIFY2(ui->kindCombo->currentText() != QLatin1String("as found"), qPrintable(ui->kindCombo->currentText()));
        ui->operatorEdit->setText(QStringLiteral("王工"));
        Connect(w, *sim);
        RunToTheEnd(w);
        const QString summaryJson = ReadText(w.runFolder() + "/summary.json");
        const std::string runId = RunIdOf(summaryJson);
        diagnostics::FilingOutcome stored;
        stored.kind = diagnostics::FilingOutcome::Kind::Stored;
        const QString said = WindowFiling::Said(stored, runId, "FV-103", QString::fromStdString(db_), w.runFolder());
        QVERIFY2(!said.startsWith("Run "), qPrintable(said));  // in the window's language
        QTRY_COMPARE_WITH_TIMEOUT(LastLine(ui->runStatusLabel), said, 30000);

        const QJsonObject summary = QJsonDocument::fromJson(summaryJson.toUtf8()).object();
        QCOMPARE(summary.value("label").toString(), QStringLiteral("as_found"));
        QCOMPARE(summary.value("operator").toString(), QStringLiteral("王工"));
        const QJsonArray runs =
            QJsonDocument::fromJson(History({"--db", QString::fromStdString(db_), "--json", "runs", "FV-103"})).array();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].toObject().value("label").toString(), QStringLiteral("as-found"));
        QCOMPARE(StoredRun(db_, runId).label, std::string("as-found"));
    }

    void aRefusingHistoryStopsTheRunBeforeTheFirstWrite_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("foreign file") << "foreign" << "";
        QTest::newRow("empty file") << "empty" << "";
        QTest::newRow("link") << "link" << "link";
        QTest::newRow("address") << "address" << "mysql://";
        QTest::newRow("read-only folder") << "unwritable" << "cannot be written";
    }

    void aRefusingHistoryStopsTheRunBeforeTheFirstWrite() {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        std::string address = db_;
        const QString path = QString::fromStdString(db_);
        if (kind == "foreign") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a history at all, a note of the site's\n");
        } else if (kind == "empty") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == "link") {
            const std::string real = db_ + ".real";
            MakeHistory(real);
            QVERIFY(::symlink(real.c_str(), db_.c_str()) == 0);
        } else if (kind == "address") {
            address = "mysql://history.example/valves";
        } else if (kind == "unwritable") {
            if (::geteuid() == 0) QSKIP("root writes in any folder");
            const QString folder = dir_.path() + "/locked" + QString::number(n_);
            QVERIFY(QDir().mkpath(folder));
            address = (folder + "/h.sqlite").toStdString();
            MakeHistory(address);
            QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0500) == 0);
        }
        const QStringList runsBefore = QDir(RunsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

        auto sim = StartSim();
        DiagnosticsWindow w;
        w.UseHistory(address);
        auto* ui = w.ui();
        SetUpShortTest(ui, "FV-104", "routine");
        Connect(w, *sim);
        QTest::keyClick(&w, Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(ui->runStatusLabel->text().startsWith(
                                     "The test cannot start: its run could not be filed in the history ("),
                                 10000);
        QVERIFY2(ui->runStatusLabel->text().contains(said), qPrintable(ui->runStatusLabel->text()));
        QVERIFY(w.filing().Idle());
        // Nothing asked, nothing written, nothing kept.
        QVERIFY(!w.confirmDialog());
        QVERIFY(!w.testRunning());
        QCOMPARE(w.writesAsked(), quint64(0));
        QCOMPARE(QDir(RunsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), runsBefore);
        QVERIFY(ui->runProgress->value() <= ui->runProgress->minimum());  // no progress shown
        if (kind == "unwritable")
            QVERIFY(::chmod(QFileInfo(QString::fromStdString(address)).path().toLocal8Bit().constData(), 0700) == 0);
        // The same history untouched: the foreign file as it was.
        if (kind == "foreign")
            QCOMPARE(ReadText(path), QStringLiteral("not a history at all, a note of the site's\n"));
    }

    void aBusyHistoryLeavesTheWindowRunningAndClosingWaitsForTheFiling() {
        MakeHistory(db_);
        auto sim = StartSim();
        auto w = std::make_unique<DiagnosticsWindow>();
        w->UseHistory(db_);
        auto* ui = w->ui();
        SetUpShortTest(ui, "FV-105", "routine");
        Connect(*w, *sim);

        // Another program holds a write transaction on the history for as
        // long as this test says.
        history::HistoryStore other;
        std::string error;
        QVERIFY2(other.Open(db_, &error, "other"), error.c_str());
        QVERIFY2(other.Begin(&error), error.c_str());

        RunToTheEnd(*w);
        QCOMPARE(w->filing().Filing(), 1);
        QVERIFY(LastLine(ui->runStatusLabel).startsWith("Filing the run in the history ("));
        // The window's event loop goes on: its own timers fire and it
        // repaints the live chart, while the filing waits for the history.
        const quint64 refreshes = w->refreshes();
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(10);
        QElapsedTimer held;
        held.start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20 && w->refreshes() > refreshes + 5 && held.elapsed() >= 1500, 30000);
        QCOMPARE(w->filing().Filing(), 1);
        QVERIFY(LastLine(ui->runStatusLabel).startsWith("Filing the run in the history ("));

        // Closing now waits for the filing, and says so.
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("Closing: the run is being filed in the history first..."));

        QVERIFY2(other.Commit(&error), error.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 30000);
        QCOMPARE(w->filing().Filing(), 0);
        QVERIFY(LastLine(ui->runStatusLabel).contains("filed in the history"));
        const std::string runId = RunIdOf(ReadText(w->runFolder() + "/summary.json"));
        other.Close();
        QCOMPARE(StoredRun(db_, runId).runId, runId);
    }

    void aServerThatCannotBeReachedWarnsAndTheRunIsOwed() {
        // A PostgreSQL server whose socket folder holds no server: the check
        // says so before anything moves, the run goes ahead and ends owed.
        const std::string address = "host=" + (dir_.path() + "/no-server").toStdString() + " dbname=valves user=valve";
        auto sim = StartSim();
        DiagnosticsWindow w;
        w.UseHistory(address);
        auto* ui = w.ui();
        SetUpShortTest(ui, "FV-107", "routine");
        Connect(w, *sim);
        QTest::keyClick(&w, Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(w.confirmDialog() && w.confirmDialog()->isVisible(), 30000);
        QVERIFY2(ui->runStatusLabel->text().contains("cannot be reached") &&
                     ui->runStatusLabel->text().contains("The test goes ahead"),
                 qPrintable(ui->runStatusLabel->text()));
        QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(w.testRunning(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.testRunning(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!LastLine(ui->runStatusLabel).startsWith("Filing"), 30000);
        const QString last = LastLine(ui->runStatusLabel);
        QVERIFY2(last.contains("owed to that history: file it later with positioner-history sync"), qPrintable(last));
        QVERIFY(QFile::exists(w.runFolder() + "/owed-to-history"));
        QVERIFY(QFile::exists(w.runFolder() + "/summary.json"));
    }

    void aRunThatCannotBeFiledSaysWhyAndWhereItsFilesAre() {
        // The history taken away and a file of another kind put in its place
        // between the check and the end of the run.
        MakeHistory(db_);
        auto sim = StartSim();
        DiagnosticsWindow w;
        w.UseHistory(db_);
        auto* ui = w.ui();
        SetUpShortTest(ui, "FV-106", "routine");
        Connect(w, *sim);
        QTest::keyClick(&w, Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(w.confirmDialog() && w.confirmDialog()->isVisible(), 10000);
        for (const char* end : {"", "-wal", "-shm"}) QFile::remove(QString::fromStdString(db_ + end));
        {
            QFile f(QString::fromStdString(db_));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a history\n");
        }
        QTest::keyClick(w.confirmDialog(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(w.testRunning(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.testRunning(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!LastLine(ui->runStatusLabel).startsWith("Filing"), 30000);
        const QString last = LastLine(ui->runStatusLabel);
        // Owed to that history: marked in its folder for positioner-history sync.
        QVERIFY2(last.contains("could not be filed in the history (" + QString::fromStdString(db_) + "): ") &&
                     last.contains("Its files are kept in " + w.runFolder() +
                                   ", owed to that history: file it later with positioner-history sync"),
                 qPrintable(last));
        QVERIFY(QFile::exists(w.runFolder() + "/owed-to-history"));
        QVERIFY(QFile::exists(w.runFolder() + "/summary.json"));
        QCOMPARE(w.statusBar()->currentMessage(), last);
    }

    void theTagFieldCompletesFromTheHistorysValves() {
        // No history: nothing to complete, and nothing said.
        {
            DiagnosticsWindow w;
            w.UseHistory(db_);
            QSignalSpy known(&w.filing(), &WindowFiling::valvesKnown);
            QVERIFY(known.wait(10000));
            QVERIFY(w.filing().KnownTags().isEmpty());
            QCOMPARE(w.ui()->runStatusLabel->text(), QStringLiteral("No test yet."));
            QVERIFY(w.statusBar()->currentMessage().isEmpty());
            QVERIFY(!QFile::exists(QString::fromStdString(db_)));
        }
        MakeHistory(db_, {{"FV-101", "feed water"}, {"FV-120", ""}, {"PV-7", "steam header"}});
        DiagnosticsWindow w;
        w.UseHistory(db_);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE_WITH_TIMEOUT(w.filing().KnownTags(), (QStringList{"FV-101", "FV-120", "PV-7"}), 10000);
        QLineEdit* tag = w.ui()->tagEdit;
        QCOMPARE(tag->completer(), w.filing().Completer());
        tag->clear();
        tag->setFocus();
        QTest::keyClicks(tag, "fv");
        QCompleter* c = tag->completer();
        QTRY_VERIFY(c->popup()->isVisible());
        QStringList shown;
        for (int i = 0; i < c->completionModel()->rowCount(); ++i)
            shown << c->completionModel()->index(i, 0).data().toString();
        QCOMPARE(shown, (QStringList{"FV-101 (feed water)", "FV-120"}));
        // Taking one types its tag alone.
        QTest::keyClick(c->popup(), Qt::Key_Down);
        QTest::keyClick(c->popup(), Qt::Key_Return);
        QCOMPARE(tag->text(), QStringLiteral("FV-101"));
    }

private:
    std::unique_ptr<SimulatorProcess> StartSim() {
        auto sim = std::make_unique<SimulatorProcess>(QStringLiteral(POSITIONER_SIM_PATH));
        sim->Start();
        return sim;
    }
    static QString RunsRoot() { return qEnvironmentVariable("XDG_DATA_HOME") + "/valve-console/runs"; }

    QTemporaryDir dir_;
    int n_ = 0;
    std::string db_;
};

int main(int argc, char* argv[]) {
    // Settings and data of the test's own, gone with it; no history named
    // from outside.
    QTemporaryDir config, data;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    qunsetenv("VALVE_HISTORY_DB");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics-test"));
    WindowFilingTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "WindowFilingTest.moc"
