#include "ErrorDisplay.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <utility>

namespace platform {

namespace {

ErrorSink& Sink() {
    static ErrorSink sink;
    return sink;
}

QString& Title() {
    static QString title;
    return title;
}

// Texts of the boxes standing open now (nested ones included).
QStringList& OpenTexts() {
    static QStringList texts;
    return texts;
}

}  // namespace

void SetApplicationTitle(const QString& title) { Title() = title; }

QString ApplicationTitle() {
    return Title().isEmpty() ? QGuiApplication::applicationDisplayName() : Title();
}

QString WithFullStop(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ShowError(const QString& message) {
    const QString text = WithFullStop(message);
    const QString caption = ApplicationTitle();

    // The same message already stands open (a fault that repeats while its
    // box waits for the operator): it is not stacked a second time.
    if (OpenTexts().contains(text))
        return;
    OpenTexts().append(text);
    struct Shown {
        QString text;
        ~Shown() { OpenTexts().removeOne(text); }
    } shown{text};

    // A copy, so a sink that replaces itself while running stays alive.
    if (const ErrorSink sink = Sink()) {
        sink(caption, text);
        return;
    }

    // Without a widget application (command-line tools) there is nothing to
    // show a box on; the message still reaches the operator.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        return;
    }

    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void SetErrorSink(ErrorSink sink) { Sink() = std::move(sink); }

}  // namespace platform
