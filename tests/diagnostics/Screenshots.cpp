// The manual's pictures of valve-diagnostics, taken on a virtual X display
// with a window manager against the simulator (scripts/pictures.sh runs it
// so, at 1280x800 under openbox):
//   xvfb-run -a -s "-screen 0 1280x800x24" bash -c 'openbox & sleep 1; build/tests/diagnostics/diagnostics-screenshots docs' 
// writes diagnostics-live.png (the valve moved by hand, twice),
// diagnostics-test.png (a test under way: the chart with its steps marked)
// diagnostics-results.png (the test's figures and plots) and
// diagnostics-history.png (the History tab on a made-up history of four
// valves over two years: a valve's runs and its dead band's trend) and
// diagnostics-results-compare.png (a second test on a slower valve,
// compared with the first as chosen in the Tests panel: the earlier values,
// the changes, the worse ones marked). With a
// language ("en" too) and a prefix (diagnostics-screenshots docs zh_CN zh-1280-) the
// window is translated, fills the screen and the pictures are named
// <prefix>live.png, <prefix>tests.png (the Tests panel), <prefix>test.png,
// <prefix>results.png, <prefix>results-compare.png and <prefix>history.png
// (the language "en": the English window so, to look at in the same sizes).
// Not a test: built on request (cmake --build build --target diagnostics-screenshots).
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDialog>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "ComboKeys.h"
#include "ConfirmMoveDialog.h"
#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"
#include "HistoryFixture.h"
#include "HistoryPane.h"
#include "EarlierRuns.h"
#include "Languages.h"
#include "SimulatorProcess.h"
#include "ui_DiagnosticsWindow.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

bool Save(QWidget& w, const QString& path) {
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir config, data;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics"));
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <output folder> [<language> <prefix>]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const bool translated = argc == 4;
    const QString prefix = translated ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("diagnostics-");
    const QString language = translated ? QString::fromLocal8Bit(argv[2]) : QString();
    // "en", the sources' language, needs no translation.
    if (translated && language != QLatin1String("en") && diagnostics::InstallTranslators({language}).isEmpty()) {
        std::fprintf(stderr, "no translation for %s\n", argv[2]);
        return 2;
    }

    // The history the History tab shows, in the temporary data folder.
    {
        std::string error;
        diagnostics::DiagnosticsWindow probe;
        if (!diagnostics::testing::WriteFixture(probe.HistoryAddress(), &error)) {
            std::fprintf(stderr, "cannot make the history: %s\n", error.c_str());
            return 1;
        }
    }

    SimulatorProcess sim(QStringLiteral(POSITIONER_SIM_PATH));
    sim.Start({"--position", "420", "--rate", "0", "--time-constant", "400", "--dead-time", "80", "--overshoot", "8"});
    diagnostics::DiagnosticsWindow w;
    if (translated) {
        w.showMaximized();
    } else {
        w.resize(1100, 740);
        w.show();
    }
    auto* ui = w.ui();
    const diagnostics::StartOptions o =
        diagnostics::ParseStartOptions({"--device", sim.PtyPath().toStdString()});
    w.ConnectTo(diagnostics::ConnectionFor(o));
    if (!WaitFor([&] { return ui->moveButton->isEnabled(); }, 5000)) return 1;
    ui->windowCombo->setCurrentIndex(1);  // 30 s

    // Live: the valve moved by hand, twice.
    w.RequestMove(600);
    if (!WaitFor([&] { return w.confirmDialog() != nullptr; }, 2000)) return 1;
    w.confirmDialog()->accept();
    QTest::qWait(3000);
    w.RequestMove(470);
    QTest::qWait(3000);
    if (!Save(w, out + "/" + prefix + "live.png")) return 1;

    // A test of four steps from 50 %: the chart mid-test, then the results.
    diagnostics::SelectKey(ui->sequenceCombo, "custom");
    ui->stepsEdit->setText("+5,-5,+10,-10");
    ui->pointsEdit->clear();
    ui->startSpin->setValue(50.0);
    ui->settleSpin->setValue(1000);
    ui->tagEdit->setText("FV-101");
    diagnostics::SelectKey(ui->kindCombo, "as found");
    ui->operatorEdit->setText(translated && language != QLatin1String("en") ? QStringLiteral("王工") : QStringLiteral("Li Wei"));
    ui->noteEdit->setText(translated && language != QLatin1String("en") ? QStringLiteral("更换填料后") : QStringLiteral("after repacking"));
    ui->windowCombo->setCurrentIndex(1);  // 30 s
    if (translated) {  // the Tests panel filled in, before the run
        ui->tabs->setCurrentWidget(ui->testsTab);
        QTest::qWait(300);
        if (!Save(w, out + "/" + prefix + "tests.png")) return 1;
    }
    w.RunTest();
    if (!WaitFor([&] { return w.testRunning(); }, 3000)) return 1;
    ui->tabs->setCurrentWidget(ui->liveTab);
    if (!WaitFor([&] { return ui->runProgress->value() >= 2; }, 30000)) return 1;
    QTest::qWait(1200);
    if (!Save(w, out + "/" + prefix + "test.png")) return 1;
    if (!WaitFor([&] { return !w.testRunning(); }, 60000)) return 1;
    QTest::qWait(300);
    if (!Save(w, out + "/" + prefix + "results.png")) return 1;
    const QString first = w.runFolder();
    w.Disconnect();

    // The same test on a slower valve, compared with the first run as the
    // Tests panel chose it before the run.
    SimulatorProcess slower(QStringLiteral(POSITIONER_SIM_PATH));
    slower.Start({"--position", "420", "--rate", "0", "--time-constant", "650", "--dead-time", "140", "--overshoot", "3"});
    diagnostics::CompareChoice choice;
    choice.kind = diagnostics::CompareChoice::Kind::Folder;
    choice.folder = first.toStdString();
    w.earlierRuns()->SetChoice(choice);
    diagnostics::SelectKey(ui->kindCombo, "routine");
    w.ConnectTo(diagnostics::ConnectionFor(diagnostics::ParseStartOptions({"--device", slower.PtyPath().toStdString()})));
    if (!WaitFor([&] { return ui->moveButton->isEnabled(); }, 5000)) return 1;
    w.RunTest();
    if (!WaitFor([&] { return w.confirmDialog() != nullptr; }, 3000)) return 1;
    w.confirmDialog()->accept();
    if (!WaitFor([&] { return w.testRunning(); }, 3000)) return 1;
    if (!WaitFor([&] { return !w.testRunning(); }, 60000)) return 1;
    QTest::qWait(300);
    if (!Save(w, out + "/" + prefix + "results-compare.png")) return 1;

    // The History tab: FV-101's runs and the trend of its dead band.
    diagnostics::HistoryPane* history = w.historyPane();
    ui->tabs->setCurrentWidget(history);
    if (!WaitFor([&] { return history->Pending() == 0 && !history->shownTags().isEmpty(); }, 10000)) return 1;
    history->ChooseValve(QStringLiteral("FV-101"));
    history->ChooseFigure(QStringLiteral("dead_band_pct"));
    if (!WaitFor([&] { return history->Pending() == 0 && !history->trend().points.empty(); }, 10000)) return 1;
    history->ChooseRun(QString::fromStdString(history->valveRuns().runs.back().run.runId));
    QTest::qWait(300);
    if (!Save(w, out + "/" + prefix + "history.png")) return 1;
    // Its dialogs, to look at (not in the manual).
    for (const char* button : {"addEventButton", "moveButton", "invalidateButton"}) {
        if (!translated) break;
        history->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        if (!WaitFor([&] { return history->dialog() && history->dialog()->isVisible(); }, 3000)) return 1;
        QTest::qWait(200);
        const bool saved = Save(*history->dialog(), out + "/" + prefix + "history-" + button + ".png");
        history->dialog()->reject();
        if (!saved) return 1;
    }

    w.Disconnect();
    return 0;
}
