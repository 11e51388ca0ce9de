// The search for a positioner whose line settings are unknown, on a thread
// of its own: the step test's finder (FindPositioner) driven by its loop on
// the window's port while the window is not connected. It tells how far it
// has got a few times a second and what it found at the end; Cancel() ends
// it once the request on the line has gone out.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "FindPositioner.h"
#include "SerialLine.h"

namespace diagnostics {

// How far a search has got, 0..1, as far as its result tells: each try
// weighed by how long it may take; the address scan (when the settings ask
// for one) counted at three formats until the sweep has chosen them.
double FindFraction(const steptest::FindResult& r, const steptest::FindSettings& settings);

// What a search left when it ended.
struct FindEnd {
    enum class Outcome { Found, NothingFound, Stopped, LineFailed, OpenFailed };
    Outcome outcome = Outcome::NothingFound;
    serial::LineFormat format;   // when found
    std::uint8_t station = 0;
    int position = 0;            // tenths of a percent
    bool echoes = false;         // the adapter echoes requests
    std::string notice;          // then the notice the command line prints
    // The command-line program's words: what was found, what was tried, why
    // the line failed or could not be opened.
    std::string text;
};

class FindWorker : public QThread {
    Q_OBJECT
public:
    static constexpr int kProgressMs = 200;  // at most five updates a second

    explicit FindWorker(QObject* parent = nullptr);
    ~FindWorker() override;  // cancels and waits for the thread

    // Opens `device` and searches it on the thread; false while a search
    // is still under way.
    bool Start(const std::string& device, const steptest::FindSettings& settings);
    // The search ends: ended() follows within a few tens of milliseconds.
    void Cancel();
    // The last search's end, once ended() was signalled.
    FindEnd TakeEnd();

signals:
    // fraction: 0..1; lines: the finder's lines since the last update.
    void progressed(double fraction, const QStringList& lines);
    // The search has ended (or the device could not be opened): TakeEnd().
    void ended();

protected:
    void run() override;

private:
    std::string device_;
    steptest::FindSettings settings_;
    int cancelFd_ = -1;
    // Set as run() returns: what it did is visible to the thread that
    // waited for it (a handover the sanitizers see, unlike QThread's own).
    std::atomic<bool> finished_{true};
    std::atomic<bool> told_{false};  // ended() has been signalled

    std::mutex endMutex_;
    FindEnd end_;
};

}  // namespace diagnostics
