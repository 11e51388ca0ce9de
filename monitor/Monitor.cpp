/*
 * Moves bytes through splitter, decoder and statistics to the sink, with closed_ holding finished
 * frames until Emit passes them on.
 */
#include "Monitor.h"

namespace monitor {

Monitor::Monitor(const serial::LineFormat& format, Sink sink)
    : splitter_(format), stats_(format), sink_(std::move(sink)), charUs_(splitter_.CharUs()) {}

void Monitor::FeedRead(Micros at, LineByte* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // With 1000 us characters, three bytes read at 10000 are dated 8000, 9000 and 10000; if
        // lastAt_ is 8500, the first becomes 8500.
        Micros t = at - static_cast<Micros>(n - 1 - i) * charUs_;
        if (t < lastAt_) t = lastAt_;
        bytes[i].at = t;
        bytes[i].sameRead = i > 0;
        lastAt_ = t;
    }
    Feed(bytes, n);
}

void Monitor::Feed(const LineByte* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i].at > lastAt_) lastAt_ = bytes[i].at;
        splitter_.Push(bytes[i], &closed_);
        if (!closed_.empty()) Emit();
    }
}

void Monitor::Idle(Micros now) {
    splitter_.Idle(now, &closed_);
    Emit();
}

void Monitor::Finish() {
    splitter_.Finish(&closed_);
    Emit();
}

void Monitor::Emit() {
    for (RawFrame& f : closed_) {
        const Decoded d = decoder_.Decode(std::move(f));
        // Counted before the sink runs, so the sink's statistics include this frame.
        stats_.Add(d);
        stats_.SetUnanswered(decoder_.Unanswered());
        if (sink_) sink_(d);
    }
    closed_.clear();
}

}  // namespace monitor
