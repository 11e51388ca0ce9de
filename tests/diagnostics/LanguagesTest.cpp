// The window in Chinese (offscreen): the translation found from LANGUAGE and
// the locale, the title, menus and buttons in Chinese, no visible text of the
// window left in English, the combos still giving the step test and the run
// their untranslated keys, and the Help menu's manual and About.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "ComboKeys.h"
#include "DiagnosticsWindow.h"
#include "HelpDialogs.h"
#include "Languages.h"
#include "RunRecovery.h"
#include "ui_DiagnosticsWindow.h"

using diagnostics::DiagnosticsWindow;

namespace {

// Latin words a Chinese window shows as they are: figure names, units,
// keys, file kinds and the bus's own words.
const QStringList kAllowed{"T63", "T86", "T98", "PNG", "png", "PDF", "pdf", "CRC", "Enter", "Esc", "Ctrl", "F1", "F5", "ms",
                           "s", "LO", "HI", "x1A", "0x1A", "1A", "p50", "p99", "dead_band"};

// The Latin words of `text` (an accelerator's "&X" and HTML tags aside)
// that are not allowed.
QStringList EnglishWords(QString text) {
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    QStringList out;
    const QRegularExpression word(QStringLiteral("[A-Za-z_0-9]*[A-Za-z][A-Za-z_0-9]*"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString w = it.next().captured();
        if (w.size() > 1 && !kAllowed.contains(w)) out << w;
    }
    return out;
}

bool HasChinese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Every text the window shows or reads out on its widgets, with where.
QStringList WindowTexts(QWidget* root) {
    QStringList out;
    const auto add = [&out](const QObject* o, const QString& what, const QString& t) {
        if (!t.isEmpty()) out << o->objectName() + QLatin1Char('.') + what + QStringLiteral(": ") + t;
    };
    add(root, QStringLiteral("title"), root->windowTitle());
    for (QWidget* w : root->findChildren<QWidget*>()) {
        add(w, QStringLiteral("toolTip"), w->toolTip());
        add(w, QStringLiteral("accessibleName"), w->accessibleName());
        if (auto* l = qobject_cast<QLabel*>(w)) add(w, QStringLiteral("text"), l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(w, QStringLiteral("text"), b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(w, QStringLiteral("title"), g->title());
        if (auto* e = qobject_cast<QLineEdit*>(w)) add(w, QStringLiteral("placeholder"), e->placeholderText());
        if (auto* c = qobject_cast<QComboBox*>(w); c && !c->isEditable())
            for (int i = 0; i < c->count(); ++i) add(w, QStringLiteral("item"), c->itemText(i));
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) add(w, QStringLiteral("tab"), t->tabText(i));
        if (auto* m = qobject_cast<QMenu*>(w)) {
            add(w, QStringLiteral("title"), m->title());
            for (QAction* a : m->actions()) add(a, QStringLiteral("text"), a->text());
        }
    }
    return out;
}

void UseLanguage(const char* name) { diagnostics::InstallTranslators({QString::fromLatin1(name)}); }

}  // namespace

class LanguagesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }
    void cleanup() { UseLanguage("en_US"); }

    void languageFromTheEnvironment() {
        qputenv("LANGUAGE", "zh_CN:en");
        QCOMPARE(diagnostics::UiLanguages().value(0), QStringLiteral("zh_CN"));
        QCOMPARE(diagnostics::InstallTranslators(diagnostics::UiLanguages()), QStringLiteral("zh_CN"));
        // Qt's own dialogs come in Chinese too (qtbase_zh_CN).
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        qputenv("LANGUAGE", "de_DE:en_GB");
        QCOMPARE(diagnostics::InstallTranslators(diagnostics::UiLanguages()), QString());
        QCOMPARE(QCoreApplication::translate("diagnostics::DiagnosticsWindow", "Disconnected."),
                 QStringLiteral("Disconnected."));
        qunsetenv("LANGUAGE");
        QCOMPARE(diagnostics::InstallTranslators({QStringLiteral("zh")}), QStringLiteral("zh_CN"));
    }

    void theWholeWindowInChinese() {
        UseLanguage("zh_CN");
        DiagnosticsWindow w;
        diagnostics::ConnectHelpMenu(&w);
        w.show();
        auto* ui = w.ui();
        QCOMPARE(w.windowTitle(), QStringLiteral("阀门诊断"));
        QCOMPARE(ui->menuLine->title(), QStringLiteral("线路(&L)"));
        QCOMPARE(ui->menuHelp->title(), QStringLiteral("帮助(&H)"));
        QCOMPARE(ui->connectButton->text(), QStringLiteral("连接(&C)"));
        QVERIFY(HasChinese(ui->lineStatusLabel->text()));

        QStringList english;
        for (const QString& t : WindowTexts(&w))
            if (!EnglishWords(t.section(QStringLiteral(": "), 1)).isEmpty()) english << t;
        for (QWidget* page : {ui->tabs->widget(0), ui->tabs->widget(1), ui->tabs->widget(2)}) {
            ui->tabs->setCurrentWidget(page);
            QApplication::processEvents();
        }
        QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1Char('\n'))));
    }

    // The walk sees the English window's words (it is not blind).
    void theWalkFindsEnglishInAnEnglishWindow() {
        UseLanguage("en_US");
        DiagnosticsWindow w;
        QStringList english;
        for (const QString& t : WindowTexts(&w)) english << EnglishWords(t.section(QStringLiteral(": "), 1));
        QVERIFY(english.contains(QStringLiteral("Connect")));
        QVERIFY(english.contains(QStringLiteral("Help")));
        QVERIFY(english.contains(QStringLiteral("routine")));
    }

    // A run completed at the start is said in the window's language; the
    // same words in English without a translation.
    void recoveredRunsInTheWindowsLanguage() {
        steptest::CompletedRun r;
        r.name = "20261215T183000Z_FV-101_3f2a";
        r.completed = true;
        r.samples = 150;
        r.samplesFile = steptest::CompletedRun::Samples::Missing;
        UseLanguage("en_US");
        QCOMPARE(QString::fromStdString(diagnostics::RecoveryText(r)),
                 QStringLiteral("Run 20261215T183000Z_FV-101_3f2a was left in progress: completed as cut from its "
                                "150 samples; it has no samples.csv."));
        UseLanguage("zh_CN");
        QCOMPARE(QString::fromStdString(diagnostics::RecoveryText(r)),
                 QStringLiteral("测试记录 20261215T183000Z_FV-101_3f2a 上次未完成：已按其 150 个采样补全为中断的测试"
                                "；没有 samples.csv。"));
    }

    // What the combos give the test and the run does not depend on the
    // language: the keys, never the displayed words.
    void combosGiveTheirKeysInChinese() {
        UseLanguage("zh_CN");
        DiagnosticsWindow w;
        auto* ui = w.ui();
        ui->sequenceCombo->setCurrentIndex(3);
        QCOMPARE(ui->sequenceCombo->currentText(), QStringLiteral("自定义"));
        QVERIFY(ui->stepsEdit->isEnabled());
        ui->kindCombo->setCurrentIndex(1);
        QCOMPARE(ui->kindCombo->currentText(), QStringLiteral("检修前"));
        ui->parityCombo->setCurrentIndex(1);
        QCOMPARE(diagnostics::KeyOf(ui->sequenceCombo), QStringLiteral("custom"));
        QCOMPARE(diagnostics::KeyOf(ui->kindCombo), QStringLiteral("as found"));
        QCOMPARE(diagnostics::KeyOf(ui->parityCombo), QStringLiteral("odd"));
        diagnostics::SelectKey(ui->sequenceCombo, QStringLiteral("large"));
        diagnostics::SelectKey(ui->kindCombo, QStringLiteral("as left"));
        QCOMPARE(ui->sequenceCombo->currentIndex(), 2);
        QCOMPARE(ui->kindCombo->currentIndex(), 2);
    }

    void helpShowsTheManualAndAbout() {
        UseLanguage("zh_CN");
        DiagnosticsWindow w;
        diagnostics::ConnectHelpMenu(&w);
        w.show();
        w.ui()->actionManual->trigger();
        QDialog* manual = nullptr;
        QTRY_VERIFY((manual = w.findChild<QDialog*>(QStringLiteral("manualDialog"))) != nullptr);
        QCOMPARE(manual->windowTitle(), QStringLiteral("阀门诊断使用手册"));
        auto* browser = manual->findChild<QTextBrowser*>(QStringLiteral("manualBrowser"));
        QVERIFY(browser != nullptr);
        QVERIFY(browser->toPlainText().contains(QStringLiteral("valve-diagnostics")));
        QVERIFY(browser->toMarkdown().contains(QStringLiteral("diagnostics-live.png")));
        manual->close();

        QString title, text;
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
                    title = box->windowTitle();
                    text = box->text();
                    box->accept();
                }
        });
        w.ui()->actionAbout->trigger();
        QVERIFY(title.contains(QStringLiteral("关于阀门诊断")));
        QVERIFY(text.contains(QStringLiteral(VALVE_CONSOLE_VERSION)));
        QVERIFY(text.contains(QStringLiteral("版权所有")));
    }
};

int main(int argc, char* argv[]) {
    QTemporaryDir config, data;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics-test"));
    LanguagesTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "LanguagesTest.moc"
