// Small helpers shared by the serial tests.
#pragma once

#include "ErrorDisplay.h"
#include "SerialLine.h"
#include "VaComm.h"

#include <QDir>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <exception>
#include <vector>

// Collects what ShowError would have shown while it lives.
struct SinkRecorder {
    QList<QPair<QString, QString>> shown;  // (caption, text)
    SinkRecorder() {
        platform::SetErrorSink([this](const QString& caption, const QString& text) {
            shown.append({caption, text});
        });
    }
    ~SinkRecorder() { platform::SetErrorSink(nullptr); }
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;
};

// The message of the EVaCommError f raises; "<no error>" when it raises none,
// "<other error>" for anything else.
template <class F>
QString RaisedMessage(F&& f) {
    try {
        f();
    } catch (const EVaCommError& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("<other error>");
    }
    return QStringLiteral("<no error>");
}

inline int OpenFdCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                                .size());
}

// Bytes that show loss, duplication, reordering and translation: every value
// once (0x00, XON/XOFF, CR/LF, ^C, ^D, 0xff ...), then a sequence with no
// short period.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = i < 256 ? static_cast<std::uint8_t>(i + seed) : static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

inline TVaComm::DeviceNaming NameIs(const std::string& path) {
    const QString p = QString::fromStdString(path);
    return [p](int) { return p; };
}

// Puts a terminal into the state a login shell would leave it in (line
// editing, echo, signals, flow control, output processing), so that a test
// shows the component's own settings rather than those PtyPair starts with.
inline bool Cook(int fd) { return serial::ApplyCookedMode(fd) == 0; }
