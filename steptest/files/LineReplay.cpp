/*
 * Feeds a recorded line to a TestRun and compares what the run does with the record. Reads,
 * signals and line failures go into the run at their recorded times; on each tick the run is
 * advanced, and its output must equal the write entry that follows. The replay stops at the first
 * difference, or at the End entry when nothing differed.
 */
#include "LineReplay.h"

#include <csignal>
#include <cstdio>

#include "SerialLine.h"

namespace steptest {

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (const std::uint8_t c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    // Keeps the messages below readable when one side has no bytes.
    return s.empty() ? "nothing" : s;
}

}  // namespace

ReplayResult ReplayLine(const LineRecord& record, TestRun& run) {
    using Kind = LineEntry::Kind;
    ReplayResult r;
    const auto& entries = record.entries;
    const std::string& device = record.header.device;
    // Returns a copy of the result, so the count of writes compared before the difference is kept.
    auto differ = [&r](Micros at, const std::string& what) {
        r.same = false;
        r.difference = "at " + std::to_string(at) + " us: " + what;
        return r;
    };
    bool begun = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LineEntry& e = entries[i];
        switch (e.kind) {
        case Kind::Begin:
            run.Begin(e.at);
            begun = true;
            break;
        case Kind::Signal:
            // Any signal other than SIGINT counts as a request to terminate.
            run.Stop(e.at, e.code == SIGINT ? StopRequest::Interrupt : StopRequest::Terminate);
            break;
        case Kind::Read: run.OnBytes(e.bytes.data(), e.bytes.size(), e.at); break;
        case Kind::LineGone:
            run.OnLineBroken(e.at, LineGoneText(device, e.code == 0 ? "hang-up" : serial::ErrorText(e.code)));
            // After the line is gone the only entry allowed next is End.
            if (i + 1 >= entries.size() || entries[i + 1].kind != Kind::End)
                return differ(e.at, "the record goes on after the line went away");
            break;
        case Kind::Tick: {
            // The run's output and the entry after the tick belong together. That entry is
            // consumed here with ++i, so a Write that reaches the outer switch had no tick before
            // it.
            const std::vector<std::uint8_t> out = run.Advance(e.at);
            const bool wrote = i + 1 < entries.size() && entries[i + 1].kind == Kind::Write;
            if (!out.empty() && !wrote) return differ(e.at, "the run wrote " + Hex(out) + ", the record nothing");
            if (wrote) {
                const LineEntry& w = entries[++i];
                if (w.bytes != out)
                    return differ(w.at, "the run wrote " + Hex(out) + ", the record " + Hex(w.bytes));
                ++r.writes;
                // A failed write is still recorded as a Write, followed by its WriteFailed. The
                // run then hears of a broken line instead of a finished write.
                if (i + 1 < entries.size() && entries[i + 1].kind == Kind::WriteFailed) {
                    const LineEntry& x = entries[++i];
                    run.OnLineBroken(x.at, WriteFailedText(device, serial::ErrorText(x.code)));
                } else {
                    // The write is reported as done once its last byte has left: the recorded
                    // start plus the line time of that many bytes.
                    run.OnWritten(w.at + run.LineTimeUs(w.bytes.size()));
                }
            }
            // Looked up after the write entries were consumed, so i + 1 is the entry after the
            // whole turn. The run must be finished exactly when that entry is End.
            const bool ends = i + 1 < entries.size() && entries[i + 1].kind == Kind::End;
            if (run.Finished(e.at) != ends)
                return differ(e.at, ends ? "the record ends, the run goes on" : "the run ends, the record goes on");
            break;
        }
        case Kind::Write:
        case Kind::WriteFailed: return differ(e.at, "a write in the record outside the loop's turn");
        case Kind::End:
            // The loop ends after a turn that finished the run (checked
            // there) or when the line went away.
            if (!begun || i == 0 || (entries[i - 1].kind != Kind::Tick && entries[i - 1].kind != Kind::Write &&
                                     entries[i - 1].kind != Kind::WriteFailed && entries[i - 1].kind != Kind::LineGone))
                return differ(e.at, "the record ends outside the loop's turn");
            run.End(e.at);
            // Entries after End are not looked at.
            r.same = true;
            return r;
        }
    }
    return differ(entries.empty() ? 0 : entries.back().at, "the record has no end");
}

}  // namespace steptest
