/*
 * Carries one request at a time and sorts what comes back into echo, answer, noise and late
 * frames. Begin() moves the link to Waiting; OnBytes() closes a complete good frame at once, while
 * OnTime() closes the rest by silence and raises the timeout. Each outcome passes through Finish()
 * into Gap, and after the silence the link is Idle again. Callers should ask CanSend() before a
 * request, because Begin() drops whatever was being gathered.
 */
#include "MasterLink.h"

#include <algorithm>
#include <cstring>

namespace steptest {

namespace {
constexpr std::size_t kStatusLength = rtu::status::kLength;  // 13
constexpr std::size_t kEchoLength = rtu::kRequestLength;     // 8
// Address, function, exception code and two CRC bytes.
constexpr std::size_t kExceptionLength = 5;
constexpr std::size_t kMinFrame = 4;  // address, function, CRC
}  // namespace

// At about 573 us per character, 13 bytes take 7449 us, giving a timeout of 107449 us.
Micros DefaultTimeoutUs(Micros charUs, int answerBytes) {
    return charUs * answerBytes + 100000;
}

MasterLink::MasterLink(std::uint8_t address, const LinkTiming& timing) : address_(address), timing_(timing) {
    if (timing_.statusTimeoutUs <= 0)
        timing_.statusTimeoutUs = DefaultTimeoutUs(timing_.charUs, static_cast<int>(kStatusLength));
    if (timing_.setpointTimeoutUs <= 0)
        timing_.setpointTimeoutUs = DefaultTimeoutUs(timing_.charUs, static_cast<int>(kEchoLength));
    rx_.reserve(kMaxFrame);
}

// Also moves the state from Gap to Idle. Late bytes still in rx_ hold the line busy until OnTime()
// has closed them.
bool MasterLink::CanSend(Micros now) {
    if (state_ == State::Gap && rx_.empty() && now >= gapEnd_) state_ = State::Idle;
    return state_ == State::Idle;
}

rtu::RequestFrame MasterLink::BeginStatus(Micros requestEnd) {
    ++counters_.statusRequests;
    return Begin(rtu::BuildReadStatusRequest(address_), false, requestEnd);
}

rtu::RequestFrame MasterLink::BeginSetpoint(std::uint16_t setpoint, Micros requestEnd) {
    ++counters_.setpointRequests;
    return Begin(rtu::BuildSetpointRequest(address_, setpoint), true, requestEnd);
}

// Shifts the deadline by the same amount, so the length of the timeout stays: a request that ends
// 800 us later than planned is awaited 800 us longer.
void MasterLink::RequestLeft(Micros requestEnd) {
    if (state_ != State::Waiting) return;
    deadline_ += requestEnd - requestEnd_;
    requestEnd_ = requestEnd;
}

rtu::RequestFrame MasterLink::Begin(const rtu::RequestFrame& frame, bool setpoint, Micros requestEnd) {
    ++counters_.requests;
    request_ = frame;
    setpointInFlight_ = setpoint;
    requestEnd_ = requestEnd;
    // The answer to a setpoint has the same form as the request, so an echo and an answer cannot
    // be told apart. Auto therefore expects a setpoint echo only after an earlier echo has shown
    // that the adapter sends them; otherwise the real answer would be removed.
    echoExpected_ = timing_.echo == EchoMode::On ||
                    (timing_.echo == EchoMode::Auto && (!setpoint || counters_.echoes > 0));
    deadline_ = requestEnd + (setpoint ? timing_.setpointTimeoutUs : timing_.statusTimeoutUs);
    state_ = State::Waiting;
    rx_.clear();
    lastByteAt_ = -1;
    return frame;
}

// Returns 0 while the function byte is missing or when it does not fit the request. An exception
// carries the wanted function with its top bit set, so 0x03 would come back as 0x83.
std::size_t MasterLink::ExpectedLength() const {
    if (rx_.size() < 2) return 0;
    const std::uint8_t fn = rx_[1];
    const std::uint8_t wanted = request_[1];
    if (fn == (wanted | 0x80)) return kExceptionLength;
    if (fn == wanted) return setpointInFlight_ ? kEchoLength : kStatusLength;
    return 0;  // not ours: only silence ends it
}

// Works byte by byte because one read may hold several frames: of 21 bytes, the first 8 can be the
// echo and the other 13 the status answer. Bytes after the answer start a late frame.
LinkEvent MasterLink::OnBytes(const std::uint8_t* data, std::size_t n, Micros now) {
    counters_.bytesReceived += n;
    LinkEvent result;
    for (std::size_t i = 0; i < n; ++i) {
        if (state_ != State::Waiting) {
            // Nothing asked for this: gather it as a late frame and keep the
            // line busy until it has been quiet for 3.5 characters.
            state_ = State::Gap;
            gapEnd_ = std::max(gapEnd_, now + timing_.silenceUs);
        }
        if (rx_.size() >= kMaxFrame) {
            // Longer than any frame: noise. Dropped and counted; a flood ends
            // the wait once the timeout has passed.
            if (state_ == State::Waiting) ++counters_.crcFailures; else ++counters_.lateFrames;
            counters_.garbageBytes += rx_.size();
            rx_.clear();
            // OnTime() raises a timeout only with rx_ empty, which a line that never pauses may
            // not allow, so the deadline is checked here too.
            if (state_ == State::Waiting && now >= deadline_ && result.kind == EventKind::None) {
                ++counters_.timeouts;
                LinkEvent ev;
                ev.kind = EventKind::Timeout;
                ev.at = now;
                ev.requestEnd = requestEnd_;
                ev.setpointRequest = setpointInFlight_;
                result = Finish(ev, now);
                state_ = State::Gap;
            }
        }
        rx_.push_back(data[i]);
        lastByteAt_ = now;
        if (IsEcho()) {
            ++counters_.echoes;
            // One echo per request: a second identical frame is then taken as the answer.
            echoExpected_ = false;
            rx_.clear();
            lastByteAt_ = -1;
            continue;
        }
        // A frame of the right length with a good CRC need not wait for the silence.
        if (state_ == State::Waiting && rx_.size() == ExpectedLength() && rtu::FrameCrcOk(rx_.data(), rx_.size())) {
            LinkEvent ev = CloseFrame();
            if (ev.kind != EventKind::None) result = ev;
        }
    }
    return result;
}

bool MasterLink::IsEcho() const {
    return state_ == State::Waiting && echoExpected_ && rx_.size() == request_.size() &&
           std::equal(rx_.begin(), rx_.end(), request_.begin());
}

// A whole frame that came late is not garbage; all other dropped bytes are counted.
void MasterLink::Discard(bool late) {
    counters_.garbageBytes += late ? 0 : rx_.size();
    rx_.clear();
    lastByteAt_ = -1;
}

// Tells whether a pause may be a gap inside our answer, which then stays open until the deadline.
// With the right address and function, 6 of 13 status bytes are held, while 13 bytes with a bad
// CRC are not.
bool MasterLink::HoldOpen(Micros now) const {
    if (state_ != State::Waiting || rx_.empty() || now >= deadline_) return false;
    if (address_ != rtu::kBroadcastAddress && rx_[0] != address_) return false;
    if (rx_.size() >= 2 && rx_[1] != request_[1] && rx_[1] != (request_[1] | 0x80)) return false;
    const std::size_t expected = ExpectedLength();
    return expected == 0 ? rx_.size() < 2 : rx_.size() < expected;
}

// Closing comes before the timeout check, so a fragment dropped at the deadline lets the timeout
// follow in the same call.
LinkEvent MasterLink::OnTime(Micros now) {
    if (!rx_.empty() && now - lastByteAt_ >= timing_.silenceUs && !HoldOpen(now)) {
        const LinkEvent ev = CloseFrame();
        if (ev.kind != EventKind::None) return ev;
    }
    if (state_ == State::Waiting && rx_.empty() && now >= deadline_) {
        ++counters_.timeouts;
        LinkEvent ev;
        ev.kind = EventKind::Timeout;
        ev.at = now;
        ev.requestEnd = requestEnd_;
        ev.setpointRequest = setpointInFlight_;
        // Subtracting the silence makes gapEnd_ equal to now, so the next request need not wait
        // again.
        return Finish(ev, now - timing_.silenceUs);
    }
    if (state_ == State::Gap && rx_.empty() && now >= gapEnd_) state_ = State::Idle;
    return {};
}

// Gives -1 when nothing is pending. HoldOpen() is asked about the moment the silence ends: a frame
// that would still be held then is next due at the deadline.
Micros MasterLink::NextDeadline() const {
    Micros next = -1;
    auto take = [&next](Micros t) { next = next < 0 ? t : std::min(next, t); };
    if (!rx_.empty()) take(HoldOpen(lastByteAt_ + timing_.silenceUs) ? deadline_ : lastByteAt_ + timing_.silenceUs);
    if (state_ == State::Waiting && rx_.empty()) take(deadline_);
    if (state_ == State::Gap && rx_.empty()) take(gapEnd_);
    return next;
}

LinkEvent MasterLink::CloseFrame() {
    const Micros frameEnd = lastByteAt_;
    const std::size_t len = rx_.size();
    const bool good = len >= kMinFrame && rtu::FrameCrcOk(rx_.data(), len);
    if (state_ != State::Waiting) {
        ++counters_.lateFrames;
        Discard(good);
        return {};
    }

    // Fewer than 4 bytes cannot be a frame, so waiting goes on; a longer broken one ends the
    // request as a bad answer.
    if (!good) {
        ++counters_.crcFailures;
        Discard(false);
        if (len < kMinFrame) return {};  // a fragment (noise): the answer may still come
        LinkEvent ev;
        ev.kind = EventKind::BadAnswer;
        ev.at = frameEnd;
        ev.requestEnd = requestEnd_;
        ev.setpointRequest = setpointInFlight_;
        return Finish(ev, frameEnd);
    }

    const std::uint8_t station = rx_[0];
    const std::uint8_t fn = rx_[1];
    const std::uint8_t wanted = request_[1];
    LinkEvent ev;
    ev.at = frameEnd;
    ev.requestEnd = requestEnd_;
    // Counted up to the last byte, so it includes the answer's own time on the line.
    ev.turnaroundUs = frameEnd - requestEnd_;
    ev.station = station;
    ev.setpointRequest = setpointInFlight_;
    // A broadcast accepts any station, since the answer carries the positioner's own address.
    const bool ourStation = address_ == rtu::kBroadcastAddress || station == address_;
    if (ourStation && fn == (wanted | 0x80) && len == kExceptionLength) {
        ev.kind = EventKind::Exception;
        ev.exceptionCode = rx_[2];
        ++counters_.exceptions;
    } else if (ourStation && fn == wanted && !setpointInFlight_ && len == kStatusLength) {
        ev.kind = EventKind::Status;
        const rtu::StatusFields fields = rtu::ReadStatusFields(rx_.data(), len);  // a whole answer: all present
        ev.position = static_cast<std::uint16_t>(*fields.position);
        ev.signalLoss = *fields.signalLoss;
        ev.pressureLow = *fields.pressureLow;
    } else if (ourStation && fn == wanted && setpointInFlight_ && len == kEchoLength &&
               std::equal(rx_.begin() + 1, rx_.begin() + 6, request_.begin() + 1)) {
        // Bytes 1 to 5 must repeat the request. The address is left out because it differs after a
        // broadcast, and with it the CRC.
        ev.kind = EventKind::Echo;
    } else {
        // Another station, another function, or a length that does not fit:
        // not the answer. Keep waiting for it.
        ++counters_.foreignFrames;
        // State and deadline stay as they are, so foreign traffic does not lengthen the wait.
        rx_.clear();
        lastByteAt_ = -1;
        return {};
    }
    ++counters_.answers;
    return Finish(ev, frameEnd);
}

// Clears rx_, so callers must have copied what they need into the event. Bytes arriving from now
// on count as late and can extend the gap.
LinkEvent MasterLink::Finish(LinkEvent ev, Micros lineQuietFrom) {
    state_ = State::Gap;
    gapEnd_ = lineQuietFrom + timing_.silenceUs;
    rx_.clear();
    lastByteAt_ = -1;
    return ev;
}

}  // namespace steptest
