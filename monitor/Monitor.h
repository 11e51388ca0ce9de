// The listener's core: bytes in, decoded frames out, the statistics kept.
// The live program and the replay of a capture drive the same object with
// the same bytes and times, so they print the same lines.
#pragma once

#include <functional>

#include "LineFrames.h"
#include "Statistics.h"

namespace monitor {

class Monitor {
public:
    using Sink = std::function<void(const Decoded&)>;

    Monitor(const serial::LineFormat& format, Sink sink);

    // Bytes in arrival order, each with its own time.
    void Feed(const LineByte* bytes, std::size_t n);
    // Bytes read together at `at` (their own times are not used): the last
    // is taken as arrived at `at`, each one before it a character time
    // earlier, never before the byte ahead of it. n bytes cannot have
    // crossed the line in less than n-1 character times, so a reader that
    // comes late sees the gaps there were, no shorter and no longer than
    // the line allows.
    void FeedRead(Micros at, LineByte* bytes, std::size_t n);
    // Nothing arrived until `now`: closes the open frame once it is over.
    void Idle(Micros now);
    // End of input: closes the open frame.
    void Finish();
    // When Idle next has work; empty when no frame is open.
    std::optional<Micros> Deadline() const { return splitter_.Deadline(); }

    const Statistics& Stats() const { return stats_; }

private:
    void Emit();

    FrameSplitter splitter_;
    Decoder decoder_;
    Statistics stats_;
    Sink sink_;
    std::vector<RawFrame> closed_;
    Micros charUs_;
    Micros lastAt_ = 0;
};

}  // namespace monitor
