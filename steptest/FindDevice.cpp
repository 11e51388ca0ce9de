/*
 * Searches for a device on a serial line whose settings are unknown. FindDevice sets one format
 * after another with Prepare and lets Probe send a single status request, first to the broadcast
 * address and then, if nobody answered and the settings allow it, to each station at the formats
 * LikelyFormats picks. The garbage counted in the sweep steers that choice, so the sweep must come
 * first. The first status answer ends the search, and a line error ends it with `error` set. The
 * descriptor has to be non-blocking, as Probe reads until nothing is left.
 */
#include "FindDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <poll.h>
#include <unistd.h>

namespace steptest {

namespace {

// A steady clock, so that setting the system time during a search cannot stretch or cut a timeout.
Micros Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* ParityWord(serial::Parity p) {
    return p == serial::Parity::None ? "none" : p == serial::Parity::Odd ? "odd" : "even";
}

// `event` is the first thing that came of the request; `counters` cover the whole try, including
// bytes that arrived after it.
struct ProbeOutcome {
    LinkEvent event;
    LinkCounters counters;
    int err = 0;  // the line failed
};

// One read-status exchange at the format the line is set to: until an
// answer, a bad answer or the timeout, and the silence after it.
ProbeOutcome Probe(int fd, const serial::LineFormat& format, std::uint8_t address, Micros timeoutUs,
                   EchoMode echo) {
    LinkTiming t;
    t.charUs = format.CharsUs(1);
    t.silenceUs = format.FrameSilenceUs();
    t.statusTimeoutUs = timeoutUs;
    t.setpointTimeoutUs = timeoutUs;
    t.echo = echo;
    MasterLink link(address, t);
    ProbeOutcome out;
    // The moment the last request byte should have left the line, not the moment of the write: the
    // write may return while bytes are still queued, and the answer's time must not run before
    // then.
    const Micros end = Now() + format.CharsUs(static_cast<int>(rtu::kRequestLength));
    const auto frame = link.BeginStatus(end);
    if (const int err = serial::WriteAll(fd, frame.data(), frame.size(), 200)) {
        out.err = err;
        return out;
    }
    std::uint8_t buf[512];
    bool over = false;
    // A line that never falls silent still ends the try.
    const Micros giveUp = end + timeoutUs + 500000;
    while (true) {
        for (;;) {
            // Empties the line before the clock is looked at, so that an answer already received
            // is not taken for a timeout after a late wake-up.
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                const LinkEvent ev = link.OnBytes(buf, static_cast<std::size_t>(n), Now());
                // Only the first event decides the try; later bytes go on being fed to the link
                // for its counters and its silence.
                if (ev.kind != EventKind::None && out.event.kind == EventKind::None) out.event = ev;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            // A read of 0 means that the line hung up. It sets no errno, so EIO stands in to keep
            // `err` from being 0, which means no failure.
            out.err = n == 0 ? EIO : errno;
            out.counters = link.counters();
            return out;
        }
        const Micros now = Now();
        const LinkEvent ev = link.OnTime(now);
        if (ev.kind != EventKind::None && out.event.kind == EventKind::None) out.event = ev;
        if (out.event.kind != EventKind::None) over = true;
        // A result alone does not end the try: the line must also be quiet enough to send again,
        // or the next request would run into the tail of this answer.
        if ((over && link.CanSend(now)) || now > giveUp) break;
        const Micros next = link.NextDeadline();
        // A deadline already past gives 0 and an immediate new turn; without a deadline the loop
        // looks again after 1 ms. No sleep is longer than 100 ms, so `giveUp` is checked in time.
        const Micros wait = std::clamp<Micros>(next < 0 ? 1000 : next - now, 0, 100000);
        pollfd p{fd, POLLIN, 0};
        // ppoll takes nanoseconds where poll would round to whole milliseconds: a wait of 2500 us
        // becomes 0 s and 2500000 ns. Its result is not needed, as the next read shows what
        // happened.
        timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>((wait % 1000000) * 1000)};
        ::ppoll(&p, 1, &ts, nullptr);
    }
    out.counters = link.counters();
    return out;
}

// The flush comes after the format change, so that bytes received at the old format are not
// counted as garbage of the new one.
int Prepare(int fd, const serial::LineFormat& f) {
    if (const int err = serial::ApplyFormat(fd, f)) return err;
    serial::Flush(fd);
    return 0;
}

}  // namespace

// Five speeds, three parities and two stop bits make 30 formats. The order has weight: the sweep
// ends at the first one that answers.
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
    // A stable sort, so formats with equal garbage keep their sweep order.
    std::stable_sort(noisy.begin(), noisy.end(),
                     [](const FormatTry& a, const FormatTry& b) { return a.garbageBytes > b.garbageBytes; });
    std::vector<serial::LineFormat> out;
    auto add = [&out](const serial::LineFormat& f) {
        // The limit and the duplicate test apply to noisy and default formats alike. Two noisy
        // formats leave room for 19200 8E1 only; three or more push out both defaults; none leaves
        // just the two.
        if (out.size() < 3 && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    };
    for (const FormatTry& t : noisy) add(t.format);
    add({19200, serial::Parity::Even, 1});
    add({9600, serial::Parity::Even, 1});
    return out;
}

FindResult FindDevice(int fd, const FindSettings& s, const std::function<void(const std::string&)>& progress) {
    FindResult r;
    const Micros start = Now();
    // The station is taken from the answer and not from the request, since a broadcast request
    // does not say who will reply.
    auto found = [&r](const serial::LineFormat& f, const LinkEvent& ev, bool broadcast) {
        r.found = true;
        r.format = f;
        r.station = ev.station;
        r.position = ev.position;
        r.viaBroadcast = broadcast;
    };
    progress("trying " + std::to_string(SweepFormats().size()) +
             " line formats with a read-status request to the broadcast address");
    for (const serial::LineFormat& f : SweepFormats()) {
        if (const int err = Prepare(fd, f)) {
            r.error = "cannot set " + f.Describe() + ": " + serial::ErrorText(err);
            return r;
        }
        const Micros timeout = s.broadcastTimeoutUs > 0 ? s.broadcastTimeoutUs
                                                         : DefaultTimeoutUs(f.CharsUs(1), rtu::status::kLength);
        const ProbeOutcome p = Probe(fd, f, rtu::kBroadcastAddress, timeout, s.echo);
        // A failed line ends the whole search, as further formats would fail too. The format at
        // fault is named in `error` but not added to `tried`, and the durations not yet set stay
        // 0.
        if (p.err) {
            r.error = "the line failed at " + f.Describe() + ": " + serial::ErrorText(p.err);
            return r;
        }
        FormatTry t;
        t.format = f;
        t.bytes = p.counters.bytesReceived;
        t.garbageBytes = p.counters.garbageBytes;
        t.echoes = p.counters.echoes;
        // Only a status answer counts; another event, such as a timeout, leaves the format as
        // tried without success.
        t.answered = p.event.kind == EventKind::Status;
        r.tried.push_back(t);
        if (t.answered) {
            found(f, p.event, true);
            break;
        }
    }
    r.sweepUs = Now() - start;
    {
        char line[80];
        std::snprintf(line, sizeof line, "broadcast sweep of %zu formats: %.1f s", r.tried.size(),
                      static_cast<double>(r.sweepUs) / 1e6);
        progress(line);
    }
    if (!r.found && s.scanAddresses) {
        r.scanned = LikelyFormats(r.tried);
        for (const serial::LineFormat& f : r.scanned) {
            // The scan list holds no format twice, so comparing with the first entry picks out the
            // first round only.
            progress((f == r.scanned.front() ? "no answer to the broadcast; trying stations 1-247 at "
                                             : "trying stations 1-247 at ") +
                     f.Describe());
            if (const int err = Prepare(fd, f)) {
                r.error = "cannot set " + f.Describe() + ": " + serial::ErrorText(err);
                return r;
            }
            // Shorter than the broadcast's wait because it is paid for each silent station: 30 ms
            // times 247 is already about 7.4 s per format, and up to three formats are scanned.
            const Micros timeout = s.addressTimeoutUs > 0
                                       ? s.addressTimeoutUs
                                       : f.CharsUs(rtu::status::kLength) + 30000;
            for (int a = 1; a <= 247 && !r.found; ++a) {
                const ProbeOutcome p = Probe(fd, f, static_cast<std::uint8_t>(a), timeout, s.echo);
                if (p.err) {
                    r.error = "the line failed at " + f.Describe() + ": " + serial::ErrorText(p.err);
                    return r;
                }
                if (p.event.kind == EventKind::Status) found(f, p.event, false);
            }
            if (r.found) break;
        }
    }
    r.totalUs = Now() - start;
    return r;
}

std::string DescribeFound(const FindResult& r) {
    char s[120];
    // The position is in tenths of a percent, so 423 prints as 42.3.
    std::snprintf(s, sizeof s, "%s, station 0x%02X (%d), position %.1f %%", r.format.Describe().c_str(), r.station,
                  r.station, r.position / 10.0);
    return s;
}

// Writes the station in decimal: one shown as 0x1A by DescribeFound appears here as 26.
std::string CommandLineFor(const FindResult& r, const std::string& device) {
    return "positioner-steptest --device " + device + " --baud " + std::to_string(r.format.baud) + " --parity " +
           ParityWord(r.format.parity) + " --stopbits " + std::to_string(r.format.stopBits) + " --address " +
           std::to_string(r.station);
}

std::string DescribeNothingFound(const FindResult& r) {
    std::string t = "no positioner answered: tried " + std::to_string(r.tried.size()) +
                    " line formats (2400-19200 baud, none/odd/even parity, 1/2 stop bits) with a broadcast";
    if (!r.scanned.empty()) {
        t += ", then stations 1-247 at";
        for (std::size_t i = 0; i < r.scanned.size(); ++i) t += (i ? ", " : " ") + r.scanned[i].Describe();
    }
    std::string noisy;
    // Garbage and echoes are those of the broadcast sweep; the address scan keeps no counts.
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
