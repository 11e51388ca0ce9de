/*
 * Runs the search as a state machine turned by a driver. Each Advance() either leaves the try in
 * flight alone or ends it and returns the next request, with formatWanted_ set if the line must
 * change first. OnWritten() then moves the deadlines to when the request really left, and
 * OnBytes() and the clock feed a MasterLink whose first outcome is kept in event_. EndTry() books
 * that outcome and picks the next format or station, going from the broadcast sweep to the address
 * scan. Finish() closes the result, which the text functions at the end turn into messages.
 */
#include "FindPositioner.h"

#include <algorithm>
#include <cstdio>

namespace steptest {

namespace {

const char* ParityWord(serial::Parity p) {
    return p == serial::Parity::None ? "none" : p == serial::Parity::Odd ? "odd" : "even";
}

}  // namespace

// Gives 5 x 3 x 2 = 30 formats. The order matters beyond speed: the sweep stops at the first
// answer, and PseudoTerminalParityNote() relies on even parity coming before none.
std::vector<serial::LineFormat> SweepFormats() {
    std::vector<serial::LineFormat> out;
    for (const int baud : {19200, 9600, 14400, 4800, 2400})
        for (const serial::Parity p : {serial::Parity::Even, serial::Parity::None, serial::Parity::Odd})
            for (const int stop : {1, 2}) out.push_back({baud, p, stop});
    return out;
}

std::vector<serial::LineFormat> LikelyFormats(const std::vector<FormatTry>& tried) {
    std::vector<FormatTry> noisy;
    for (const FormatTry& t : tried)
        if (t.garbageBytes > 0) noisy.push_back(t);
    // Stable, so formats with equal garbage keep their sweep order.
    std::stable_sort(noisy.begin(), noisy.end(),
                     [](const FormatTry& a, const FormatTry& b) { return a.garbageBytes > b.garbageBytes; });
    std::vector<serial::LineFormat> out;
    // Drops duplicates and stops at three. With 40 garbage bytes at 9600 8E1 and 12 at 4800 8N1
    // the list becomes 9600 8E1, 4800 8N1, 19200 8E1. The two fixed formats keep it from ever
    // being empty, which EndTry() needs for front().
    auto add = [&out](const serial::LineFormat& f) {
        if (out.size() < 3 && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    };
    for (const FormatTry& t : noisy) add(t.format);
    add({19200, serial::Parity::Even, 1});
    add({9600, serial::Parity::Even, 1});
    return out;
}

// progress is called without a check, so it must hold a callable function.
FindPositioner::FindPositioner(const FindSettings& settings, std::function<void(const std::string&)> progress)
    : settings_(settings), progress_(std::move(progress)), sweep_(SweepFormats()) {}

void FindPositioner::Begin(Micros now) {
    start_ = now;
    progress_("trying " + std::to_string(sweep_.size()) +
              " line formats with a read-status request to the broadcast address");
}

// Only the first request counts, so its reason stands. While a request is still going out, only
// the flag is set here and Advance() finishes once requestEnd_ has passed.
void FindPositioner::Stop(Micros now, StopRequest request) {
    if (done_ || stopping_) return;
    stopping_ = true;
    result_.stopped = request == StopRequest::Interrupt ? "interrupted" : "terminated";
    // The request on the line goes out whole; its answer is not awaited.
    if (!inFlight_ || now >= requestEnd_) Finish(now);
}

// The first outcome of a try wins; later events are ignored until Advance() clears event_ for the
// next one.
void FindPositioner::Note(const LinkEvent& ev) {
    if (ev.kind != EventKind::None && event_.kind == EventKind::None) event_ = ev;
}

// Bytes outside a try are dropped; before the first try there is no link_ to take them.
void FindPositioner::OnBytes(const std::uint8_t* data, std::size_t n, Micros now) {
    if (inFlight_) Note(link_->OnBytes(data, n, now));
}

// Advance() stores format_ before the driver sets the line, so a failed set-up is reported with
// the format that was being set.
void FindPositioner::OnLineBroken(Micros now, const std::string& why) {
    if (result_.error.empty()) result_.error = "at " + format_.Describe() + ": " + why;
    Finish(now);
}

serial::LineFormat FindPositioner::NextFormat() const {
    return stage_ == Stage::Sweep ? sweep_[index_] : result_.scanned[index_];
}

std::vector<std::uint8_t> FindPositioner::Advance(Micros now) {
    // The wish holds for one Advance() only, so an unchanged format is not set again.
    formatWanted_.reset();
    if (done_) return {};
    if (inFlight_) {
        Note(link_->OnTime(now));
        if (stopping_) {
            if (now >= requestEnd_) Finish(now);
            return {};
        }
        // Over once it has an outcome and the line is quiet again; a line
        // that never falls silent still ends the try.
        if (!((event_.kind != EventKind::None && link_->CanSend(now)) || now > giveUp_)) return {};
        EndTry(now);
        if (done_) return {};
    }
    if (stopping_) {
        Finish(now);
        return {};
    }
    // The next try: the format (when it changes), then one request.
    const serial::LineFormat f = NextFormat();
    if (!formatSet_ || f != format_) formatWanted_ = f;
    format_ = f;
    formatSet_ = true;
    // The scan waits less per try because silence is the usual result there. At 19200 8E1 the
    // 13-byte answer takes about 7 ms, so a silent station costs about 37 ms after its request.
    const bool broadcast = stage_ == Stage::Sweep;
    LinkTiming t;
    t.charUs = f.CharsUs(1);
    t.silenceUs = f.FrameSilenceUs();
    if (broadcast)
        timeoutUs_ = settings_.broadcastTimeoutUs > 0 ? settings_.broadcastTimeoutUs
                                                       : DefaultTimeoutUs(f.CharsUs(1), rtu::status::kLength);
    else
        timeoutUs_ = settings_.addressTimeoutUs > 0 ? settings_.addressTimeoutUs
                                                     : f.CharsUs(rtu::status::kLength) + 30000;
    t.statusTimeoutUs = timeoutUs_;
    t.setpointTimeoutUs = timeoutUs_;
    t.echo = settings_.echo;
    // A new link for each try starts its counters at zero, which lets EndTry() take them as the
    // figures of this format alone.
    link_.emplace(broadcast ? rtu::kBroadcastAddress : static_cast<std::uint8_t>(address_), t);
    event_ = LinkEvent{};
    // An estimate until OnWritten() brings the real time. LineTimeUs() reads format_, so format_
    // must be set before this.
    requestEnd_ = now + LineTimeUs(rtu::kRequestLength);
    // Half a second past the timeout, the try ends even if the line never falls quiet.
    giveUp_ = requestEnd_ + timeoutUs_ + 500000;
    inFlight_ = true;
    const auto frame = link_->BeginStatus(requestEnd_);
    return std::vector<std::uint8_t>(frame.begin(), frame.end());
}

void FindPositioner::OnWritten(Micros lastByteAt) {
    if (!inFlight_) return;
    link_->RequestLeft(lastByteAt);
    requestEnd_ = lastByteAt;
    giveUp_ = requestEnd_ + timeoutUs_ + 500000;
}

// Only a status answer counts as found; an exception, a bad answer and a timeout all move the
// search on.
void FindPositioner::EndTry(Micros now) {
    inFlight_ = false;
    const LinkCounters& c = link_->counters();
    const bool answered = event_.kind == EventKind::Status;
    // The station comes from the answer, since a broadcast request does not name one.
    auto found = [this](bool broadcast) {
        result_.found = true;
        result_.format = format_;
        result_.station = event_.station;
        result_.position = event_.position;
        result_.viaBroadcast = broadcast;
    };
    if (stage_ == Stage::Sweep) {
        FormatTry t;
        t.format = format_;
        t.bytes = c.bytesReceived;
        t.garbageBytes = c.garbageBytes;
        t.echoes = c.echoes;
        t.answered = answered;
        result_.tried.push_back(t);
        if (answered) found(true);
        // index_ moves on only without an answer; after the 30th format it reaches 30 and the
        // sweep is over.
        if (answered || ++index_ >= sweep_.size()) {
            result_.sweepUs = now - start_;
            char line[80];
            std::snprintf(line, sizeof line, "broadcast sweep of %zu formats: %.1f s", result_.tried.size(),
                          static_cast<double>(result_.sweepUs) / 1e6);
            progress_(line);
            if (answered || !settings_.scanAddresses) return Finish(now);
            result_.scanned = LikelyFormats(result_.tried);
            stage_ = Stage::Scan;
            index_ = 0;
            address_ = 1;
            progress_("no answer to the broadcast; trying stations 1-247 at " + result_.scanned.front().Describe());
        }
        return;
    }
    // Set before the outcome is looked at, so the count includes the station just tried.
    result_.scannedAddresses = address_;
    if (answered) {
        found(false);
        return Finish(now);
    }
    if (++address_ <= 247) return;
    // After station 247 the next format starts again at 1. After the last format scanIndex and
    // scannedAddresses keep their final values for the report.
    if (++index_ >= result_.scanned.size()) return Finish(now);
    result_.scanIndex = index_;
    address_ = 1;
    result_.scannedAddresses = 0;
    progress_("trying stations 1-247 at " + result_.scanned[index_].Describe());
}

// Can be reached more than once, for instance from OnLineBroken() and then End(); the first call
// fixes the times. A sweepUs of 0 means the sweep never completed, so the whole time is booked to
// it.
void FindPositioner::Finish(Micros now) {
    if (done_) return;
    done_ = true;
    inFlight_ = false;
    stage_ = Stage::Done;
    result_.totalUs = now - start_;
    if (result_.sweepUs == 0) result_.sweepUs = result_.totalUs;
}

Micros FindPositioner::WakeAt(Micros now) const {
    if (done_ || !inFlight_) return now;
    if (stopping_) return std::max(now, requestEnd_);
    const Micros next = link_->NextDeadline();
    // Sleeps at most 100 ms, and 1 ms when the link has no deadline. An overdue deadline gives
    // now, not a time in the past.
    return now + std::clamp<Micros>(next < 0 ? 1000 : next - now, 0, 100000);
}

void FindPositioner::End(Micros now) { Finish(now); }

std::string DescribeFound(const FindResult& r) {
    char s[120];
    std::snprintf(s, sizeof s, "%s, station 0x%02X (%d), position %.1f %%", r.format.Describe().c_str(), r.station,
                  r.station, r.position / 10.0);
    return s;
}

// Does not check what kind of line was used; that is up to the caller. Odd parity gives no note
// because it can be told apart.
std::string PseudoTerminalParityNote(const FindResult& r) {
    if (!r.found || r.format.parity == serial::Parity::Odd) return {};
    serial::LineFormat even = r.format, none = r.format;
    even.parity = serial::Parity::Even;
    none.parity = serial::Parity::None;
    return "note: a pseudo-terminal cannot tell even parity from none (it keeps no parity bit): the station may "
           "be at " + none.Describe() + " as well as " + even.Describe() + " (" + even.Describe() +
           " is tried first); a real line tells them apart";
}

std::string CommandLineFor(const FindResult& r, const std::string& device) {
    return "positioner-steptest --device " + device + " --baud " + std::to_string(r.format.baud) + " --parity " +
           ParityWord(r.format.parity) + " --stopbits " + std::to_string(r.format.stopBits) + " --address " +
           std::to_string(r.station);
}

std::string DescribeNothingFound(const FindResult& r) {
    std::string t;
    // Stopped during the sweep, as no scan list exists yet. After four tries the text reads "tried
    // 4 of 30 ... (19200 8E1 to 19200 8N2)".
    if (!r.stopped.empty() && r.scanned.empty()) {
        t = r.stopped + " before a positioner answered: tried " + std::to_string(r.tried.size()) + " of " +
            std::to_string(SweepFormats().size()) + " line formats with a broadcast";
        if (!r.tried.empty())
            t += " (" + r.tried.front().format.Describe() + " to " + r.tried.back().format.Describe() + ")";
    } else {
        t = (r.stopped.empty() ? "no positioner answered" : r.stopped + " before a positioner answered") +
            std::string(": tried ") + std::to_string(r.tried.size()) +
            " line formats (2400-19200 baud, none/odd/even parity, 1/2 stop bits) with a broadcast";
    }
    if (!r.scanned.empty() && r.stopped.empty()) {
        t += ", then stations 1-247 at";
        for (std::size_t i = 0; i < r.scanned.size(); ++i) t += (i ? ", " : " ") + r.scanned[i].Describe();
    } else if (!r.scanned.empty()) {
        // Stopped in the scan: the formats done, and how far the last got.
        for (std::size_t i = 0; i < r.scanIndex && i < r.scanned.size(); ++i)
            t += ", stations 1-247 at " + r.scanned[i].Describe();
        // With scanIndex 1 and scannedAddresses 12, the first format is listed with stations 1-247
        // and the second with 1-12. A count of 0 means the stop came before a station was finished
        // at this format.
        if (r.scanIndex < r.scanned.size())
            t += r.scannedAddresses > 0 ? ", stations 1-" + std::to_string(r.scannedAddresses) + " at " +
                                              r.scanned[r.scanIndex].Describe()
                                        : ", no station yet at " + r.scanned[r.scanIndex].Describe();
    }
    // Garbage and echoes are counted from the sweep's tries only; EndTry() records none for the
    // address scan.
    std::string noisy;
    for (const FormatTry& f : r.tried)
        if (f.garbageBytes > 0)
            noisy += (noisy.empty() ? "" : ", ") + f.format.Describe() + ": " + std::to_string(f.garbageBytes);
    std::uint64_t echoes = 0;
    for (const FormatTry& f : r.tried) echoes += f.echoes;
    if (!noisy.empty())
        t += "\nbytes of garbage (something talks at another speed or parity, or the wiring swaps A and B): " + noisy;
    else
        t += "\nthe line stayed silent: check the wiring, the adapter and the positioner's power";
    if (echoes > 0) t += "\nthe adapter echoes requests (" + std::to_string(echoes) + " echoes removed)";
    return t;
}

}  // namespace steptest
