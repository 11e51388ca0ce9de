// The error display: the message box itself, the test sink, and Guarded.
#include "OpenBoxes.h"
#include "SerialTestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <stdexcept>

using Thrower = std::function<void()>;
Q_DECLARE_METATYPE(Thrower)

class ErrorDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QGuiApplication::setApplicationDisplayName(QStringLiteral("Valve Test")); }
    void messageBox();
    void repeatIsNotStacked();
    void sinkReceivesCaptionAndText();
    void guarded_data();
    void guarded();
};

// With no sink: a modal critical box, one OK button, the application's name
// as caption, the message with its full stop as text.
void ErrorDisplayTest::messageBox() {
    platform::SetErrorSink([](const QString&, const QString&) {});
    platform::SetErrorSink(nullptr);  // an empty sink brings the box back

    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption, text;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    QDeadlineTimer deadline(5000);

    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = true;
            icon = box->icon();
            caption = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            modal = box->isModal();
            box->button(QMessageBox::Ok)->click();
            poll.stop();
        } else if (deadline.hasExpired()) {
            // Do not hang the run when the box never shows up as expected.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    box->done(0);
            poll.stop();
        }
    });
    poll.start();

    platform::ShowError(QStringLiteral("Port gone"));

    QVERIFY(seen);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(caption, QStringLiteral("Valve Test"));
    QCOMPARE(text, QStringLiteral("Port gone."));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
}

namespace {

// Clicks OK on the box with this text once it shows, whatever loop runs.
void DismissWhenShown(const QString& text, QList<QString>* order) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    const QDeadlineTimer deadline(10000);
    QObject::connect(poll, &QTimer::timeout, [poll, text, order, deadline] {
        for (QMessageBox* box : OpenBoxes()) {
            if (box->text() == text || deadline.hasExpired()) {
                order->append(box->text());
                poll->deleteLater();
                poll->stop();
                box->button(QMessageBox::Ok)->click();
                return;
            }
        }
    });
    poll->start();
}

}  // namespace

// A fault that repeats while its box waits for the operator does not stack a
// second box with the same text; a different message still shows on top, and
// once the box has gone the same message shows again.
void ErrorDisplayTest::repeatIsNotStacked() {
    platform::SetErrorSink(nullptr);
    const QString full = QStringLiteral("Output buffer is full. Please check comm status.");
    const QString other = QStringLiteral("Read error (5), Input/output error.");
    int maxOpen = 0;
    bool repeatReturned = false;
    QList<QString> dismissed;

    QTimer watch;
    watch.setInterval(5);
    const QDeadlineTimer giveUp(20000);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        maxOpen = std::max(maxOpen, int(OpenBoxes().size()));
        if (giveUp.hasExpired())  // never hang the run on a stacked box
            for (QMessageBox* box : OpenBoxes()) box->done(0);
    });
    watch.start();

    QTimer::singleShot(50, [&] {
        platform::ShowError(full);  // the box above stands open: returns at once
        repeatReturned = OpenBoxes().size() == 1;
        QTimer::singleShot(50, [&] {
            DismissWhenShown(other, &dismissed);
            platform::ShowError(QStringLiteral("Read error (5), Input/output error"));
            DismissWhenShown(full, &dismissed);
        });
    });
    platform::ShowError(full);
    QVERIFY(repeatReturned);
    QCOMPARE(maxOpen, 2);  // the other message on top of it, never a second "full"
    QCOMPARE(dismissed, (QList<QString>{other, full}));

    // Gone: the message shows again.
    DismissWhenShown(full, &dismissed);
    platform::ShowError(full);
    QCOMPARE(dismissed.size(), 3);
    QCOMPARE(dismissed.last(), full);
    QVERIFY(OpenBoxes().isEmpty());
}

void ErrorDisplayTest::sinkReceivesCaptionAndText() {
    SinkRecorder sink;
    platform::ShowError(QStringLiteral("Read error (5), Input/output error"));
    platform::ShowError(QStringLiteral("Output buffer is full. Please check comm status."));
    QCOMPARE(sink.shown.size(), 2);
    QCOMPARE(sink.shown[0].first, QStringLiteral("Valve Test"));
    QCOMPARE(sink.shown[0].second, QStringLiteral("Read error (5), Input/output error."));
    QCOMPARE(sink.shown[1].second, QStringLiteral("Output buffer is full. Please check comm status."));
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));

    // A title of its own, which window titles do not carry.
    platform::SetApplicationTitle(QStringLiteral("智能定位器"));
    platform::ShowError(QStringLiteral("x"));
    platform::SetApplicationTitle(QString());
    QCOMPARE(sink.shown[2].first, QStringLiteral("智能定位器"));
    QCOMPARE(platform::ApplicationTitle(), QStringLiteral("Valve Test"));
}

void ErrorDisplayTest::guarded_data() {
    QTest::addColumn<Thrower>("body");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("no error") << Thrower([] {}) << QStringList{};
    QTest::newRow("port error") << Thrower([] { throw EVaCommError("Read error (5), Input/output error"); })
                                << QStringList{QStringLiteral("Read error (5), Input/output error.")};
    QTest::newRow("std error, own stop") << Thrower([] { throw std::out_of_range("Bad index."); })
                                         << QStringList{QStringLiteral("Bad index.")};
    QTest::newRow("unknown error") << Thrower([] { throw 42; }) << QStringList{QString()};
}

void ErrorDisplayTest::guarded() {
    QFETCH(Thrower, body);
    QFETCH(QStringList, shown);
    SinkRecorder sink;
    platform::Guarded(body);
    QStringList texts;
    for (const auto& entry : sink.shown)
        texts.append(entry.second);
    QCOMPARE(texts, shown);
}

QTEST_MAIN(ErrorDisplayTest)
#include "ErrorDisplayTest.moc"
