/*
 * Drives the monitor's two kinds of run: bytes from a serial line or from a capture file go into a
 * Monitor, whose sink hands each decoded frame to an Output. Output does the writing to the text,
 * CSV and capture streams and keeps the first write error, which both runs look at after the
 * summary. Both open their input first, build the Output and then the Monitor, feed bytes and
 * quiet moments in order, and end with Finish and Summary. A live run puts each batch and each
 * quiet moment in the capture before the Monitor gets it; a replay feeds those records back and
 * writes no capture.
 */
#include "Listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

// 1 << 20 is 1048576 characters; the bound keeps a file without newlines from growing the line
// buffer in Replay without end.
constexpr std::size_t kMaxCaptureLine = 1 << 20;  // 64k bytes a record at most, and then some

// A line from the file made safe to print, cut short.
std::string Shown(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < 60; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return text.size() > 60 ? out + "..." : out;
}

}  // namespace

// The headers are flushed at once, so a reader following the files finds them before the first
// frame arrives.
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
    // A short write can leave errno at 0; EIO stands in then, because error_ == 0 means that
    // nothing has failed.
    if (std::fwrite(s.data(), 1, s.size(), f) != s.size() && error_ == 0) error_ = errno ? errno : EIO;
}

void Output::Frame(const Decoded& d, const Statistics& stats) {
    Put(w_.text, FrameLine(d, w_.colour) + "\n");
    Put(w_.csv, CsvRow(d));
    // The hint goes to the text stream once a run, at 20 frames at the earliest. While Hint() has
    // nothing to say, it is asked again at each later frame.
    if (!hintShown_ && stats.frames >= 20) {
        if (const auto hint = stats.Hint()) {
            Put(w_.text, (w_.colour ? "\033[1mhint: " + *hint + "\033[0m" : "hint: " + *hint) + "\n");
            hintShown_ = true;
        }
    }
}

void Output::Bytes(Micros at, const LineByte* bytes, std::size_t n) {
    // An empty batch must not be written: a record without bytes means a quiet line, and a replay
    // would close a frame there.
    if (w_.capture && n > 0) Put(w_.capture, CaptureRecord(at, bytes, n));
}

void Output::Quiet(Micros at) {
    if (w_.capture) Put(w_.capture, CaptureRecord(at, nullptr, 0));
}

void Output::Summary(const Statistics& stats) {
    Put(w_.text, "summary\n" + stats.Summary());
    Flush();
}

// Each turn of the loop flushes if due, works out how long it may sleep, polls, looks for a stop,
// reads once, and closes a frame whose silence is over. stopTaken must be callable whenever stopFd
// is not negative.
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
    // A copy, because openFiles fills in the streams and the caller's Writers is const.
    Writers w = writers;
    if (settings.openFiles) {
        *error = settings.openFiles(&w);
        if (!error->empty()) return 1;
    }
    if (settings.onListening) settings.onListening();

    Output out(w, settings.format);
    // The sink needs the statistics of the Monitor it is passed to, which does not exist yet. The
    // pointer is set before any byte is fed, so it is valid by the time a frame comes out.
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
        // Flushes at most every 100 ms, not at each frame. The sleep below is capped at the same
        // 100 ms, so a quiet line does not hold back buffered output.
        if (now - flushed >= 100000) {
            out.Flush();
            flushed = now;
        }
        if (settings.durationUs && now >= *settings.durationUs) break;
        // The sleep ends at whichever comes first: 100 ms, the open frame's deadline or the end of
        // the run. With a deadline 2000 us ahead it is 2000 us; a deadline already past gives 0,
        // not a negative wait.
        Micros wait = 100000;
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
        // Taken again because the poll may have slept up to 100 ms; the deadline check at the end
        // of the turn needs the time after it.
        now = MonotonicUs() - start;
        // A hang-up or an error also leads to the read, whose result then tells that the line is
        // lost.
        if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            const Micros at = MonotonicUs() - start;
            if (n > 0) {
                marked.clear();
                marks.Feed(buf, static_cast<std::size_t>(n), &marked);
                bytes.clear();
                // All bytes of one read get the same time here; FeedRead dates them back by
                // character times. The capture is written before that, with the time of the read.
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
            out.Quiet(now);
            mon.Idle(now);
        }
    }
    // Reached however the loop ended, so the frame still open and the summary are written even
    // when the line was lost.
    mon.Finish();
    out.Summary(mon.Stats());
    line.Release();
    // Checked after Summary, which flushes, so that late write errors count too. A lost line keeps
    // its own message.
    if (status == 0 && out.Error() != 0) {
        *error = "cannot write the output: " + serial::ErrorText(out.Error());
        status = 1;
    }
    return status;
}

namespace {

// What --replay may read: a regular file or a FIFO. Anything else, said.
std::string NotACapture(const std::string& path, const struct stat& st) {
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return path + " is a device, not a capture (--device listens on a device; --replay reads a file that "
                      "--capture wrote)";
    if (S_ISDIR(st.st_mode)) return path + " is a folder, not a capture";
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return {};
    return path + " is not a file, not a capture";
}

constexpr const char* kCaptureMagic = "# positioner-monitor capture ";

}  // namespace

int Replay(const std::string& path, const serial::LineFormat& fallback, const Writers& writers, std::string* error,
           int stopFd, const std::function<bool()>& stopTaken) {
    // Looked at before it is opened: opening a device can act on it, and a
    // FIFO is opened without waiting for its writer (the wait is the loop's,
    // where a stop gets through).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot read " + path + ": " + serial::ErrorText(errno);
        return 1;
    }
    if (std::string why = NotACapture(path, st); !why.empty()) {
        *error = why;
        return 1;
    }
    // O_NONBLOCK lets a FIFO open without a writer, and O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    const serial::Fd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in || ::fstat(in.get(), &st) != 0) {
        *error = "cannot read " + path + ": " + serial::ErrorText(errno);
        return 1;
    }
    // Checked again on the open descriptor: the path may have come to name something else since
    // the first look.
    if (std::string why = NotACapture(path, st); !why.empty()) {
        *error = why;
        return 1;
    }
    // The line format comes from the header, which precedes every record.
    CaptureParser parser;
    std::vector<LineByte> bytes;
    std::optional<Output> out;
    std::optional<Monitor> mon;
    int status = 0;
    std::size_t lineNo = 0;
    // Put off until the first record with bytes, when the header lines before it have been parsed.
    // The capture stream is left null, so a replay writes none.
    auto begin = [&] {
        const serial::LineFormat format = parser.Format().value_or(fallback);
        out.emplace(Writers{writers.text, writers.colour, writers.csv, nullptr}, format);
        mon.emplace(format, [&](const Decoded& d) { out->Frame(d, mon->Stats()); });
    };
    auto fail = [&](const std::string& why) {
        *error = why;
        status = 1;
    };
    // One line of the file, without its newline; false once it failed.
    auto take = [&](const std::string& line) {
        ++lineNo;
        // "# positioner-monitor capture 2" matches the prefix but not the whole line, and gets
        // this clearer message. A first line without the prefix is left to ParseLine.
        if (lineNo == 1 && line.compare(0, std::strlen(kCaptureMagic), kCaptureMagic) == 0 &&
            line != std::string(kCaptureMagic) + "1") {
            fail(path + " is a capture of another format (\"" + Shown(line) +
                 "\"); this positioner-monitor reads format 1");
            return false;
        }
        std::string why;
        bytes.clear();
        // -1 stands for no quiet record, since 0 is a valid time.
        Micros quietAt = -1;
        if (!parser.ParseLine(line, &bytes, &quietAt, &why)) {
            if (lineNo == 1) fail(path + " is not a capture (line 1: " + why + ")");
            else fail(path + " line " + std::to_string(lineNo) + ": " + why);
            return false;
        }
        if (!bytes.empty()) {
            if (!mon) begin();
            // The first byte's time stands for the whole record, as the time of the read did in
            // the live run. A quiet record before any bytes is passed over: no frame can be open
            // yet.
            mon->FeedRead(bytes.front().at, bytes.data(), bytes.size());
        } else if (quietAt >= 0 && mon) {
            mon->Idle(quietAt);
        }
        return true;
    };

    // Kept across reads, because a chunk may end in the middle of a line.
    std::string line;
    std::vector<char> chunk(65536);
    bool stopped = false;
    for (;;) {
        // A stop is looked for before every read: a file that never ends
        // (or a FIFO that stays silent) cannot hold it off.
        pollfd fds[2] = {{in.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int rc = serial::WaitReadable(fds, stopFd >= 0 ? 2 : 1, 100000);
        if (rc < 0) {
            fail("poll: " + serial::ErrorText(-rc));
            break;
        }
        if (stopFd >= 0 && (fds[1].revents & POLLIN) && stopTaken && stopTaken()) {
            stopped = true;
            break;
        }
        // After a timeout the loop only goes round to look for a stop again.
        if (rc == 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            fail("cannot read " + path + ": " + serial::ErrorText(errno));
            break;
        }
        if (n == 0) {
            // The end (a FIFO's writer gone); a last line without its newline counts.
            if (!line.empty()) take(line);
            break;
        }
        bool ok = true;
        for (ssize_t i = 0; i < n && ok; ++i) {
            const char c = chunk[static_cast<std::size_t>(i)];
            // The newline is tested before the length, so a line of exactly kMaxCaptureLine
            // characters passes and one more character fails. lineNo counts finished lines, hence
            // lineNo + 1 for the one being gathered.
            if (c == '\n') {
                ok = take(line);
                line.clear();
            } else if (c == '\0') {
                fail(path + (lineNo == 0 ? " is not a capture (a NUL byte in line 1: it is not text)"
                                         : " line " + std::to_string(lineNo + 1) + ": a NUL byte (not text)"));
                ok = false;
            } else if (line.size() >= kMaxCaptureLine) {
                fail(lineNo == 0 ? path + " is not a capture (line 1 is longer than " +
                                       std::to_string(kMaxCaptureLine) + " characters)"
                                 : path + " line " + std::to_string(lineNo + 1) + ": longer than " +
                                       std::to_string(kMaxCaptureLine) + " characters");
                ok = false;
            } else {
                line += c;
            }
        }
        if (!ok) break;
    }
    // A line only partly read at the stop is dropped; lineNo names the last one taken.
    if (stopped) {
        *error = "replay of " + path + " stopped after line " + std::to_string(lineNo) +
                 "; what came before is decoded above";
        status = kReplayStopped;
    }
    // Without any byte record nothing has been set up yet; doing it here still gives the CSV
    // header and an empty summary.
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
