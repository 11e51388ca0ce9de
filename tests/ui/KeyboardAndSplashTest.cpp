// Keys an operator uses instead of the mouse: Enter and Space press the
// focused push button in the main window and in the settings dialog, Esc
// closes the dialog. And the splash screen stands in the middle of the screen
// that shows it. Runs offscreen on two screens of different sizes side by side.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "ConsoleForms.h"
#include "PtyPair.h"
#include "Unit8.h"

namespace {

// The key and its modifiers travel as one data column, since keypad Enter differs from Return in
// both.
struct KeyPress {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

}  // namespace

// Lets a KeyPress travel through addColumn and QFETCH as a QVariant. The macro specializes a Qt
// template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(KeyPress)

class KeyboardAndSplashTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleForms> console;
    TForm1* form = nullptr;
    TForm2* dialog = nullptr;

    QString Text(const char* label) { return Get<QLabel>(form, label)->text(); }

    // The key goes where the window's focus is, as it would from the keyboard.
    static void Press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // With no focus widget the window itself gets the key. A key that the target leaves
        // unhandled goes on to its parent, which is how Esc on a radio button reaches the dialog.
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, key, modifiers);
    }

    // Shared by two tests, which run once per row with a fresh console each time. The column name
    // must match the variable in QFETCH.
    static void AddKeyRows() {
        QTest::addColumn<KeyPress>("press");
        QTest::newRow("Enter") << KeyPress{Qt::Key_Return, Qt::NoModifier};
        QTest::newRow("keypad Enter") << KeyPress{Qt::Key_Enter, Qt::KeypadModifier};
        QTest::newRow("Space") << KeyPress{Qt::Key_Space, Qt::NoModifier};
    }

private slots:
    void init() {
        console = std::make_unique<ConsoleForms>();
        form = console->form.get();
        dialog = console->dialog;
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    void cleanup() { console.reset(); }

    void keyPressesTheFocusedButtonOfTheMainWindow_data() { AddKeyRows(); }
    void keyPressesTheFocusedButtonOfTheMainWindow() {
        QFETCH(KeyPress, press);
        // This also stops the pacing timer, so from here Label10 grows only when the button is
        // pressed.
        Get<QCheckBox>(form, "CheckBox1")->setChecked(false);  // manual mode: 手动发送 enabled
        const int sent = Text("Label10").toInt();

        Get<QPushButton>(form, "Button2")->setFocus();
        Press(form, press.key, press.modifiers);
        // Exactly one more: a key handled twice would show as sent + 2.
        QCOMPARE(Text("Label10").toInt(), sent + 1);
        Press(form, press.key, press.modifiers);
        QCOMPARE(Text("Label10").toInt(), sent + 2);

        Get<QPushButton>(form, "Button1")->setFocus();  // 计数清零
        Press(form, press.key, press.modifiers);
        QCOMPARE(Text("Label10"), "0");
        QVERIFY(console->errors.isEmpty());
    }

    void enterWithAModifierPressesNothing() {
        // Without automatic requests, a change in Label10 could come only from the two key presses
        // below.
        Get<QCheckBox>(form, "CheckBox1")->setChecked(false);
        const QString sent = Text("Label10");
        Get<QPushButton>(form, "Button2")->setFocus();
        Press(form, Qt::Key_Return, Qt::ControlModifier);
        Press(form, Qt::Key_Return, Qt::AltModifier);
        QCOMPARE(Text("Label10"), sent);
    }

    void tabToSettingsEnterOpensTheDialogAndEscClosesIt() {
        Get<QLineEdit>(form, "Edit1")->setFocus();
        // Button2 is disabled while automatic sending is on, so Tab passes over it.
        for (int i = 0; i < 3; ++i) Press(form, Qt::Key_Tab);  // Edit1 → VrSlider1 → CheckBox1 → Button3
        QVERIFY(form->focusWidget());
        QCOMPARE(form->focusWidget()->objectName(), "Button3");

        bool wasModal = false;
        QTimer inDialog;
        inDialog.setSingleShot(true);
        // The timer must be running before Return is pressed below, because that call stays in the
        // dialog's event loop until something closes the dialog; this handler does so with Esc.
        connect(&inDialog, &QTimer::timeout, this, [&] {
            wasModal = QApplication::activeModalWidget() == dialog;
            Press(dialog, Qt::Key_Escape);
        });
        inDialog.start(50);
        Press(form, Qt::Key_Return);  // returns when the dialog has closed

        QVERIFY(wasModal);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!form->VaComm1->Active());
        QCOMPARE(dialog->PortBusy, 0);
        QVERIFY(console->errors.isEmpty());
    }

    void keyOnOkOpensThePort_data() { AddKeyRows(); }
    void keyOnOkOpensThePort() {
        QFETCH(KeyPress, press);
        PtyPair pty;
        // The lambda refers to the local pty, so the naming must not be used after this test
        // returns.
        form->VaComm1->SetDeviceNaming([&pty](int n) {
            return n == 1 ? QString::fromStdString(pty.slavePath) : QString("/nonexistent/port%1").arg(n);
        });
        dialog->show();
        // From the stop-bit group, Tab reaches 确定 (RadioGroup3 → Button1 in the tab order).
        auto* ok = Get<QPushButton>(dialog, "Button1");
        Get<QGroupBox>(dialog, "RadioGroup3")->findChildren<QRadioButton*>().first()->setFocus();
        // Stops as soon as the button has the focus and gives up after three Tabs, so a broken tab
        // order fails the comparison below and does not loop forever.
        for (int i = 0; i < 3 && dialog->focusWidget() != ok; ++i) Press(dialog, Qt::Key_Tab);
        QCOMPARE(dialog->focusWidget(), ok);

        Press(dialog, press.key, press.modifiers);
        QVERIFY2(console->errors.isEmpty(), qPrintable(console->errors.join('\n')));
        QVERIFY(form->VaComm1->Active());
        QCOMPARE(form->VaComm1->Baudrate(), TVaBaudrate::br19200);
        QVERIFY(!dialog->isVisible());
        // Closed while pty still exists; the console lives on until cleanup().
        form->VaComm1->Close();
    }

    void backByKeyChangesNothing_data() {
        QTest::addColumn<KeyPress>("press");
        QTest::addColumn<bool>("onBack");  // the focus on 返回, or left on a radio item
        QTest::newRow("Enter on 返回") << KeyPress{Qt::Key_Return, Qt::NoModifier} << true;
        QTest::newRow("Space on 返回") << KeyPress{Qt::Key_Space, Qt::NoModifier} << true;
        QTest::newRow("Esc") << KeyPress{Qt::Key_Escape, Qt::NoModifier} << false;
    }
    void backByKeyChangesNothing() {
        QFETCH(KeyPress, press);
        QFETCH(bool, onBack);
        dialog->show();
        auto* item = Get<QGroupBox>(dialog, "RadioGroup1")->findChildren<QRadioButton*>().first();
        item->setChecked(true);  // 2400bps chosen, then abandoned
        // The Esc row leaves the focus on a radio button, so the key has to work without Button2
        // being focused.
        if (onBack) Get<QPushButton>(dialog, "Button2")->setFocus();
        else item->setFocus();

        Press(dialog, press.key, press.modifiers);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!form->VaComm1->Active());
        QCOMPARE(form->VaComm1->Baudrate(), TVaBaudrate::br2400);  // the port's own start setting
        QCOMPARE(dialog->PortBusy, 0);
        QVERIFY(console->errors.isEmpty());
    }

    void splashIsCentredOnTheScreenThatShowsIt_data() {
        QTest::addColumn<int>("screen");
        QTest::newRow("1280x1024, where a new window goes") << 0;
        QTest::newRow("1024x768 to its right") << 1;
    }
    void splashIsCentredOnTheScreenThatShowsIt() {
        QFETCH(int, screen);
        const QList<QScreen*> screens = QGuiApplication::screens();
        // Fails here if the platform did not take the two-screen layout written by main().
        QCOMPARE(screens.size(), 2);
        const QRect area = screens[screen]->geometry();

        Ttitle splash;
        // Moved before it shows, since its position tells which screen it belongs to; the first
        // row leaves the placing to the platform.
        if (screen != 0) splash.move(area.topLeft() + QPoint(20, 10));  // placed there before it shows
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        QCOMPARE(splash.frameGeometry().size(), QSize(568, 493));
        // Halves are rounded down: the first screen gives (1280 - 568) / 2 = 356 and (1024 - 493)
        // / 2 = 265, the second 1280 + 228 = 1508 and 137.
        QCOMPARE(splash.frameGeometry().topLeft(),
                 area.topLeft() + QPoint((area.width() - 568) / 2, (area.height() - 493) / 2));
    }
};

// Two offscreen screens: 1280×1024 at the origin and 1024×768 to its right.
int main(int argc, char* argv[]) {
    // Declared before the application so that it is destroyed after it, and screens.json with it.
    // QTEST_MAIN would not do here, because the layout has to exist before QApplication is
    // constructed.
    QTemporaryDir dir;
    if (!dir.isValid()) qFatal("no temporary directory");
    const QString config = dir.filePath("screens.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(config));
    // The right screen starts at x = 1280, where the left one ends.
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "dpr": 1},
        {"name": "right", "x": 1280, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "dpr": 1}]})");
    // Flushes the text to the file before the platform plugin reads it.
    file.close();
    // Qt reads this while QApplication is constructed, so it is set before that; it replaces a
    // platform chosen in the environment.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + QDir::toNativeSeparators(config)).toLocal8Bit());

    QApplication app(argc, argv);
    KeyboardAndSplashTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "KeyboardAndSplashTest.moc"
