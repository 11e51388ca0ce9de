// Earlier runs in the window (offscreen): a kept folder opened into the
// Results tab shows its summary's figures, the run shown last is there again
// at the next start, refusals are said and change nothing, and comparisons
// equal positioner-steptest's --compare field for field both ways: the
// window's run compared with a command-line run, and the command line's
// --compare against a window-made run folder. A comparison chosen before a
// run lands in its summary.json; one chosen afterwards leaves summary.json
// byte for byte.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "ChildProcess.h"
#include "Compare.h"
#include "ConfirmMoveDialog.h"
#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"
#include "EarlierRuns.h"
#include "HistoryPane.h"
#include "ReportAction.h"
#include "PercentField.h"
#include "ResultsView.h"
#include "RunFields.h"
#include "RunSession.h"
#include "RunStamp.h"
#include "RunStore.h"
#include "SimulatorProcess.h"
#include "SummaryJson.h"
#include "TestSetup.h"
#include "ui_DiagnosticsWindow.h"

using diagnostics::DiagnosticsWindow;
using diagnostics::EarlierRuns;

namespace {

constexpr diagnostics::Micros kListenUs = 300000;
const QStringList kValve = {"--position", "500", "--rate", "0", "--dead-time", "60", "--time-constant", "150"};

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) QTest::qFail(qPrintable(path + ": cannot read it"), __FILE__, __LINE__);
    return f.readAll();
}

steptest::RunSummary ReadSummary(const QString& folder) {
    steptest::RunSummary s;
    std::string why;
    if (!steptest::ReadSummaryJson(ReadBytes(folder + "/summary.json").toStdString(), &s, &why))
        QTest::qFail(qPrintable(folder + ": " + QString::fromStdString(why)), __FILE__, __LINE__);
    return s;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A replay fixture's run copied into `to` (its summary and samples).
void CopyFixture(const QString& name, const QString& to) {
    QVERIFY(QDir().mkpath(to));
    for (const char* file : {"summary.json", "samples.csv"})
        WriteBytes(to + "/" + file, ReadBytes(QStringLiteral(REPLAY_DIR "/") + name + "/" + file));
}

// positioner-steptest's short test on the device, with `extra` arguments;
// its exit status.
int RunCommandLine(const QString& device, const QStringList& extra) {
    diagnostics::Connection c;
    c.device = device.toStdString();
    diagnostics::TestForm form;
    form.sequence = "custom";
    form.customSteps = "+5,-5";
    form.settleMs = 300;
    form.maxHoldMs = 5000;
    std::vector<std::string> argv = diagnostics::TestArgs(form, c);
    for (const QString& a : extra) argv.push_back(a.toStdString());
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int err = 0;
    const pid_t pid = sim::SpawnTied(POSITIONER_STEPTEST_PATH, argv, {-1, devNull, -1}, &err);
    ::close(devNull);
    if (pid <= 0) return -1;
    int status = 0;
    if (!sim::WaitChild(pid, 30000, &status) || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status);
}

void TypeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// The window's short test on the simulator, compared as the Tests panel
// says; the run's folder.
QString RunInWindow(DiagnosticsWindow& w, const QString& device, const QString& limits = {}) {
    auto* ui = w.ui();
    ui->sequenceCombo->setCurrentIndex(ui->sequenceCombo->findData(QStringLiteral("custom")));
    ui->stepsEdit->setText("+5,-5");
    ui->pointsEdit->clear();
    ui->startSpin->setValue(50.0);
    ui->settleSpin->setValue(300);
    ui->holdSpin->setValue(5000);
    ui->deadBandCheck->setChecked(false);
    ui->rampCheck->setChecked(false);
    ui->limitsEdit->setText(limits);
    TypeInto(ui->highestField, "100");
    TypeInto(ui->lowestField, "0");
    const diagnostics::StartOptions o = diagnostics::ParseStartOptions({"--device", device.toStdString()});
    w.ConnectTo(diagnostics::ConnectionFor(o));
    if (!QTest::qWaitFor([&] { return ui->moveButton->isEnabled(); }, 5000)) return {};
    w.RunTest();
    if (!QTest::qWaitFor([&] { return w.confirmDialog() && w.confirmDialog()->isVisible(); }, 10000)) return {};
    w.confirmDialog()->accept();
    if (!QTest::qWaitFor([&] { return w.testRunning(); }, 5000)) return {};
    const QString folder = w.runFolder();
    if (!QTest::qWaitFor([&] { return !w.testRunning(); }, 30000)) return {};
    w.Disconnect();
    return folder;
}

// Every step figure the table shows equals the summary's, to its decimals.
void FiguresAreTheSummarys(QTableWidget* t, const steptest::RunSummary& s) {
    QVERIFY(t->rowCount() >= static_cast<int>(s.steps.size()));
    const struct {
        int column;
        const char* key;
    } figures[] = {{diagnostics::kDeadColumn, "dead_time_ms"}, {diagnostics::kT63Column, "t63_ms"},
                   {diagnostics::kT86Column, "t86_ms"},        {diagnostics::kT98Column, "t98_ms"},
                   {diagnostics::kGainColumn, "travel_gain"}};
    int compared = 0;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        if (!s.steps[i].measured) continue;
        for (const auto& f : figures) {
            const auto& field = steptest::StepField(f.key);
            const double v = field.Value(s.steps[i]);
            if (v != v) continue;
            QString shown = t->item(static_cast<int>(i), f.column)->text();
            if (shown.endsWith('*')) shown.chop(1);
            QCOMPARE(shown, QString::fromStdString(steptest::FixedText(v, field.decimals)));
            ++compared;
        }
    }
    QVERIFY(compared > 0);
}

// The comparison rows, field for field, named for the first difference.
void SameComparison(const steptest::Comparison& a, const steptest::Comparison& b) {
    QCOMPARE(QString::fromStdString(a.against), QString::fromStdString(b.against));
    QCOMPARE(a.rows.size(), b.rows.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i)
        QVERIFY2(a.rows[i] == b.rows[i], qPrintable(QString("row %1 (%2 %3)").arg(i).arg(
                                             QString::fromStdString(a.rows[i].group), QString::fromStdString(a.rows[i].figure))));
    QCOMPARE(a.worse, b.worse);
    QVERIFY(a == b);
}

}  // namespace

class EarlierRunsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QSettings().clear();
        QVERIFY(data_.isValid());
    }

    // A folder made by positioner-steptest, opened: its figures, said to be
    // an earlier run, with its folder and date; the tab brought forward.
    void aCommandLineRunOpensWithItsFigures() {
        SimulatorProcess sim(QStringLiteral(POSITIONER_SIM_PATH));
        sim.Start(kValve);
        const QString folder = data_.path() + "/line-run";
        QCOMPARE(RunCommandLine(sim.PtyPath(), {"--out", folder, "--tag", "FV-7", "--label", "as-found"}), 0);
        const steptest::RunSummary s = ReadSummary(folder);

        DiagnosticsWindow w;
        w.earlierRuns()->OpenFolder(folder);
        auto* ui = w.ui();
        QCOMPARE(ui->tabs->currentWidget(), ui->resultsTab);
        FiguresAreTheSummarys(ui->figuresTable, s);
        QCOMPARE(ui->verdictLabel->text(), diagnostics::VerdictText(s));
        QVERIFY(ui->runPlots->HasRun());
        const QString said = w.earlierRuns()->shownLabel()->text();
        QVERIFY2(said.contains("An earlier run, not the one just made") && said.contains(folder) &&
                     said.contains("FV-7") && said.contains("as found") &&
                     said.contains(QString::fromStdString(steptest::LocalText(s.started))),
                 qPrintable(said));
        QVERIFY(w.earlierRuns()->ShowingEarlier());
        QVERIFY(!w.earlierRuns()->comparisonTable()->isVisibleTo(&w));
    }

    // The run shown last is there again at the next start; a folder gone
    // since is said quietly and shows nothing.
    void theLastRunShownIsThereAfterARestart() {
        const QString folder = data_.path() + "/restart";
        CopyFixture("plain", folder);
        const steptest::RunSummary s = ReadSummary(folder);
        {
            DiagnosticsWindow w;
            w.earlierRuns()->OpenFolder(folder);
            QVERIFY(w.earlierRuns()->Shown().has_value());
        }
        {
            DiagnosticsWindow w;
            QVERIFY(w.earlierRuns()->Shown().has_value());
            QCOMPARE(QString::fromStdString(w.earlierRuns()->Shown()->folder), folder);
            QVERIFY(w.earlierRuns()->shownLabel()->text().contains(folder));
            FiguresAreTheSummarys(w.ui()->figuresTable, s);
        }
        QVERIFY(QDir(folder).removeRecursively());
        DiagnosticsWindow w;
        QVERIFY(!w.earlierRuns()->Shown().has_value());
        QCOMPARE(w.ui()->figuresTable->rowCount(), 0);
        QVERIFY(w.earlierRuns()->shownLabel()->text().contains("no longer there"));
        QVERIFY(!w.earlierRuns()->noticeLabel()->isVisibleTo(&w));
    }

    // A ramp's run read back: its figures in the table, its response drawn,
    // and no signature loop drawn empty (its points are not kept).
    void aRampRunReadBackSaysItsLoopIsNotDrawn() {
        const QString folder = data_.path() + "/ramp";
        CopyFixture("ramp", folder);
        const steptest::RunSummary s = ReadSummary(folder);
        QVERIFY(s.ramp.has_value());
        DiagnosticsWindow w;
        w.earlierRuns()->OpenFolder(folder);
        QVERIFY(w.ui()->runPlots->HasRun());
        QVERIFY(!w.ui()->runPlots->View().summary.ramp.has_value());
        QVERIFY(w.earlierRuns()->Shown()->summary.ramp.has_value());
        QVERIFY(w.earlierRuns()->shownLabel()->text().contains("signature loop is drawn only when the run is made"));
        int rampRows = 0;
        for (int r = 0; r < w.ui()->figuresTable->rowCount(); ++r)
            rampRows += w.ui()->figuresTable->item(r, diagnostics::kStepColumn)->text() == "Ramp";
        QVERIFY(rampRows >= 2);
    }

    // The run shown last, left in progress by a window that ended under it:
    // shown as the next start completed it (cut), never as in progress.
    void aRunShownLastAndLeftInProgressIsShownAsCompleted() {
        const QString root = qEnvironmentVariable("XDG_DATA_HOME") + "/valve-console/runs";
        QVERIFY(QDir().mkpath(root));
        std::string why;
        diagnostics::SessionPlan plan;
        plan.who.stamp = steptest::StampRun();
        plan.who.tag = "FV-303";
        plan.folder = diagnostics::MakeRunFolder(root.toStdString(), "FV-303", plan.who.stamp, &why);
        QVERIFY2(!plan.folder.empty(), why.c_str());
        {
            diagnostics::RunSession left(plan, nullptr);
            QCOMPARE(left.Open({}), std::string());
        }
        QSettings().setValue(EarlierRuns::kShownFolderKey, QString::fromStdString(plan.folder));
        DiagnosticsWindow w;
        QVERIFY(w.earlierRuns()->Shown().has_value());
        QCOMPARE(w.earlierRuns()->Shown()->summary.outcome, steptest::Outcome::LineFailed);
        QVERIFY2(w.ui()->verdictLabel->text().startsWith("Cut"), qPrintable(w.ui()->verdictLabel->text()));
        QVERIFY(!w.earlierRuns()->shownLabel()->text().contains("in progress"));
    }

    // What cannot be opened or compared with is said in the window's words;
    // the run shown stays as it was, and its files are not touched.
    void refusalsAreSaidAndChangeNothing_data() {
        QTest::addColumn<QString>("make");
        QTest::addColumn<bool>("compare");
        QTest::addColumn<QString>("words");
        QTest::newRow("a folder without a run") << "empty" << false << "holds no run";
        QTest::newRow("not a folder") << "file" << false << "is not a folder";
        QTest::newRow("a damaged summary") << "damaged" << false << "is damaged";
        QTest::newRow("a newer summary") << "newer" << false << "written by a newer program";
        QTest::newRow("compared with a cut run") << "lost" << true << "was cut (the line failed)";
        QTest::newRow("compared with a stopped run") << "interrupted" << true << "was stopped before its end";
        QTest::newRow("compared with a run in progress") << "held" << true << "is still in progress";
        QTest::newRow("compared with a folder without a run") << "empty" << true << "holds no run";
    }
    void refusalsAreSaidAndChangeNothing() {
        QFETCH(QString, make);
        QFETCH(bool, compare);
        QFETCH(QString, words);
        const QString shown = data_.path() + "/shown-" + QTest::currentDataTag();
        CopyFixture("plain", shown);
        const QString other = data_.path() + "/other-" + QTest::currentDataTag();
        int lock = -1;
        if (make == "file") {
            WriteBytes(other, "not a folder");
        } else {
            QVERIFY(QDir().mkpath(other));
            if (make == "damaged") {
                CopyFixture("plain", other);
                WriteBytes(other + "/summary.json", "{\"schema_version\": 2, \"steps\": [");
            } else if (make == "newer") {
                CopyFixture("plain", other);
                QByteArray text = ReadBytes(QStringLiteral(REPLAY_DIR "/plain/summary-schema2.json"));
                QVERIFY(text.contains("\"schema_version\": 2,"));
                text.replace("\"schema_version\": 2,", "\"schema_version\": 99,");
                WriteBytes(other + "/summary.json", text);
            } else if (make == "lost" || make == "interrupted") {
                CopyFixture(make, other);
            } else if (make == "held") {
                // A run a program is making: its lock held.
                CopyFixture("plain", other);
                WriteBytes(other + "/in-progress", "");
                lock = ::open((other + "/in-progress").toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
                QVERIFY(lock >= 0);
                QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
            }
        }
        const QByteArray before = QFileInfo(other).isDir() && QFile::exists(other + "/summary.json")
                                      ? ReadBytes(other + "/summary.json")
                                      : QByteArray();

        DiagnosticsWindow w;
        EarlierRuns* e = w.earlierRuns();
        e->OpenFolder(shown);
        const QString label = e->shownLabel()->text();
        const int rows = w.ui()->figuresTable->rowCount();
        if (compare) e->CompareWithFolder(other);
        else e->OpenFolder(other);
        const QString notice = e->noticeLabel()->text();
        QVERIFY2(notice.contains(words) && notice.contains(other), qPrintable(notice));
        QVERIFY(e->noticeLabel()->isVisibleTo(&w));
        QCOMPARE(e->shownLabel()->text(), label);
        QCOMPARE(w.ui()->figuresTable->rowCount(), rows);
        QCOMPARE(QString::fromStdString(e->Shown()->folder), shown);
        QVERIFY(!e->ShownComparison().has_value());
        if (!before.isEmpty()) QCOMPARE(ReadBytes(other + "/summary.json"), before);
        if (lock >= 0) ::close(lock);
    }

    // A run being made is shown as in progress, never as finished.
    void aRunInProgressIsShownAsSuch() {
        const QString folder = data_.path() + "/in-progress-run";
        CopyFixture("plain", folder);
        WriteBytes(folder + "/in-progress", "");
        const int lock = ::open((folder + "/in-progress").toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
        DiagnosticsWindow w;
        w.earlierRuns()->OpenFolder(folder);
        ::close(lock);
        QVERIFY(w.earlierRuns()->shownLabel()->text().contains("still in progress"));
        QCOMPARE(w.ui()->verdictLabel->text(), QStringLiteral("In progress: not held against the limits yet"));
    }

    // The window's run compared (chosen before it) with a command-line run,
    // and the command line's --compare against the window's run folder:
    // each equal, field for field, to the same comparison the other side
    // makes; one chosen afterwards for viewing leaves summary.json byte for
    // byte.
    void comparisonsAgreeWithTheCommandLineBothWays() {
        SimulatorProcess sim(QStringLiteral(POSITIONER_SIM_PATH));
        sim.Start(kValve);
        const QString lineRun = data_.path() + "/line-first";
        QCOMPARE(RunCommandLine(sim.PtyPath(), {"--out", lineRun}), 0);
        const steptest::RunSummary first = ReadSummary(lineRun);

        QString windowRun;
        {
            DiagnosticsWindow w;
            w.SetListenTime(kListenUs);
            w.show();
            diagnostics::CompareChoice choice;
            choice.kind = diagnostics::CompareChoice::Kind::Folder;
            choice.folder = lineRun.toStdString();
            w.earlierRuns()->SetChoice(choice);
            QCOMPARE(w.earlierRuns()->choiceCombo()->currentData().toString(), QStringLiteral("folder"));
            // Held against a limit no valve meets: the failed limits and the
            // worse figures are both marked.
            const QString limits = data_.path() + "/limits.txt";
            WriteBytes(limits, "* t63 1\n");
            windowRun = RunInWindow(w, sim.PtyPath(), limits);
            QVERIFY(!windowRun.isEmpty());
            QTableWidget* t = w.ui()->figuresTable;
            const steptest::Comparison& c = *w.earlierRuns()->ShownComparison();
            for (const steptest::CompareRow& r : c.rows) {
                if (r.step < 0) continue;
                const int column = r.figure == "t63_ms" ? diagnostics::kT63Column : -1;
                if (column < 0) continue;
                const QTableWidgetItem* item = t->item(r.step, column);
                QVERIFY2(item->text().endsWith(" > 1"), qPrintable(item->text()));
                QCOMPARE(item->toolTip().contains("worse than the earlier run"), r.worse);
            }
            // Shown with it, as kept in the summary.
            QVERIFY(w.earlierRuns()->ShownComparison().has_value());
            QVERIFY(!w.earlierRuns()->ComparisonForViewing());
            QVERIFY(w.earlierRuns()->comparisonTable()->isVisibleTo(&w));
            QCOMPARE(w.earlierRuns()->comparisonTable()->rowCount(),
                     static_cast<int>(w.earlierRuns()->ShownComparison()->rows.size()));
        }
        // The window wrote what --compare writes: the step test's Compare of
        // the two summaries as kept, against the folder.
        const steptest::RunSummary made = ReadSummary(windowRun);
        QVERIFY(made.comparison.has_value());
        steptest::Comparison expected = steptest::Compare(first, made, steptest::CompareTolerance{});
        expected.against = lineRun.toStdString();
        SameComparison(*made.comparison, expected);
        QVERIFY(!made.comparison->rows.empty());

        // The command line against the window's folder ...
        const QString lineAfter = data_.path() + "/line-after";
        QCOMPARE(RunCommandLine(sim.PtyPath(), {"--out", lineAfter, "--compare", windowRun}), 0);
        const steptest::RunSummary after = ReadSummary(lineAfter);
        QVERIFY(after.comparison.has_value());
        // ... equals the window's own comparison of the two, chosen
        // afterwards for viewing, which rewrites nothing.
        const QByteArray kept = ReadBytes(lineAfter + "/summary.json");
        const QByteArray keptMade = ReadBytes(windowRun + "/summary.json");
        DiagnosticsWindow w;
        w.earlierRuns()->OpenFolder(lineAfter);
        // The command line's own comparison, shown as kept.
        QVERIFY(w.earlierRuns()->ShownComparison().has_value());
        QVERIFY(!w.earlierRuns()->ComparisonForViewing());
        w.earlierRuns()->CompareWithFolder(windowRun);
        QVERIFY(w.earlierRuns()->ComparisonForViewing());
        SameComparison(*w.earlierRuns()->ShownComparison(), *after.comparison);
        QVERIFY(w.earlierRuns()->comparisonLabel()->text().contains("for viewing"));
        QCOMPARE(ReadBytes(lineAfter + "/summary.json"), kept);
        QCOMPARE(ReadBytes(windowRun + "/summary.json"), keptMade);
        // Worse figures marked in the table in the marked ink.
        const steptest::Comparison& shown = *w.earlierRuns()->ShownComparison();
        QTableWidget* t = w.earlierRuns()->comparisonTable();
        for (std::size_t i = 0; i < shown.rows.size(); ++i)
            QCOMPARE(t->item(static_cast<int>(i), diagnostics::kCompareNoteColumn)->text().startsWith("worse"),
                     shown.rows[i].worse);
    }

    // "The valve's last as-found" from the history, chosen before the run:
    // the run filed by positioner-steptest, found on the history's thread
    // and written into the window's run as --compare-run as-found writes it.
    void theLastAsFoundFromTheHistoryLandsInTheSummary() {
        SimulatorProcess sim(QStringLiteral(POSITIONER_SIM_PATH));
        sim.Start(kValve);
        const QString db = data_.path() + "/history.sqlite";
        qputenv("VALVE_HISTORY_DB", db.toLocal8Bit());
        const QString asFound = data_.path() + "/as-found";
        QCOMPARE(RunCommandLine(sim.PtyPath(), {"--out", asFound, "--tag", "FV-9", "--label", "as-found"}), 0);
        const steptest::RunSummary first = ReadSummary(asFound);

        DiagnosticsWindow w;
        w.SetListenTime(kListenUs);
        w.show();
        QCOMPARE(QString::fromStdString(w.HistoryAddress()), db);
        diagnostics::CompareChoice choice;
        choice.kind = diagnostics::CompareChoice::Kind::LastAsFound;
        w.earlierRuns()->SetChoice(choice);
        w.ui()->tagEdit->setText("FV-9");
        const QString folder = RunInWindow(w, sim.PtyPath());
        QVERIFY(!folder.isEmpty());
        const steptest::RunSummary made = ReadSummary(folder);
        QVERIFY(made.comparison.has_value());
        steptest::Comparison expected = steptest::Compare(first, made, steptest::CompareTolerance{});
        expected.against = "run " + first.runId;
        SameComparison(*made.comparison, expected);
        // The choice is kept by its key for the next start.
        QCOMPARE(QSettings().value(EarlierRuns::kChoiceKey).toString(), QStringLiteral("as-found"));

        // A valve without an as-found run: refused before anything moves.
        w.ui()->tagEdit->setText("FV-0");
        w.ConnectTo(diagnostics::ConnectionFor(diagnostics::ParseStartOptions({"--device", sim.PtyPath().toStdString()})));
        QTRY_VERIFY_WITH_TIMEOUT(w.ui()->moveButton->isEnabled(), 5000);
        const quint64 writes = w.writesAsked();
        w.RunTest();
        QTRY_COMPARE_WITH_TIMEOUT(w.earlierRuns()->HistoryPending(), 0, 10000);
        QVERIFY2(w.ui()->runStatusLabel->text().contains("no run to compare with") &&
                     w.ui()->runStatusLabel->text().contains("FV-0"),
                 qPrintable(w.ui()->runStatusLabel->text()));
        QVERIFY(!w.confirmDialog());
        QVERIFY(!w.testRunning());
        QCOMPARE(w.writesAsked(), writes);
        w.Disconnect();

        // The run from the history by the first characters of its id, as
        // the history pane asks for it: its figures, said to be from the
        // history.
        w.OpenHistoryRun(QString::fromStdString(first.runId.substr(0, 8)));
        QTRY_COMPARE_WITH_TIMEOUT(w.earlierRuns()->HistoryPending(), 0, 10000);
        QVERIFY(w.earlierRuns()->Shown().has_value());
        QCOMPARE(w.earlierRuns()->Shown()->historyId, first.runId);
        QVERIFY2(w.earlierRuns()->shownLabel()->text().contains("from the history, run " +
                                                                  QString::fromStdString(first.runId)),
                 qPrintable(w.earlierRuns()->shownLabel()->text()));
        FiguresAreTheSummarys(w.ui()->figuresTable, first);
        QVERIFY(w.ui()->runPlots->HasRun());

        // The window's run compared afterwards with the history's run: the
        // same comparison as the one written before it, for viewing.
        const QByteArray kept = ReadBytes(folder + "/summary.json");
        w.earlierRuns()->OpenFolder(folder);
        w.CompareWithHistoryRun(QString::fromStdString(first.runId));
        QTRY_COMPARE_WITH_TIMEOUT(w.earlierRuns()->HistoryPending(), 0, 10000);
        QVERIFY(w.earlierRuns()->ComparisonForViewing());
        SameComparison(*w.earlierRuns()->ShownComparison(), *made.comparison);
        QCOMPARE(ReadBytes(folder + "/summary.json"), kept);
        // The report is of the run shown, with the comparison shown.
        QVERIFY(w.report()->Run().has_value());
        QCOMPARE(w.report()->Run()->summary.runId, made.runId);
        QVERIFY(w.report()->Run()->summary.comparison.has_value());
        QCOMPARE(w.report()->Run()->summary.comparison->against, w.earlierRuns()->ShownComparison()->against);

        // The History tab's Open and Compare with reach the Results tab.
        w.ui()->tabs->setCurrentWidget(w.historyPane());
        emit w.historyPane()->openRun(QString::fromStdString(first.runId));
        QCOMPARE(w.ui()->tabs->currentWidget(), w.ui()->resultsTab);
        QTRY_COMPARE_WITH_TIMEOUT(w.earlierRuns()->HistoryPending(), 0, 10000);
        QCOMPARE(w.earlierRuns()->Shown()->historyId, first.runId);
        QCOMPARE(w.report()->Run()->summary.runId, first.runId);
        w.earlierRuns()->OpenFolder(folder);
        w.ui()->tabs->setCurrentWidget(w.historyPane());
        emit w.historyPane()->compareWithRun(QString::fromStdString(first.runId));
        QCOMPARE(w.ui()->tabs->currentWidget(), w.ui()->resultsTab);
        QTRY_COMPARE_WITH_TIMEOUT(w.earlierRuns()->HistoryPending(), 0, 10000);
        QVERIFY(w.earlierRuns()->ComparisonForViewing());
        SameComparison(*w.earlierRuns()->ShownComparison(), *made.comparison);
        qunsetenv("VALVE_HISTORY_DB");
    }

private:
    QTemporaryDir data_;
};

int main(int argc, char* argv[]) {
    // Settings and runs of the test's own, gone with it.
    QTemporaryDir config, data;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    qunsetenv("VALVE_HISTORY_DB");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics-earlier-test"));
    EarlierRunsTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "EarlierRunsTest.moc"
