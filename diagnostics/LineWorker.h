// The serial line of the window, served off the GUI thread. A QThread that
// owns the descriptor: it opens and locks the device, listens first for
// another master, then polls the station back to back at the line's speed
// through the step test's exchange state machine (MasterLink), and writes a
// setpoint when the window asks for one.
//
// What it reads is handed to the window in batches: the thread appends to a
// batch under a mutex and signals dataReady() only when the window has taken
// the previous batch, so a window that paints slowly never holds the line
// up and the event queue never fills.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "LineSetup.h"
#include "MasterLink.h"
#include "SerialLine.h"

namespace diagnostics {

using Micros = std::int64_t;

// Where and how to talk to the station.
struct Connection {
    std::string device;
    serial::LineFormat format;
    std::uint8_t station = 1;
};

// One status answer, timed as the step test times it (when the station took
// its reading: the end of the request plus 3.5 characters).
struct LiveSample {
    Micros t = 0;          // microseconds since the line was opened
    int position = 0;      // tenths of a percent
    int setpoint = -1;     // the last setpoint the station confirmed, -1 when none
    bool signalLoss = false;
    bool pressureLow = false;
};

// What the line brought since the window last asked.
struct LiveBatch {
    std::vector<LiveSample> samples;
    std::vector<QString> foreignFrames;  // frames of another master, described
    steptest::LinkCounters counters;
    Micros now = 0;
};

class LineWorker : public QThread {
    Q_OBJECT
public:
    enum class Phase { Closed, Listening, ForeignMaster, Polling };

    explicit LineWorker(QObject* parent = nullptr);
    ~LineWorker() override;  // closes the line and waits for the thread

    // Opens the line and starts the thread. listenUs: how long to listen
    // before the first request.
    void Open(const Connection& connection, Micros listenUs = 1000000);
    // Ends the thread (the line is closed) and waits for it.
    void Close();

    // Polling although another master was heard.
    void AllowPolling();
    // One setpoint write, tenths of a percent; answered by setpointResult().
    // A write outside lowest..highest is refused without touching the line.
    void WriteSetpoint(int setpoint, int lowest, int highest);

    // The batch gathered since the last call; the next dataReady() follows
    // the next sample after this.
    LiveBatch Take();

    Phase phase() const { return phase_.load(); }

signals:
    // The line is open and listened to.
    void opened();
    // The device could not be opened or set up: the command-line programs'
    // words. The thread has ended.
    void openFailed(const QString& text);
    // A request from another master was heard: no polling until
    // AllowPolling().
    void foreignMaster(const QString& firstFrame);
    void pollingStarted();
    void dataReady();
    // confirmed: the station echoed the write; otherwise why not.
    void setpointResult(int setpoint, bool confirmed, const QString& why);
    // The station stopped answering (text) or answers again (empty).
    void stationSilence(const QString& why);
    // The line went away (unplugged adapter, simulator gone); the thread has
    // ended and the descriptor is closed.
    void lineLost(const QString& why);

protected:
    void run() override;

private:
    struct Command {
        enum Kind { Stop, Allow, Write } kind;
        int setpoint = 0;
    };
    void Post(const Command& c);
    void Publish(const LiveSample* sample, const QString* foreign, const steptest::LinkCounters& c, Micros now);

    Connection connection_;
    Micros listenUs_ = 1000000;
    serial::OpenedLine line_;
    int wakeFd_ = -1;
    std::atomic<Phase> phase_{Phase::Closed};
    // Set as run() returns: what it did is visible to the thread that
    // waited for it (a handover the sanitizers see, unlike QThread's own).
    std::atomic<bool> finished_{true};

    std::mutex commandsMutex_;
    std::atomic<bool> commandsPosted_{false};
    std::vector<Command> commands_;

    std::mutex batchMutex_;
    LiveBatch batch_;
    bool notified_ = false;  // a dataReady() waits to be taken
};

}  // namespace diagnostics
