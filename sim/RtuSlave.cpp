/*
 * Gathers received bytes into frames, answers those meant for this station from the model and
 * bends the answers with configured faults. OnReceive and OnIdle close a frame once the silence
 * has passed; CloseFrame then checks it, Answer reads or changes the model, and ApplyFaults yields
 * the segments to send. The caller supplies rising times, calls OnIdle once FrameDeadline is
 * reached so that a last frame is not left open, and reports a sent answer through OnAnswerSent,
 * which the turnaround measurement needs.
 */
#include "RtuSlave.h"

#include <cstdio>
#include <utility>

#include "ModbusFrames.h"

namespace sim {
namespace {

// Separate generator per fault, so that enabling one fault does not change
// which answers another one hits.
std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t stream) {
    // stream + 1 keeps stream 0 from multiplying to zero, which would leave the bare seed.
    SimRandom mix(seed ^ (0xD1B54A32D192ED03ULL * (stream + 1)));
    return mix.Next();
}

std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t limit = 32) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    if (bytes.size() > limit) s += " ...";
    return s;
}

}  // namespace

std::vector<std::uint8_t> Transmission::AllBytes() const {
    std::vector<std::uint8_t> all;
    for (const Segment& s : segments) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

RtuSlave::RtuSlave(const SlaveConfig& config, const PositionerModel& model)
    : config_(config),
      model_(model),
      silenceUs_(config.line.FrameSilenceUs()),
      dropRng_(StreamSeed(config.seed, 0)),
      wrongRng_(StreamSeed(config.seed, 1)),
      corruptRng_(StreamSeed(config.seed, 2)),
      delayRng_(StreamSeed(config.seed, 3)),
      splitRng_(StreamSeed(config.seed, 4)),
      noiseRng_(StreamSeed(config.seed, 5)) {
    frame_.reserve(kMaxFrame);
}

std::optional<Transmission> RtuSlave::OnReceive(const std::uint8_t* data, std::size_t n, Micros now) {
    if (n == 0 || data == nullptr) return std::nullopt;
    std::optional<Transmission> out;
    // A pause can go unnoticed until the next bytes arrive, so the old frame is closed before they
    // are stored; otherwise both would end up in one frame.
    if (frameBytes_ > 0 && now - frameLast_ >= silenceUs_) out = CloseFrame();
    if (frameBytes_ == 0) frameFirst_ = now;
    for (std::size_t i = 0; i < n; ++i) {
        // Storage stops at kMaxFrame while frameBytes_ counts on, so CloseFrame can tell an
        // overlong frame from one that just fits.
        if (frame_.size() < kMaxFrame) frame_.push_back(data[i]);
    }
    frameBytes_ += n;
    frameLast_ = now;
    return out;
}

std::optional<Transmission> RtuSlave::OnIdle(Micros now) {
    if (frameBytes_ > 0 && now - frameLast_ >= silenceUs_) return CloseFrame();
    return std::nullopt;
}

std::optional<Micros> RtuSlave::FrameDeadline() const {
    if (frameBytes_ == 0) return std::nullopt;
    return frameLast_ + silenceUs_;
}

void RtuSlave::OnAnswerSent(Micros when) {
    lastAnswerEnd_ = when;
    ++counters_.answers;
}

std::optional<Transmission> RtuSlave::CloseFrame() {
    std::vector<std::uint8_t> f;
    // Taking the bytes out and zeroing the count first leaves the slave ready for the next frame,
    // whichever check returns below.
    f.swap(frame_);
    frame_.reserve(kMaxFrame);
    const std::size_t seen = frameBytes_;
    frameBytes_ = 0;
    // The answer's first character may start once the request's last one has
    // been followed by the frame silence; the model is sampled at that moment.
    const Micros at = frameLast_ + silenceUs_;

    // Uses the full count, since f may hold just the stored start of a longer frame. Four bytes
    // are the least for address, function and CRC, and make f[0] and f[1] valid.
    if (seen > kMaxFrame || seen < 4) {
        ++counters_.malformed;
        Log(f, seen < 4 ? "ignored: too short" : "ignored: longer than 256 bytes");
        return std::nullopt;
    }
    if (!rtu::FrameCrcOk(f.data(), f.size())) {
        ++counters_.badCrc;
        Log(f, "ignored: bad CRC");
        return std::nullopt;
    }
    const std::uint8_t addr = f[0];
    if (addr != config_.address && addr != rtu::kBroadcastAddress) {
        ++counters_.otherStation;
        Log(f, "ignored: station " + std::to_string(addr));
        return std::nullopt;
    }
    const std::uint8_t fn = f[1];
    // Answer indexes the request's data bytes for these two functions and relies on this check.
    // Other functions pass at any length, because the function code alone earns them an exception.
    if ((fn == rtu::kFnReadStatus || fn == rtu::kFnSetpoint) && f.size() != kRequestLength) {
        ++counters_.malformed;
        Log(f, "ignored: wrong length for function " + std::to_string(fn));
        return std::nullopt;
    }

    ++counters_.requests;
    // One answer gives at most one turnaround, taken at the next accepted request. A request that
    // began before the answer ended is not measured, but still clears the mark.
    if (lastAnswerEnd_) {
        if (frameFirst_ >= *lastAnswerEnd_) turnarounds_.Add(frameFirst_ - *lastAnswerEnd_);
        lastAnswerEnd_.reset();
    }

    std::string verdict;
    std::vector<std::uint8_t> answer = Answer(f, at, verdict);
    Log(f, verdict);
    return ApplyFaults(std::move(answer), at);
}

std::vector<std::uint8_t> RtuSlave::Exception(std::uint8_t function, std::uint8_t code) const {
    // The top bit marks an exception: function 0x03 is returned as 0x83.
    std::vector<std::uint8_t> a{config_.address, static_cast<std::uint8_t>(function | 0x80), code};
    rtu::AppendCrc(a);
    return a;
}

std::vector<std::uint8_t> RtuSlave::Answer(const std::vector<std::uint8_t>& f, Micros at,
                                           std::string& verdict) {
    const std::uint8_t fn = f[1];
    if (fn == rtu::kFnReadStatus) {
        if (f[2] != 0 || f[3] != 0 || f[4] != 0 || f[5] != 4) {
            ++counters_.exceptions;
            verdict = "read outside the status registers: exception 02";
            return Exception(fn, kExIllegalAddress);
        }
        const std::uint16_t pos = model_.PositionAt(at);
        const auto s = rtu::BuildStatusResponse(config_.address, pos, model_.SignalLoss(),
                                                 model_.PressureLow());
        verdict = "read status: position " + std::to_string(pos);
        return {s.begin(), s.end()};
    }
    if (fn == rtu::kFnSetpoint) {
        if (f[2] != 0 || f[3] != 0) {
            ++counters_.exceptions;
            verdict = "setpoint outside register 0: exception 02";
            return Exception(fn, kExIllegalAddress);
        }
        const auto requested = static_cast<std::uint16_t>(f[4] | (f[5] << 8));
        // The model changes before faults are applied, so an answer dropped later still leaves the
        // new setpoint in force.
        const std::uint16_t kept = model_.SetSetpoint(requested, at);
        verdict = "setpoint " + std::to_string(requested) +
                  (kept != requested ? " (clamped to " + std::to_string(kept) + ")" : "");
        // The echo carries this station's address even for a broadcast.
        std::vector<std::uint8_t> echo(f.begin(), f.begin() + 6);
        echo[0] = config_.address;
        rtu::AppendCrc(echo);
        return echo;
    }
    ++counters_.exceptions;
    verdict = "function " + std::to_string(fn) + " not supported: exception 01";
    return Exception(fn, kExIllegalFunction);
}

std::optional<Transmission> RtuSlave::ApplyFaults(std::vector<std::uint8_t> answer, Micros notBefore) {
    const FaultSettings& fs = config_.faults;
    // Every generator draws the same amount per answer whatever the
    // settings, so a seed replays the same decisions.
    const bool drop = dropRng_.Chance(fs.drop);
    const bool wrong = wrongRng_.Chance(fs.wrongAddress);
    const std::uint32_t otherStation = wrongRng_.Below(246);
    const bool corrupt = corruptRng_.Chance(fs.corrupt);
    // The index stays valid after a station change, which swaps two CRC bytes for two new ones.
    const std::uint32_t corruptAt = corruptRng_.Below(static_cast<std::uint32_t>(answer.size()));
    // The mask is never 0, so the XOR is sure to change the byte.
    const auto corruptMask = static_cast<std::uint8_t>(1 + corruptRng_.Below(255));
    // Chance stands left of && so that it draws even when delayUs is 0.
    const bool delay = delayRng_.Chance(fs.delayP) && fs.delayUs > 0;
    const bool split = splitRng_.Chance(fs.split);
    const std::uint32_t chunks = 2 + splitRng_.Below(2);
    const std::uint32_t cutA = splitRng_.Below(1 << 16);
    const std::uint32_t cutB = splitRng_.Below(1 << 16);
    const bool noise = noiseRng_.Chance(fs.noise);
    const std::uint32_t noiseLen = 1 + noiseRng_.Below(3);
    std::vector<std::uint8_t> noiseBytes;
    for (std::uint32_t i = 0; i < 3; ++i)
        noiseBytes.push_back(static_cast<std::uint8_t>(noiseRng_.Below(256)));
    noiseBytes.resize(noiseLen);

    if (drop) {
        ++counters_.dropped;
        if (logger_) logger_("  answer dropped");
        return std::nullopt;
    }
    if (wrong) {
        // Any station 1..247 except this one.
        std::uint8_t other = static_cast<std::uint8_t>(1 + otherStation);
        // Values from the own address upwards move up by one: at address 5, 4 stays 4, 5 becomes 6
        // and 246 becomes 247.
        if (other >= config_.address) ++other;
        // The old CRC goes and a new one is made, so the frame is intact and just names another
        // station. Corruption has to come later, or this CRC would cover it up.
        answer.resize(answer.size() - 2);
        answer[0] = other;
        rtu::AppendCrc(answer);
        ++counters_.wrongAddress;
    }
    if (corrupt) {
        answer[corruptAt] ^= corruptMask;
        ++counters_.corrupted;
    }

    Transmission t;
    t.notBefore = notBefore;
    if (delay) {
        t.notBefore += fs.delayUs;
        ++counters_.delayed;
    }
    if (noise) {
        t.segments.push_back({0, std::move(noiseBytes)});
        ++counters_.noiseBursts;
    }
    // The noise gap falls before the answer's first piece; later pieces are spaced by splitGapUs.
    const Micros firstGap = noise ? fs.noiseGapUs : 0;
    if (split && answer.size() >= 3) {
        // Cut points in 1..size-1, distinct, ascending.
        const auto n = static_cast<std::uint32_t>(answer.size());
        // With 8 bytes, cutA 10 and cutB 16, a is 1 + 10 % 7 = 4 and b is 1 + 16 % 7 = 3. Three
        // chunks sort these to 3 and 4, giving pieces of 3, 1 and 4 bytes. Equal cuts give two
        // pieces, since a third would be empty.
        std::uint32_t a = 1 + cutA % (n - 1);
        std::uint32_t b = 1 + cutB % (n - 1);
        std::vector<std::uint32_t> cuts{a};
        if (chunks == 3 && b != a) cuts.push_back(b);
        if (cuts.size() == 2 && cuts[1] < cuts[0]) std::swap(cuts[0], cuts[1]);
        std::uint32_t from = 0;
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::uint32_t to = i < cuts.size() ? cuts[i] : n;
            t.segments.push_back({i == 0 ? firstGap : fs.splitGapUs,
                                  std::vector<std::uint8_t>(answer.begin() + from, answer.begin() + to)});
            from = to;
        }
        ++counters_.split;
    } else {
        t.segments.push_back({firstGap, std::move(answer)});
    }
    return t;
}

void RtuSlave::Log(const std::vector<std::uint8_t>& f, const std::string& verdict) const {
    // The hex text is built only when a logger is set.
    if (logger_) logger_("rx [" + Hex(f) + "] " + verdict);
}

}  // namespace sim
