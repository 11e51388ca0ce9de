// The positioner's side of the Modbus RTU link, free of I/O: the caller feeds
// the bytes it reads with the time they arrived and polls it while the line
// is quiet; the slave cuts frames at 3.5 character times of silence, answers
// the ones for its station (or broadcast) and returns what to put on the line
// and when. Fault injection (drop, corrupt, delay, split, noise, wrong
// address) is decided here from seeded generators, so a run can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LineTiming.h"
#include "PositionerModel.h"
#include "SimRandom.h"
#include "SimStats.h"

namespace sim {

// Probabilities are 0..1; durations in microseconds.
struct FaultSettings {
    double drop = 0.0;          // withhold the answer
    double corrupt = 0.0;       // flip one byte of the answer (after the CRC)
    Micros delayUs = 0;         // extra wait before answering ...
    double delayP = 1.0;        // ... with this probability
    double split = 0.0;         // send the answer in 2 or 3 chunks ...
    Micros splitGapUs = 1000;   // ... with this much silence between them
    double noise = 0.0;         // send 1..3 random bytes ahead of the answer ...
    Micros noiseGapUs = 120000; // ... and this much silence between them and it
    double wrongAddress = 0.0;  // answer with another station's address (good CRC)
};

struct SlaveConfig {
    std::uint8_t address = 0x01;
    LineFormat line;
    std::uint64_t seed = 1;
    FaultSettings faults;
};

// Bytes to send back to back (paced at the character time), after
// `gapBeforeUs` of silence following the end of the previous segment.
struct Segment {
    Micros gapBeforeUs = 0;
    std::vector<std::uint8_t> bytes;
};

// What to send for one request: the first segment's first character starts
// no earlier than `notBefore`. The last segment ends with the answer's last
// byte; noise, when injected, is the first segment.
struct Transmission {
    Micros notBefore = 0;
    std::vector<Segment> segments;

    // The segments' bytes joined.
    std::vector<std::uint8_t> AllBytes() const;
};

class RtuSlave {
public:
    static constexpr std::size_t kMaxFrame = 256;  // longest RTU frame
    static constexpr std::size_t kRequestLength = 8;
    static constexpr std::uint8_t kExIllegalFunction = 0x01;
    static constexpr std::uint8_t kExIllegalAddress = 0x02;

    RtuSlave(const SlaveConfig& config, const PositionerModel& model);

    // Bytes read from the line at `now`. If the line had been silent for
    // 3.5 characters before them, the frame collected so far is closed first
    // and its answer (if any) returned.
    std::optional<Transmission> OnReceive(const std::uint8_t* data, std::size_t n, Micros now);

    // Closes the frame collected so far once the line has been silent for
    // 3.5 characters at `now`; returns its answer, if any.
    std::optional<Transmission> OnIdle(Micros now);

    // The time at which OnIdle will close the pending frame; empty when no
    // bytes are pending.
    std::optional<Micros> FrameDeadline() const;

    // The caller put the last byte of an answer on the line at `when`: it
    // counts as sent, and the next request's first byte measures the
    // master's turnaround from it.
    void OnAnswerSent(Micros when);
    // The caller could not send an answer.
    void OnWriteError() { ++counters_.writeErrors; }
    // A frame of n bytes heard at another line format than this station's:
    // garbage, counted with the bad CRCs.
    void OnGarbled(std::size_t n) {
        ++counters_.badCrc;
        if (logger_) logger_("rx " + std::to_string(n) + " bytes ignored: garbage (the master uses another line format)");
    }

    PositionerModel& Model() { return model_; }
    const PositionerModel& Model() const { return model_; }
    std::uint8_t Address() const { return config_.address; }
    const SimCounters& Counters() const { return counters_; }
    const IntervalRing& Turnarounds() const { return turnarounds_; }

    // Receives one line per closed frame (hex dump and verdict) when set.
    void SetLogger(std::function<void(const std::string&)> logger) { logger_ = std::move(logger); }

private:
    std::optional<Transmission> CloseFrame();
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& f, Micros at, std::string& verdict);
    std::vector<std::uint8_t> Exception(std::uint8_t function, std::uint8_t code) const;
    std::optional<Transmission> ApplyFaults(std::vector<std::uint8_t> answer, Micros notBefore);
    void Log(const std::vector<std::uint8_t>& f, const std::string& verdict) const;

    SlaveConfig config_;
    PositionerModel model_;
    Micros silenceUs_;

    std::vector<std::uint8_t> frame_;
    std::size_t frameBytes_ = 0;  // bytes seen, including any beyond kMaxFrame
    Micros frameFirst_ = 0;
    Micros frameLast_ = 0;

    std::optional<Micros> lastAnswerEnd_;

    SimRandom dropRng_, wrongRng_, corruptRng_, delayRng_, splitRng_, noiseRng_;

    SimCounters counters_;
    IntervalRing turnarounds_;
    std::function<void(const std::string&)> logger_;
};

}  // namespace sim
