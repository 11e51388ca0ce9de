/*
 * Turns a timed stream of serial bytes into Modbus frames and describes what they say. The
 * splitter gathers bytes given to Push until a pause, a good CRC or the size limit ends the frame,
 * which is appended to the caller's list. Idle ends a frame when no further byte comes, and Finish
 * ends whatever is still open. The decoder must get the frames in line order, because it keeps the
 * last request and the previous frame's end time to pair answers and measure gaps.
 */
#include "LineFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ModbusFrames.h"

namespace monitor {
namespace {

std::string Station(std::uint8_t a) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", a);
    return buf;
}

std::string Percent(int tenths) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d.%d %%", tenths / 10, tenths % 10);
    return buf;
}

std::string OnOff(bool b) { return b ? "on" : "off"; }

}  // namespace

FrameSplitter::FrameSplitter(const serial::LineFormat& format)
    : silenceUs_(format.FrameSilenceUs()),
      charUs_(static_cast<Micros>(std::llround(format.CharTimeUs()))) {
    open_.bytes.reserve(kMaxFrame);
}

// The pause is judged before the byte is stored, so a byte that ends one frame becomes the first
// of the next within the same call.
void FrameSplitter::Push(const LineByte& b, std::vector<RawFrame>* out) {
    Micros at = b.at;
    if (isOpen_) {
        // A stamp earlier than the last one is raised to it, so times within a frame never run
        // backwards.
        if (at < open_.last) at = open_.last;
        const Micros pause = at - open_.last - charUs_;
        // More than 1.5 character times, doubled to stay in integers: with charUs_ at 1000, a
        // pause of 1500 is not over and 1501 is. Such a pause ends the frame only if the CRC
        // already fits; otherwise it is just recorded in pauseInside.
        const bool overT15 = 2 * pause > 3 * charUs_;
        const std::size_t n = open_.bytes.size();
        // Lengths of an exception, a request and a full status answer. Bytes from the same read
        // may show no pause between frames, so there a good CRC at one of these lengths is enough.
        const bool knownLength = n == 5 || n == 8 || n == 13;
        if (pause >= silenceUs_ ||
            ((overT15 || (b.sameRead && knownLength)) && n >= 4 && rtu::FrameCrcOk(open_.bytes.data(), n))) {
            Close(out);
        } else if (open_.bytes.size() >= kMaxFrame) {
            // Must be set before Close, which moves open_ away. cutPending_ lives outside open_
            // and so carries over to mark the next frame as continued.
            open_.cut = true;
            Close(out);
            cutPending_ = true;
        } else if (pause > open_.longestPause) {
            open_.longestPause = pause;
            if (overT15) open_.pauseInside = true;
        }
    }
    if (!isOpen_) {
        isOpen_ = true;
        open_.first = at;
        open_.continued = cutPending_;
        cutPending_ = false;
    }
    open_.bytes.push_back(b.value);
    if (b.error) ++open_.errorBytes;
    open_.last = at;
}

void FrameSplitter::Idle(Micros now, std::vector<RawFrame>* out) {
    if (isOpen_ && now >= *Deadline()) Close(out);
}

void FrameSplitter::Finish(std::vector<RawFrame>* out) {
    if (isOpen_) Close(out);
}

// Same limit as the silence test in Push, solved for time: last byte at 10000, character 1000 and
// silence 4000 give 15000.
std::optional<Micros> FrameSplitter::Deadline() const {
    if (!isOpen_) return std::nullopt;
    return open_.last + charUs_ + silenceUs_;
}

void FrameSplitter::Close(std::vector<RawFrame>* out) {
    out->push_back(std::move(open_));
    open_ = RawFrame{};
    open_.bytes.reserve(kMaxFrame);
    isOpen_ = false;
}

bool IsRequest(Kind k) { return k == Kind::ReadStatus || k == Kind::Setpoint; }
bool IsAnswer(Kind k) { return k == Kind::Status || k == Kind::SetpointEcho || k == Kind::Exception; }

const char* KindName(Kind k) {
    switch (k) {
        case Kind::ReadStatus: return "read_status";
        case Kind::Status: return "status";
        case Kind::Setpoint: return "setpoint";
        case Kind::SetpointEcho: return "setpoint_echo";
        case Kind::Exception: return "exception";
        case Kind::Unknown: break;
    }
    return "unknown";
}

// A frame with a good CRC is still bad if a byte had a line error or a station other than the one
// asked answered.
bool Decoded::Bad() const {
    return !crcOk || frame.errorBytes > 0 || frame.cut || frame.continued || askedStation.has_value();
}

std::string Decoded::Describe() const {
    const std::string st = station ? Station(*station) : "";
    const std::string from = askedStation ? st + " (asked " + Station(*askedStation) + ")" : st;
    switch (kind) {
        case Kind::ReadStatus: return "read status → station " + st;
        case Kind::Setpoint: return "setpoint → " + st + ": " + Percent(*setpoint);
        case Kind::SetpointEcho: return "setpoint echo ← " + from;
        case Kind::Exception: {
            char buf[48];
            std::snprintf(buf, sizeof buf, ": function 0x%02X, code 0x%02X", *exceptionFunction, *exceptionCode);
            return "exception ← " + from + buf;
        }
        case Kind::Status: {
            std::string s = "status ← " + from;
            // The colon goes before the first field present, commas before later ones; a short
            // answer without fields ends after the station.
            std::string sep = ": ";
            if (position) { s += sep + "position " + Percent(*position); sep = ", "; }
            if (signalLoss) { s += sep + "signal loss " + OnOff(*signalLoss); sep = ", "; }
            if (pressureLow) { s += sep + "pressure low " + OnOff(*pressureLow); }
            return s;
        }
        case Kind::Unknown: break;
    }
    return "unknown";
}

Decoded Decoder::Decode(RawFrame frame) {
    Decoded d;
    d.frame = std::move(frame);
    const std::vector<std::uint8_t>& f = d.frame.bytes;
    const std::size_t n = f.size();
    if (previousLast_) d.gap = d.frame.first - *previousLast_;
    previousLast_ = d.frame.last;
    if (n >= 1) d.station = f[0];
    if (n >= 2) d.function = f[1];
    // A frame cut at 256 bytes, or the rest of one, is not a whole frame
    // whatever its last two bytes say.
    d.crcOk = n >= 4 && !d.frame.cut && !d.frame.continued && rtu::FrameCrcOk(f.data(), n);
    // Returning here leaves pending_ untouched, so a damaged frame neither answers nor replaces
    // the open request.
    if (!d.crcOk) return d;

    const std::uint8_t fn = f[1];
    if ((fn & 0x80) != 0 && n == 5) {
        d.kind = Kind::Exception;
        d.exceptionFunction = static_cast<std::uint8_t>(fn & 0x7F);
        d.exceptionCode = f[2];
    } else if (fn == rtu::kFnReadStatus && n == rtu::kRequestLength) {
        if (f[2] == 0 && f[3] == 0 && f[4] == 0 && f[5] == 4) d.kind = Kind::ReadStatus;
    } else if (fn == rtu::kFnReadStatus && n >= 5) {
        d.kind = Kind::Status;
        const rtu::StatusFields s = rtu::ReadStatusFields(f.data(), n);
        d.position = s.position;
        d.signalLoss = s.signalLoss;
        d.pressureLow = s.pressureLow;
    } else if (fn == rtu::kFnSetpoint && n == rtu::kRequestLength && f[2] == 0 && f[3] == 0) {
        // Low byte first: E8 03 gives 0x03E8 = 1000, shown as "100.0 %".
        d.setpoint = f[4] | (f[5] << 8);
        // The echo repeats the request; only the address may differ (a
        // broadcast is echoed with the station's own address).
        const bool echoes = pending_ && pending_->kind == Kind::Setpoint &&
                            std::equal(f.begin() + 1, f.begin() + 6, pending_->bytes.begin() + 1);
        d.kind = echoes ? Kind::SetpointEcho : Kind::Setpoint;
    }

    if (IsRequest(d.kind)) {
        // A new request while one is still open means the earlier one got no answer. The bytes are
        // copied because the echo test needs them after this frame has been returned.
        if (pending_) ++unanswered_;
        pending_ = Pending{d.kind, f[0], d.frame.last, f};
    } else if (IsAnswer(d.kind) && pending_) {
        const Kind want = pending_->kind == Kind::ReadStatus ? Kind::Status : Kind::SetpointEcho;
        const std::uint8_t wantFn = pending_->kind == Kind::ReadStatus ? rtu::kFnReadStatus : rtu::kFnSetpoint;
        // An exception fits only if it names the function of the open request: 0x84 carries 0x04
        // and answers a setpoint. An answer that does not fit leaves the request open for a later
        // one.
        const bool fits = d.kind == want || (d.kind == Kind::Exception && *d.exceptionFunction == wantFn);
        if (fits) {
            d.paired = true;
            d.turnaround = d.frame.first - pending_->last;
            // Any station may answer a broadcast, so only a request to a specific address can show
            // a mismatch.
            if (pending_->station != rtu::kBroadcastAddress && pending_->station != f[0])
                d.askedStation = pending_->station;
            pending_.reset();
        }
    }
    return d;
}

// Shows at most limit bytes, then how many were left out: five bytes with limit 2 end in " ...
// (+3)".
std::string HexBytes(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
    std::string s;
    s.reserve(std::min(bytes.size(), limit) * 3 + 16);
    char buf[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    if (bytes.size() > limit) s += " ... (+" + std::to_string(bytes.size() - limit) + ")";
    return s;
}

}  // namespace monitor
