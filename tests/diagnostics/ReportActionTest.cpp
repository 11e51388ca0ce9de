// The window's "Save report...": the run the Results tab shows written as
// the step test's PDF report where the user chooses (one A4 page for 8
// steps, two for 24, every step's figures, the operator and the note), a
// link or a folder that cannot be written refused and said, nothing left
// half-written, the report opened by the opener (never a viewer here), in
// the window's language. Runs on the simulator's valve model (no line).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "Compare.h"
#include "DiagnosticsWindow.h"
#include "Languages.h"
#include "ProgramRun.h"
#include "ReportAction.h"
#include "RunFields.h"
#include "RunSummary.h"
#include "SimulatedRun.h"
#include "ui_DiagnosticsWindow.h"

using diagnostics::DiagnosticsWindow;
using diagnostics::ReportAction;
using diagnostics::RunView;

namespace {

// A run of 8 steps at 50 % or of 24 at three operating points, then a ramp
// from 30 to 70 %.
RunView Simulated(bool twentyFour, double tauS) {
    sim::DynamicsSettings d;
    d.ratePercentPerSecond = 20;
    d.deadBandPercent = 0.2;
    d.timeConstantUs = static_cast<steptest::Micros>(tauS * 1e6);
    steptest::SequenceConfig sc;
    sc.steps = {10, -10, 20, -20, 50, -50, 100, -100};
    if (twentyFour) sc.points = {250, 500, 750};
    const simrun::StepRun steps = simrun::Steps(d, sc);
    steptest::RampConfig rc;
    rc.lo = 300;
    rc.hi = 700;
    const simrun::RampRun ramp = simrun::Ramp(d, rc);
    steptest::RunResult res;
    res.device = "/dev/ttyUSB0";
    res.format = "19200 8E1";
    res.steps = steps.steps;
    res.figures = steps.figures;
    res.ramp = ramp.figures;
    RunView v;
    v.summary = steptest::SummariseRun(res);
    v.summary.started = {true, 1797359400, 0};
    v.summary.computer = "bench-pc";
    v.summary.tag = "FV-101";
    v.summary.operatorName = "Li Wei";
    v.summary.note = "stem packing replaced; positioner recalibrated";
    v.samples = steps.samples;
    v.rampCurve = ramp.figures.points;
    return v;
}

QString Run(const QString& program, const QStringList& args) {
    return QString::fromUtf8(testsupport::RunProgram(program, args).out);
}

int Pages(const QString& pdf) {
    const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
    if (!info.contains(QLatin1String(" pts (A4)"))) return -1;
    const int at = info.indexOf(QLatin1String("\nPages:"));
    return at < 0 ? -1 : info.mid(at + 7).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
}

QString Text(const QString& pdf) { return Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, "-"}); }

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The chooser and the opener of a test: the path given, what was offered,
// what was opened.
struct Hands {
    QString answer;
    QStringList offered;
    QList<QUrl> opened;
    void On(ReportAction* a) {
        a->SetChooser([this](const QString& suggested) {
            offered << suggested;
            return answer;
        });
        a->SetOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
};

}  // namespace

class ReportActionTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

private slots:
    void initTestCase() {
        // Settings and data of the test's own; nothing in the user's.
        qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home_.path() + "/data").toLocal8Bit());
    }
    void init() {
        QSettings().clear();
        diagnostics::InstallTranslators({QStringLiteral("en")});
    }

    void theActionIsInTheFileMenuAndTheResultsAndWaitsForARun() {
        DiagnosticsWindow w;
        ReportAction* r = w.report();
        QVERIFY(r);
        auto* file = w.menuBar()->findChild<QMenu*>(QStringLiteral("menuFile"));
        QVERIFY(file);
        QVERIFY(file->actions().contains(r->action()));
        QCOMPARE(r->action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        // Beside "Save the plots as PNG" in the Results tab.
        QVERIFY(w.ui()->resultsTab->isAncestorOf(r->button()));
        QVERIFY(!r->action()->isEnabled());
        QVERIFY(!r->button()->isEnabled());
        r->SetRun(Simulated(false, 0.1), QStringLiteral("/runs/20270103T101500Z_FV-101_a1b2c3"));
        QVERIFY(r->action()->isEnabled());
        QVERIFY(r->button()->isEnabled());
        r->Clear();
        QVERIFY(!r->action()->isEnabled());
    }

    // Written where chosen, whole, then opened; one page for 8 steps, two
    // for 24 (with or without a comparison); the name offered is the run's
    // folder's in the last folder used.
    void writesTheReportWhereChosenAndOpensIt() {
        struct Row {
            const char* name;
            bool twentyFour;
            bool compared;
            int pages;
        };
        const Row rows[] = {{"eight", false, false, 1}, {"twenty-four", true, false, 2}, {"compared", true, true, 2}};
        QTemporaryDir out;
        DiagnosticsWindow w;
        ReportAction* r = w.report();
        Hands hands;
        hands.On(r);
        for (const Row& row : rows) {
            const QString folder = QStringLiteral("/runs/20270103T101500Z_FV-101_") + row.name;
            RunView run = Simulated(row.twentyFour, 0.3);
            std::optional<steptest::Comparison> cmp;
            if (row.compared) {
                cmp = steptest::Compare(Simulated(true, 0.1).summary, run.summary, steptest::CompareTolerance{});
                cmp->against = "20261201T090000Z_FV-101_0a0b0c";
            }
            r->SetRun(run, folder, cmp);
            hands.answer = out.filePath(QString::fromLatin1(row.name) + ".pdf");
            QSignalSpy said(r, &ReportAction::said);
            r->button()->click();
            QCOMPARE(said.count(), 1);
            QCOMPARE(said.at(0).at(0).toString(), QStringLiteral("Report saved as %1.").arg(hands.answer));
            QCOMPARE(w.ui()->runFolderLabel->text(), said.at(0).at(0).toString());
            QCOMPARE(hands.opened.last(), QUrl::fromLocalFile(hands.answer));
            QCOMPARE(QFileInfo(hands.offered.last()).fileName(), QFileInfo(folder).fileName() + ".pdf");

            QCOMPARE(Pages(hands.answer), row.pages);
            const QString text = Text(hands.answer);
            QVERIFY2(text.contains(QLatin1String("Li Wei")), qPrintable(text));
            QVERIFY(text.contains(QLatin1String("stem packing replaced; positioner recalibrated")));
            QVERIFY(text.contains(QLatin1String("FV-101")));
            QVERIFY(text.contains(QStringLiteral("page %1 of %1").arg(row.pages)));
            for (const steptest::SummaryStep& s : run.summary.steps) {
                const QString name = QString::fromStdString(steptest::PlainNumber(s.fromPct) + " -> " +
                                                            steptest::PlainNumber(s.toPct));
                QCOMPARE(text.count(name), 1);
                if (s.t86.Given()) QVERIFY2(text.contains(QString::fromStdString(steptest::FixedText(s.t86.ms, 1))),
                                            qPrintable(name));
            }
            QCOMPARE(text.count(QLatin1String(" before ")), row.compared ? 24 : 0);
        }
        // The next dialog starts in the folder the last report went to.
        QCOMPARE(QFileInfo(hands.offered.last()).absolutePath(), QFileInfo(out.path()).absoluteFilePath());
        QCOMPARE(r->StartFolder(), QFileInfo(out.path()).absoluteFilePath());
    }

    // A link is refused (neither it nor what it names is touched), a folder
    // that cannot be written is said; nothing half-written is left and
    // nothing is opened.
    void refusesALinkAndSaysAFolderThatCannotBeWritten() {
        QTemporaryDir out;
        QFile target(out.filePath("elsewhere.txt"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("kept\n");
        target.close();
        QVERIFY(QFile::link(out.filePath("elsewhere.txt"), out.filePath("link.pdf")));
        QVERIFY(QDir(out.path()).mkdir("locked"));
        QFile file(out.filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        struct Row {
            QString path;
            const char* why;
            bool unlessRoot;  // a mode root is not held to
        };
        QList<Row> rows{{out.filePath("link.pdf"), "not a regular file", false},
                        {out.filePath("missing/report.pdf"), "", false},
                        {out.filePath("plain/report.pdf"), "", false},
                        {out.filePath("locked/report.pdf"), "", true}};
        QVERIFY(QFile::setPermissions(out.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner));
        DiagnosticsWindow w;
        ReportAction* r = w.report();
        Hands hands;
        hands.On(r);
        r->SetRun(Simulated(false, 0.1), QStringLiteral("/runs/x"));
        const QStringList before = Entries(out.path());
        for (const Row& row : rows) {
            if (row.unlessRoot && ::geteuid() == 0) continue;
            hands.answer = row.path;
            QSignalSpy said(r, &ReportAction::said);
            r->action()->trigger();
            QCOMPARE(said.count(), 1);
            const QString text = said.at(0).at(0).toString();
            QVERIFY2(text.startsWith(QLatin1String("The report was not saved: ")), qPrintable(text));
            QVERIFY2(text.contains(QLatin1String(row.why)), qPrintable(text));
            QVERIFY2(text.contains(QFileInfo(row.path).path()) || text.contains(row.path), qPrintable(text));
            QCOMPARE(w.ui()->runFolderLabel->text(), text);
            QCOMPARE(Entries(out.path()), before);
            QVERIFY(Entries(out.filePath("locked")).isEmpty());
        }
        QVERIFY(hands.opened.isEmpty());
        QVERIFY(QFileInfo(out.filePath("link.pdf")).isSymLink());
        QFile kept(out.filePath("elsewhere.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept\n"));
        QFile::setPermissions(out.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // In a Chinese window the report is Chinese; its numbers and the run's
    // own texts are as they are.
    void theReportIsInTheWindowsLanguage() {
        QCOMPARE(diagnostics::InstallTranslators({QStringLiteral("zh_CN")}), QStringLiteral("zh_CN"));
        QTemporaryDir out;
        DiagnosticsWindow w;
        ReportAction* r = w.report();
        Hands hands;
        hands.On(r);
        const RunView run = Simulated(true, 0.3);
        r->SetRun(run, QStringLiteral("/runs/20270103T101500Z_FV-101_c0ffee"));
        hands.answer = out.filePath("zh.pdf");
        r->action()->trigger();
        QCOMPARE(Pages(hands.answer), 2);
        const QString text = Text(hands.answer);
        for (const char* words : {"阀门定位器测试报告", "第 1 页，共 2 页", "第 2 页，共 2 页", "操作员", "备注", "无限值",
                                  "按工作点和方向分组的阶跃响应"})
            QVERIFY2(text.contains(QString::fromUtf8(words)), words);
        QVERIFY(!text.contains(QLatin1String("Valve positioner test report")));
        QVERIFY(text.contains(QLatin1String("Li Wei")));
        QVERIFY(text.contains(QLatin1String("stem packing replaced; positioner recalibrated")));
        for (const steptest::SummaryStep& s : run.summary.steps)
            if (s.t86.Given()) QVERIFY(text.contains(QString::fromStdString(steptest::FixedText(s.t86.ms, 1))));
        if (const QByteArray keep = qgetenv("REPORT_ACTION_KEEP"); !keep.isEmpty())
            QFile::copy(hands.answer, QString::fromLocal8Bit(keep) + "/zh.pdf");
        diagnostics::InstallTranslators({QStringLiteral("en")});
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console-tests"));
    QApplication::setApplicationName(QStringLiteral("report-action"));
    ReportActionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ReportActionTest.moc"
