/*
 * Writes the line record as text and parses it back. LineRecorder puts out the header in Start and
 * then one line per Add, each time as the difference from the entry before; ParseLineRecord adds
 * the differences up again to get absolute times. A key of one character marks an entry and a
 * longer one a header value, so a new header key needs at least two characters. FormatLineEntry
 * and the switch in ParseLineRecord must agree on what follows the time for each kind.
 */
#include "LineRecord.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace steptest {

namespace {

constexpr const char* kFirstLine = "positioner-steptest line record 1";

// High half first: the byte 0x3f becomes "3f". Unhex reads the halves in the same order.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty text is refused, so a read or write entry without bytes does not parse. On failure *bytes
// may hold the part already converted.
bool Unhex(const std::string& text, std::vector<std::uint8_t>* bytes) {
    if (text.empty() || text.size() % 2 != 0) return false;
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = Nibble(text[i]), lo = Nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// The whole text must be the number: "12x" fails because end does not reach the terminator, and a
// number out of range fails through errno.
bool Integer(const std::string& text, long long* v) {
    if (text.empty()) return false;
    // strtoll sets errno on failure but does not clear it on success, so an old value would look
    // like an overflow.
    errno = 0;
    char* end = nullptr;
    *v = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Header values are one line each: a newline in one would end it.
std::string OneLine(std::string s) {
    // The replacement is not undone on reading: an argument with a newline comes back with a space
    // in its place.
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

// The reason for a failed write is lost here; a caller who wants it calls Close first.
LineRecorder::~LineRecorder() { Close(); }

// A record still open is closed first, so one recorder can serve several runs one after the other.
// A null stream leaves the recorder inactive.
void LineRecorder::Start(std::FILE* out, const LineRecordHeader& h) {
    Close();
    out_ = out;
    // The first entry's time is then counted from 0, where ParseLineRecord starts its sum too.
    last_ = 0;
    error_.clear();
    if (!out_) return;
    std::fprintf(out_, "%s\n", kFirstLine);
    std::fprintf(out_, "started %s\n", OneLine(h.context.started).c_str());
    std::fprintf(out_, "computer %s\n", OneLine(h.context.computer).c_str());
    std::fprintf(out_, "device %s\n", OneLine(h.device).c_str());
    std::fprintf(out_, "pts %d\n", h.context.pseudoTerminal ? 1 : 0);
    std::fprintf(out_, "usb %d\n", h.context.adapter.usb ? 1 : 0);
    std::fprintf(out_, "latency_timer_ms %d\n", h.context.adapter.latencyTimerMs);
    std::fprintf(out_, "latency_timer_path %s\n", OneLine(h.context.adapter.latencyTimerPath).c_str());
    std::fprintf(out_, "latency_timer_command %s\n", OneLine(h.context.adapter.latencyTimerCommand).c_str());
    // One line per argument, in order, so arguments with spaces stay whole.
    for (const std::string& a : h.args) std::fprintf(out_, "arg %s\n", OneLine(a).c_str());
}

void LineRecorder::Add(const LineEntry& e) {
    if (!out_) return;
    // Formatted before last_ moves on, since the time written is the distance from the previous
    // entry.
    const std::string line = FormatLineEntry(e, last_) + "\n";
    last_ = e.at;
    if (std::fputs(line.c_str(), out_) < 0) {
        // The reason is taken before fclose, which may set errno itself.
        error_ = std::strerror(errno);
        std::fclose(out_);
        out_ = nullptr;
    }
}

void LineRecorder::Add(LineEntry::Kind kind, Micros at, const std::uint8_t* data, std::size_t n, int code) {
    // Tested here as well, to spare the copy of the bytes when nothing is recorded.
    if (!out_) return;
    LineEntry e;
    e.kind = kind;
    e.at = at;
    if (data) e.bytes.assign(data, data + n);
    e.code = code;
    Add(e);
}

std::string LineRecorder::Close() {
    if (out_) {
        // Buffered text may reach the disk only now, so fclose can be the first to fail. An
        // earlier reason is kept, and calling Close again returns the same one.
        if (std::fclose(out_) != 0 && error_.empty()) error_ = std::strerror(errno);
        out_ = nullptr;
    }
    return error_;
}

// A read of 01 03 at 1500 us after an entry at 1200 us gives "r 300 0103".
std::string FormatLineEntry(const LineEntry& e, Micros previous) {
    std::string s(1, static_cast<char>(e.kind));
    s += ' ';
    s += std::to_string(e.at - previous);
    switch (e.kind) {
    case LineEntry::Kind::Read:
    case LineEntry::Kind::Write: s += ' ' + Hex(e.bytes); break;
    case LineEntry::Kind::Signal:
    case LineEntry::Kind::WriteFailed:
    case LineEntry::Kind::LineGone: s += ' ' + std::to_string(e.code); break;
    // Begin, Tick and End have nothing after the time; the parser refuses text there.
    default: break;
    }
    return s;
}

// *record is assigned only at the end, so it stays as it was on failure. Whether the entries make
// sense in their order is not checked here; ReplayLine does that.
bool ParseLineRecord(const std::string& text, LineRecord* record, std::string* error) {
    LineRecord r;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    if (!std::getline(in, line) || line != kFirstLine) {
        number = 1;
        return fail("not a line record of positioner-steptest");
    }
    number = 1;
    Micros last = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key.size() == 1) {
            LineEntry e;
            // The cast takes any character; one that is no kind ends in the default branch of the
            // switch below.
            e.kind = static_cast<LineEntry::Kind>(key[0]);
            const auto space2 = value.find(' ');
            long long at = 0;
            if (!Integer(value.substr(0, space2), &at)) return fail("no time");
            // The lines "b 0", "t 250" and "r 40 ff" give the times 0, 250 and 290.
            e.at = last + at;
            last = e.at;
            const std::string rest = space2 == std::string::npos ? std::string() : value.substr(space2 + 1);
            long long code = 0;
            switch (e.kind) {
            case LineEntry::Kind::Read:
            case LineEntry::Kind::Write:
                if (!Unhex(rest, &e.bytes)) return fail("bytes are not hex");
                break;
            case LineEntry::Kind::Signal:
            case LineEntry::Kind::WriteFailed:
            case LineEntry::Kind::LineGone:
                if (!Integer(rest, &code)) return fail("no number");
                e.code = static_cast<int>(code);
                break;
            case LineEntry::Kind::Begin:
            case LineEntry::Kind::Tick:
            case LineEntry::Kind::End:
                if (!rest.empty()) return fail("unexpected text after the time");
                break;
            default: return fail("unknown entry '" + key + "'");
            }
            r.entries.push_back(std::move(e));
            continue;
        }
        LineRecordHeader& h = r.header;
        long long v = 0;
        // A numeric key whose value is not a number falls through the chain and is reported as an
        // unknown header.
        if (key == "started") h.context.started = value;
        else if (key == "computer") h.context.computer = value;
        else if (key == "device") h.device = value;
        else if (key == "pts" && Integer(value, &v)) h.context.pseudoTerminal = v != 0;
        else if (key == "usb" && Integer(value, &v)) h.context.adapter.usb = v != 0;
        else if (key == "latency_timer_ms" && Integer(value, &v)) h.context.adapter.latencyTimerMs = static_cast<int>(v);
        else if (key == "latency_timer_path") h.context.adapter.latencyTimerPath = value;
        else if (key == "latency_timer_command") h.context.adapter.latencyTimerCommand = value;
        else if (key == "arg") h.args.push_back(value);
        else return fail("unknown header '" + key + "'");
    }
    *record = std::move(r);
    return true;
}

}  // namespace steptest
