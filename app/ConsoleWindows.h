// The console's windows wired as the program runs them: the main window, the
// serial settings dialog it opens (owned by it) and the port the dialog
// configures. The program, the demo, the tests and the benchmarks all build
// the console through this.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class TForm1;
class TForm2;

struct ConsoleWindows {
    std::unique_ptr<TForm1> form;
    TForm2* dialog = nullptr;  // owned by form

    ConsoleWindows();  // nothing is shown yet; the port stays closed
    ~ConsoleWindows();
    ConsoleWindows(const ConsoleWindows&) = delete;
    ConsoleWindows& operator=(const ConsoleWindows&) = delete;

    // As the operator does: 串口设置, the baud rate item, 确定; every port
    // number names device. Returns whether the port is open.
    bool OpenPort(const QString& device, int baud);
    // Ticks or unticks 自动发送.
    void SetAutoSend(bool on);
};

// Records the error boxes instead of showing them, for as long as it lives
// (tests and benchmarks, where no operator dismisses a box).
struct ErrorRecorder {
    QStringList errors;  // texts of the boxes, in the order shown
    ErrorRecorder();
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;
};
