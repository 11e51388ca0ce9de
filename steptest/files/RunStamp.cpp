/*
 * Gives a run its identity and joins it to the measured result. StampRun takes the id, clock and
 * host name; RecordRun later summarises the raw result, copies the identity in and applies the
 * limits last, to the filled summary.
 */
#include "RunStamp.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

#include "Version.h"

namespace steptest {

std::string NewRunId() {
    std::uint8_t b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        // getrandom may return fewer bytes than asked for, so the next call goes on at b + got.
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof b) {  // no getrandom: the library's source
        std::random_device rd;
        for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(rd());
    }
    // The high four bits are replaced and the low four stay random: 0xb6 becomes 0x46.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

RunStamp StampRun() {
    RunStamp s;
    s.runId = NewRunId();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the clock or the conversion fails, the start time stays as StartTime sets it up.
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local)) {
        s.started.known = true;
        s.started.utcSeconds = static_cast<std::int64_t>(now);
        // tm_gmtoff is in seconds east of UTC: 3600 becomes 60 minutes.
        s.started.offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    }
    char host[256] = "";
    // The last byte is held back and stays zero, so a name cut to fit still ends.
    if (gethostname(host, sizeof host - 1) == 0) s.computer = host;
    return s;
}

RunSummary RecordRun(const RunResult& result, const RunIdentity& who, const std::vector<Limit>& limits) {
    RunSummary s = SummariseRun(result);
    s.programVersion = cli::kVersion;
    s.runId = who.stamp.runId;
    s.started = who.stamp.started;
    s.computer = who.stamp.computer;
    s.note = who.note;
    s.tag = who.tag;
    s.label = who.label;
    s.operatorName = who.operatorName;
    ApplyLimits(limits, s);
    return s;
}

}  // namespace steptest
