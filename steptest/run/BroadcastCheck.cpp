/*
 * Sends a few broadcast status reads and works out from the bytes that come back which stations
 * answer. Advance drives it: it closes a frame after a silence, ends a listening window and hands
 * out the next request, while OnBytes gathers into rx_ and CloseFrame sorts the gathered bytes
 * into findings_. OnWritten moves the window to the real end of the request, and WakeAt has to
 * name the same deadlines that Advance tests. JudgeBroadcast then turns the findings into a
 * verdict.
 */
#include "BroadcastCheck.h"

#include <algorithm>

#include "TestRun.h"

namespace steptest {

namespace {

constexpr std::size_t kStatusLength = rtu::status::kLength;  // 13
// Station address, function code with its top bit set, exception code and a two-byte CRC.
constexpr std::size_t kExceptionLength = 5;

std::string Station(std::uint8_t s) { return std::to_string(s); }

// {3} gives "3", {3, 7} gives "3 and 7" and {3, 7, 9} gives "3, 7 and 9".
std::string Stations(const std::vector<std::uint8_t>& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i > 0) out += i + 1 == s.size() ? " and " : ", ";
        out += Station(s[i]);
    }
    return out;
}

}  // namespace

BroadcastCheck::BroadcastCheck(const BroadcastSettings& settings) : settings_(settings) {
    if (settings_.listenUs <= 0)
        settings_.listenUs = DefaultTimeoutUs(settings_.line.CharsUs(1), static_cast<int>(kStatusLength));
    // Built once: the same bytes go out for each read and are what CloseFrame looks for as the
    // echo.
    request_ = rtu::BuildReadStatusRequest(rtu::kBroadcastAddress);
    rx_.reserve(MasterLink::kMaxFrame);
}

// Counts the start as the end of traffic, so the first request still waits one frame silence.
void BroadcastCheck::Begin(Micros now) { gapEnd_ = now; }

void BroadcastCheck::Stop(Micros, StopRequest request) {
    if (done_) return;
    findings_.stopped = request == StopRequest::Interrupt ? "interrupted" : "terminated";
    done_ = true;
}

void BroadcastCheck::OnLineBroken(Micros, const std::string& why) {
    // The first reason is kept; a later failure does not replace it.
    if (findings_.error.empty()) findings_.error = why;
    done_ = true;
}

void BroadcastCheck::OnBytes(const std::uint8_t* data, std::size_t n, Micros now) {
    findings_.bytes += n;
    for (std::size_t i = 0; i < n; ++i) {
        if (rx_.size() >= MasterLink::kMaxFrame) CloseFrame();  // no frame is longer: noise
        rx_.push_back(data[i]);
    }
    // Set after the loop, because CloseFrame resets lastByteAt_ to -1 when it runs in the middle
    // of a chunk.
    if (n > 0) lastByteAt_ = now;
}

void BroadcastCheck::CloseFrame() {
    if (findings_.reads == 0) {  // before the first request: not an answer to it
        rx_.clear();
        lastByteAt_ = -1;
        return;
    }
    std::size_t at = 0;
    // A 2-wire adapter hands the request back first.
    if (rx_.size() >= request_.size() && std::equal(request_.begin(), request_.end(), rx_.begin())) {
        ++findings_.echoes;
        // Answers are looked for behind the echo; an echo with nothing after it skips the loop and
        // adds no bad frame.
        at = request_.size();
    }
    // Answers one after the other (a pseudo-terminal or a slow reader may
    // hand over two without the silence between them).
    while (at < rx_.size()) {
        const std::size_t left = rx_.size() - at;
        const std::uint8_t* p = rx_.data() + at;
        std::size_t len = 0;
        // Function code and CRC together decide the length, so 26 bytes holding two good answers
        // are taken as 13 and 13. An exception counts as well: a station that refuses the read has
        // still shown that it is there.
        if (left >= kStatusLength && p[1] == rtu::kFnReadStatus && rtu::FrameCrcOk(p, kStatusLength))
            len = kStatusLength;
        else if (left >= kExceptionLength && p[1] == (rtu::kFnReadStatus | 0x80) && rtu::FrameCrcOk(p, kExceptionLength))
            len = kExceptionLength;
        if (len == 0) {
            // Without a known length there is no place to resume, so the whole remainder counts as
            // one bad frame, however many answers collided in it.
            ++findings_.badFrames;
            break;
        }
        const auto known = std::find(findings_.stations.begin(), findings_.stations.end(), p[0]);
        if (known == findings_.stations.end()) {
            findings_.stations.push_back(p[0]);
            // stations and answers run in parallel: the same index means the same station in both.
            findings_.answers.push_back(1);
        } else {
            ++findings_.answers[static_cast<std::size_t>(known - findings_.stations.begin())];
        }
        at += len;
    }
    rx_.clear();
    lastByteAt_ = -1;
}

std::vector<std::uint8_t> BroadcastCheck::Advance(Micros now) {
    if (done_) return {};
    const Micros silence = settings_.line.FrameSilenceUs();
    if (!rx_.empty() && now - lastByteAt_ >= silence) {
        CloseFrame();
        // The gap starts again here, so the next request waits a further silence after the frame
        // was closed.
        gapEnd_ = now;
    }
    if (listening_) {
        // Every answer the request brings is waited for, then the line's
        // silence before the next request.
        if (now < listenUntil_ || !rx_.empty()) return {};
        // Reached once the window is over and rx_ is empty: a frame still coming in at the
        // deadline is gathered to its end first.
        listening_ = false;
        gapEnd_ = std::max(gapEnd_, now);
    }
    // Tested after the window has closed, so the last request's answers are counted before the
    // check ends.
    if (findings_.reads >= settings_.reads) {
        done_ = true;
        return {};
    }
    if (!rx_.empty() || now < gapEnd_ + silence) return {};
    ++findings_.reads;
    listening_ = true;
    // An estimate from the request's line time, which stands until OnWritten reports when the last
    // byte left.
    listenUntil_ = now + LineTimeUs(request_.size()) + settings_.listenUs;
    return std::vector<std::uint8_t>(request_.begin(), request_.end());
}

void BroadcastCheck::OnWritten(Micros lastByteAt) {
    if (listening_) listenUntil_ = lastByteAt + settings_.listenUs;
}

Micros BroadcastCheck::WakeAt(Micros now) const {
    const Micros silence = settings_.line.FrameSilenceUs();
    // Gathered bytes come first, as in Advance: even an expired window cannot close before they
    // do. A deadline already past becomes now.
    if (!rx_.empty()) return std::max(now, lastByteAt_ + silence);
    if (listening_) return std::max(now, listenUntil_);
    return std::max(now, gapEnd_ + silence);
}

BroadcastSettings BroadcastSettingsOf(const RunPlan& plan) {
    BroadcastSettings s;
    s.line = plan.line;
    // reads keeps its default; a timeout of zero or less is replaced in the constructor.
    s.listenUs = plan.timeoutUs;
    return s;
}

// The order of the tests matters: a stop or a line failure comes first, because the findings may
// then be incomplete. The run may proceed only with exactly one station and no bad frame.
BroadcastVerdict JudgeBroadcast(const BroadcastFindings& f, const std::string& device, const std::string& format) {
    BroadcastVerdict v;
    const std::string nothing = "; nothing was written";
    if (!f.stopped.empty()) {
        v.exitStatus = 130;
        v.text = f.stopped + " while asking which stations answer the broadcast" + nothing;
        return v;
    }
    if (!f.error.empty()) {
        v.exitStatus = 3;
        v.text = "the line failed while asking which stations answer the broadcast: " + f.error + nothing;
        return v;
    }
    const std::string reads = std::to_string(f.reads) + " broadcast read" + (f.reads == 1 ? "" : "s");
    if (f.stations.size() > 1) {
        v.exitStatus = 2;
        v.text = "--address 0 is the broadcast address, and stations " + Stations(f.stations) + " answer it on " +
                 device + ": every one of them would move" + nothing + "; give one station's address (--address " +
                 Station(f.stations.front()) + ") or find them with --find";
        return v;
    }
    // One known station is not enough here: if station 3 answered twice and one frame was bad,
    // that frame may hide a second station, so the run is refused.
    if (f.badFrames > 0) {
        v.exitStatus = 2;
        v.text = "--address 0 is the broadcast address, and answers to it collided on " + device + " (" +
                 std::to_string(f.badFrames) + " of them failed the CRC in " + reads +
                 "): more than one station may answer, and every one would move" + nothing +
                 (f.stations.empty() ? std::string("; give the station's own address")
                                     : "; give one station's address (--address " + Station(f.stations.front()) + ")") +
                 " or find it with --find";
        return v;
    }
    if (f.stations.empty()) {
        v.exitStatus = 3;
        v.text = "--address 0 is the broadcast address, and no station answered it on " + device + " (" + format +
                 ", " + reads + ")" + nothing + "; try --find";
        return v;
    }
    v.proceed = true;
    v.text = "--address 0 is the broadcast address: every positioner on this line will move to this test's "
             "setpoints, not only station " + Station(f.stations.front()) + ", the one that answered (" + reads +
             "); to move that one alone, give --address " + Station(f.stations.front()) +
             " (--find lists what answers)";
    return v;
}

}  // namespace steptest
