/*
 * Runs one monitoring session, from a serial device or from a saved capture, and returns 0 or 1
 * with a reason. Live, each turn of one loop waits in poll, reads what has come, records it in the
 * capture and feeds it to the Monitor, whose sink hands decoded frames back to Output. A replay
 * parses the capture record by record and drives the Monitor with the same FeedRead and Idle calls
 * at the recorded times. Either way the session ends with Finish before the summary, so that the
 * last open frame is counted. Write errors don't stop a run; they are kept in Output and reported
 * at the end.
 */
#include "Listener.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "LineSetup.h"
#include "ListenLine.h"
#include "Output.h"

namespace monitor {
namespace {

using serial::MonotonicUs;

constexpr std::size_t kMaxCaptureLine = 1 << 20;  // 64k bytes a record at most, and then some

}  // namespace

// The headers are flushed at once, so that someone following the files sees them before the first
// frame arrives. Put skips streams that are not set.
Output::Output(const Writers& w, const serial::LineFormat& format) : w_(w) {
    Put(w_.csv, CsvHeader());
    Put(w_.capture, CaptureHeader(format));
    Flush();
}

void Output::Flush() {
    for (std::FILE* f : {w_.text, w_.csv, w_.capture}) {
        if (f && std::fflush(f) != 0 && error_ == 0) error_ = errno;
    }
}

void Output::Put(std::FILE* f, const std::string& s) {
    if (!f) return;
    // Zero means "no error" to Error(), so a short write that left errno at zero is stored as EIO.
    // Only the first failure is kept.
    if (std::fwrite(s.data(), 1, s.size(), f) != s.size() && error_ == 0) error_ = errno ? errno : EIO;
}

void Output::Frame(const Decoded& d, const Statistics& stats) {
    Put(w_.text, FrameLine(d, w_.colour) + "\n");
    Put(w_.csv, CsvRow(d));
    // The hint is printed at most once during a run. It waits for 20 frames, although
    // Statistics::Hint already answers from 8, and is tried again at each frame until there is
    // one.
    if (!hintShown_ && stats.frames >= 20) {
        if (const auto hint = stats.Hint()) {
            Put(w_.text, (w_.colour ? "\033[1mhint: " + *hint + "\033[0m" : "hint: " + *hint) + "\n");
            hintShown_ = true;
        }
    }
}

void Output::Bytes(Micros at, const LineByte* bytes, std::size_t n) {
    // An empty record must not be written here: a time without bytes means a quiet line, and a
    // replay would close the open frame at it.
    if (w_.capture && n > 0) Put(w_.capture, CaptureRecord(at, bytes, n));
}

void Output::Quiet(Micros at) {
    if (w_.capture) Put(w_.capture, CaptureRecord(at, nullptr, 0));
}

void Output::Summary(const Statistics& stats) {
    Put(w_.text, "summary\n" + stats.Summary());
    Flush();
}

int Listen(const ListenSettings& settings, const Writers& writers, int stopFd, const std::function<bool()>& stopTaken,
           std::string* error) {
    serial::OpenedLine line;
    bool inUse = false;
    *error = serial::OpenLine(settings.device, settings.format,
                              settings.shared ? serial::LineUse::ListenShared : serial::LineUse::Listen, &line, &inUse);
    if (!error->empty()) {
        if (inUse) *error += "; --shared listens beside its owner";
        return 1;
    }
    const serial::Fd& fd = line.fd;
    if (settings.onListening) settings.onListening();

    Output out(writers, settings.format);
    // The sink needs the monitor's statistics, but the monitor doesn't exist yet while its sink is
    // being built. The pointer is filled in just below, before any byte is fed; the constructor
    // itself doesn't call the sink.
    Monitor* self = nullptr;
    Monitor mon(settings.format, [&out, &self](const Decoded& d) { out.Frame(d, self->Stats()); });
    self = &mon;

    const Micros start = MonotonicUs();
    serial::MarkedStream marks;
    std::vector<serial::MarkedByte> marked;
    std::vector<LineByte> bytes;
    marked.reserve(8192);
    bytes.reserve(8192);
    std::uint8_t buf[4096];
    int status = 0;
    Micros flushed = 0;
    for (;;) {
        Micros now = MonotonicUs() - start;
        // Waits are capped at 100 ms, so this is reached at least about ten times a second even on
        // a silent line, and buffered output doesn't linger.
        if (now - flushed >= 100000) {
            out.Flush();
            flushed = now;
        }
        if (settings.durationUs && now >= *settings.durationUs) break;
        Micros wait = 100000;
        // Wakes up when the open frame is due to close: with the deadline at 5000 and now at 3200
        // the wait is 1800 us. A deadline already passed gives 0, not a negative wait.
        if (const auto deadline = mon.Deadline()) wait = std::min(wait, std::max<Micros>(0, *deadline - now));
        if (settings.durationUs) wait = std::min(wait, *settings.durationUs - now);
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int rc = serial::WaitReadable(fds, stopFd >= 0 ? 2 : 1, wait);
        if (rc < 0) {
            *error = "poll: " + serial::ErrorText(-rc);
            status = 1;
            break;
        }
        // Checked every turn: a line that is always readable must not
        // hold off a stop.
        if (stopFd >= 0 && (fds[1].revents & POLLIN) && stopTaken()) break;
        now = MonotonicUs() - start;
        // A hang-up or an error also goes to read(), whose result then supplies the reason for the
        // message.
        if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            // Taken after the read, so that no byte is dated before it was in hand; FeedRead
            // counts back from this moment.
            const Micros at = MonotonicUs() - start;
            if (n > 0) {
                marked.clear();
                marks.Feed(buf, static_cast<std::size_t>(n), &marked);
                bytes.clear();
                for (const serial::MarkedByte& m : marked) bytes.push_back(LineByte{at, m.value, m.error});
                out.Bytes(at, bytes.data(), bytes.size());
                mon.FeedRead(at, bytes.data(), bytes.size());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                *error = "lost " + settings.device + ": " + (n == 0 ? std::string("hung up") : serial::ErrorText(errno));
                status = 1;
                break;
            }
        }
        // A frame closed by the silence after it: the capture keeps the
        // moment, so that a replay closes it there too.
        if (const auto deadline = mon.Deadline(); deadline && now >= *deadline) {
            // `now` was taken before the read, so bytes that have just come in push the deadline
            // beyond it and their frame stays open for another turn.
            out.Quiet(now);
            mon.Idle(now);
        }
    }
    // Reached after a stop, the end of the duration and a lost line alike, so what was seen until
    // then is still closed and summarised.
    mon.Finish();
    out.Summary(mon.Stats());
    line.Release();
    // Checked after the summary, which flushes and may itself fail. An earlier poll or device
    // error keeps its own message.
    if (status == 0 && out.Error() != 0) {
        *error = "cannot write the output: " + serial::ErrorText(out.Error());
        status = 1;
    }
    return status;
}

int Replay(const std::string& path, const serial::LineFormat& fallback, const Writers& writers, std::string* error) {
    std::FILE* in = std::fopen(path.c_str(), "re");
    if (!in) {
        *error = "cannot read " + path + ": " + serial::ErrorText(errno);
        return 1;
    }
    // The line format comes from the header, which precedes every record.
    CaptureParser parser;
    std::vector<LineByte> bytes;
    std::string line;
    std::optional<Output> out;
    std::optional<Monitor> mon;
    int status = 0;
    std::size_t lineNo = 0;
    // Output and Monitor are built only at the first bytes, because the frame silence depends on a
    // header line that has to be parsed first. The capture stream is left out, so a replay writes
    // no new capture.
    auto begin = [&] {
        const serial::LineFormat format = parser.Format().value_or(fallback);
        out.emplace(Writers{writers.text, writers.colour, writers.csv, nullptr}, format);
        mon.emplace(format, [&](const Decoded& d) { out->Frame(d, mon->Stats()); });
    };
    char chunk[4096];
    bool more = true;
    while (more) {
        line.clear();
        bool complete = false;
        // Gathers one line of any length from 4095-character pieces. A last line without a newline
        // is still parsed, and then ends the loop.
        while (std::fgets(chunk, sizeof chunk, in)) {
            line += chunk;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                complete = true;
                break;
            }
            if (line.size() > kMaxCaptureLine) break;
        }
        if (!complete) {
            more = false;
            if (line.empty()) break;
        }
        ++lineNo;
        if (line.size() > kMaxCaptureLine) {
            *error = path + " line " + std::to_string(lineNo) + ": longer than " + std::to_string(kMaxCaptureLine) + " characters";
            status = 1;
            break;
        }
        std::string why;
        bytes.clear();
        Micros quietAt = -1;
        if (!parser.ParseLine(line, &bytes, &quietAt, &why)) {
            *error = path + " line " + std::to_string(lineNo) + ": " + why;
            status = 1;
            break;
        }
        if (!bytes.empty()) {
            if (!mon) begin();
            // The parser gives all bytes of a record the same time, so the first one's time is the
            // moment of the read.
            mon->FeedRead(bytes.front().at, bytes.data(), bytes.size());
        } else if (quietAt >= 0 && mon) {
            mon->Idle(quietAt);
        }
    }
    if (status == 0 && std::ferror(in)) {
        *error = "cannot read " + path + ": " + serial::ErrorText(errno);
        status = 1;
    }
    std::fclose(in);
    // A capture without any bytes still gets its headers and a summary of zeros.
    if (!mon) begin();
    mon->Finish();
    out->Summary(mon->Stats());
    if (status == 0 && out->Error() != 0) {
        *error = "cannot write the output: " + serial::ErrorText(out->Error());
        status = 1;
    }
    return status;
}

}  // namespace monitor
