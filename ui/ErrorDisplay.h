// The console's display of errors that leave a handler: a message box with an
// error icon, an OK button, the application's title as caption and the error's
// message as text. Every handler runs through Guarded, so no exception ever
// crosses Qt's event dispatch; the serial component's own reports
// (TVaComm::ErrorOccurred) are wired to ShowError by the main window.
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace platform {

// The message as shown: a full stop is appended when its last character
// sorts after ".".
QString WithFullStop(const QString& message);

// The application's title: the caption of every error box. Kept apart from
// QGuiApplication's display name, which Qt would append to every window title.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();  // the application's name until a title is set

// Shows message (after WithFullStop) and returns when the operator has
// dismissed it. Runs a nested event loop, as any modal box does. While a box
// with the same text stands open, returns at once and shows nothing more.
void ShowError(const QString& message);

// Receives (caption, text) instead of the message box; tests install one.
// An empty function restores the message box.
using ErrorSink = std::function<void(const QString& caption, const QString& text)>;
void SetErrorSink(ErrorSink sink);

// Runs f; an error that leaves it is shown by ShowError and goes no further.
// Errors of the standard library family show their what(); anything else is
// shown with an empty message.
template <class F>
void Guarded(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowError(QString());
    }
}

}  // namespace platform
