// engine_fuzz: arbitrary byte streams and operator actions against the
// polling engine, checked step by step against a small model of its rules.
//
// The input is a list of operations, each introduced by one byte:
//   0x00..0x3F  n bytes follow; they arrive in one receive event
//   0x40..0x4F  1..16 ticks of the 50 ms timer
//   0x50..0x5F  1..16 ticks of the 100 ms timer (only while it runs)
//   0x60        counter reset ("计数清零")
//   0x61        manual send ("手动发送")
//   0x62        address text: one length byte (low 4 bits), then the text
//   0x63        the auto-send check box changes state
//   0x64        the settings dialog's busy flag changes state
//   0x65        setpoint: two bytes, signed 16-bit, low byte first
//   0x66        writes start/stop failing
//   0x67        reads start/stop failing
//   0x68        receive event whose count (next byte - 16) need not match
//               what is waiting
//   0x69        bytes reach the port without an event: length byte (low 6
//               bits), then the bytes
//   0x6A        the port hands out at most (next byte & 63) bytes per read
//               (0: all that is asked)
//   0x6B        window creation again (FormCreate)
//   0x6C..0x7F  one 50 ms tick
//   0x80..0xFF  that very byte arrives in a receive event of its own
// Missing bytes at the end of the input shorten the last operation.
//
// Besides the engine, every input also exercises the frame check (CRC over
// several lengths) and the address parser against plain reference versions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "ModbusFrames.h"
#include "PollingEngine.h"

namespace {


[[noreturn]] void Fail(const char* what, int line) {
    std::fprintf(stderr, "engine_fuzz: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(cond) \
    do { \
        if (!(cond)) Fail(#cond, __LINE__); \
    } while (0)

// CRC-16/MODBUS bit by bit (reflected polynomial 0xA001), independent of the
// table-driven one under test.
std::uint16_t ReferenceCrc(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

bool ReferenceFrameGood(const std::uint8_t* frame, std::size_t len) {
    if (len < 4) return false;
    const std::uint16_t crc = ReferenceCrc(frame, len - 2);
    return frame[len - 2] == (crc & 0xFF) && frame[len - 1] == (crc >> 8);
}

// The address grammar, checked character class by character class; the
// number itself is left to strtoull on a string of plain digits.
bool ReferenceParse(const std::string& text, std::int32_t& value) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return false;
    std::string rest = text.substr(start);
    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.erase(0, 1);
    }
    int base = 10;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        base = 16;
        rest.erase(0, 1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        rest.erase(0, 2);
    }
    if (rest.empty()) return false;
    for (char c : rest) {
        const bool dec = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!(dec || (base == 16 && hex))) return false;
    }
    // Leading zeros do not count towards the size of the number.
    const std::size_t firstNonZero = rest.find_first_not_of('0');
    const std::string digits = firstNonZero == std::string::npos ? "0" : rest.substr(firstNonZero);
    if (digits.size() > 10) return false;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
    const unsigned long long limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    if (magnitude > limit) return false;
    const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    const std::uint32_t result = negative ? static_cast<std::uint32_t>(0u - bits) : bits;
    std::memcpy(&value, &result, sizeof value);
    return true;
}

void CheckParser(const std::string& text) {
    std::int32_t got = 12345, want = 12345;
    const bool ok = rtu::TryParseInt32(text, got);
    const bool refOk = ReferenceParse(text, want);
    CHECK(ok == refOk);
    if (ok) CHECK(got == want);
    else CHECK(got == 12345);  // left alone on failure
}

void CheckCrc(const std::uint8_t* data, std::size_t size) {
    const std::size_t most = std::min<std::size_t>(size, 255);
    const auto one = [&](std::size_t len) {
        CHECK(rtu::CrcMatches(data, static_cast<std::uint8_t>(len)) == ReferenceFrameGood(data, len));
        const rtu::Crc16Bytes crc = rtu::ModbusCrc16(data, static_cast<std::uint8_t>(len));
        const std::uint16_t ref = ReferenceCrc(data, len);
        CHECK(crc.first == (ref & 0xFF) && crc.second == (ref >> 8));
    };
    for (std::size_t len = 0; len <= std::min<std::size_t>(most, 24); ++len) one(len);
    one(most);
}

std::string Hex2(std::uint8_t b) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%02X", b);
    return t;
}

// The engine's rules, restated: what it must do to its buffer, counters and
// the window for each entry point.
struct ModelThrow {};

class Model {
public:
    std::uint8_t buf[rtu::PollingEngine::kRxBufSize] = {};
    std::uint8_t count = 0;
    std::uint8_t idle = 0;
    std::int32_t step = 0;
    std::uint32_t sent = 0;
    std::uint32_t recv = 0;
    std::int32_t driveTicks = 0;

    // The window as the engine should leave it.
    std::string address = "1";
    bool autoSend = true;
    bool pollingEnabled = true;
    bool portBusy = false;
    int setpoint = 0;
    bool failWrite = false;
    bool failRead = false;

    std::vector<Bytes> attempts;
    std::vector<Applied> applied;

    void FormCreate() {
        driveTicks = 0;
        count = 0;
        std::memset(buf, 0, sizeof buf);
    }

    // A receive event that took `bytes` (as the port handed them out).
    void Received(const Bytes& bytes) {
        idle = 0;
        for (std::uint8_t b : bytes) {
            if (count > rtu::PollingEngine::kRxLastSlot) count = 0;
            buf[count++] = b;
        }
    }

    void Tick50() {
        if (idle == 0) {
            idle = 1;
            return;
        }
        if (count <= 3) return;
        const bool good = ReferenceFrameGood(buf, count);
        try {
            if (good) Apply();
        } catch (const ModelThrow&) {
            Clear();
            throw;
        }
        Clear();
    }

    void Tick100() {
        ++driveTicks;
        if (driveTicks >= 4) {
            Send();
            driveTicks = 0;
        }
    }

    void ResetCounters() {
        sent = 0;
        recv = 0;
    }

    void Send() {
        if (portBusy) return;
        ++step;
        std::uint8_t station = 0;
        std::int32_t value = 0;
        if (ReferenceParse(address, value)) {
            station = static_cast<std::uint8_t>(value & 0xFF);
        } else {
            address = "0";
            pollingEnabled = false;
            autoSend = false;
        }
        Bytes frame(8, 0);
        frame[0] = station;
        if (step == 1) {
            frame[1] = 0x03;
            frame[5] = 0x04;
        } else {
            const auto sp = static_cast<std::uint16_t>(setpoint);
            frame[1] = 0x04;
            frame[4] = static_cast<std::uint8_t>(sp & 0xFF);
            frame[5] = static_cast<std::uint8_t>(sp >> 8);
        }
        const std::uint16_t crc = ReferenceCrc(frame.data(), 6);
        frame[6] = static_cast<std::uint8_t>(crc & 0xFF);
        frame[7] = static_cast<std::uint8_t>(crc >> 8);
        attempts.push_back(frame);
        const bool last = step == 2;
        if (last) step = 0;
        if (failWrite) throw ModelThrow{};
        ++sent;
    }

private:
    void Apply() {
        ++recv;
        driveTicks = 0;
        Applied a;
        a.answerAddress = Hex2(buf[0]);
        // A status field counts only when it lies before the frame's CRC.
        const int dataEnd = count - 2;
        if (buf[1] == 0x03 && dataEnd > 6) {
            a.statusShown = true;
            a.feedback = std::clamp(buf[6] * 256 + buf[5], 0, 1000);
            char t[16];
            std::snprintf(t, sizeof t, "%02d.%d%%", a.feedback / 10, a.feedback % 10);
            a.feedbackPercent = t;
        }
        if (buf[1] == 0x03 && dataEnd > 7) a.signalLoss = buf[7] != 0;
        if (buf[1] == 0x03 && dataEnd > 9) a.pressureLow = buf[9] != 0;
        applied.push_back(a);
        if (autoSend) Send();
    }

    void Clear() {
        count = 0;
        std::memset(buf, 0, rtu::PollingEngine::kClearedSlots);
    }
};

bool SameApplied(const Applied& a, const Applied& b) {
    return a.answerAddress == b.answerAddress && a.statusShown == b.statusShown &&
           a.feedback == b.feedback && a.feedbackPercent == b.feedbackPercent &&
           a.signalLoss == b.signalLoss && a.pressureLow == b.pressureLow;
}

class Harness {
public:
    Harness() {
        view.address = "1";
        port.addressText = &view.address;
        engine.FormCreate();
        model.FormCreate();
        Compare(false, false);
    }

    void Run(const std::uint8_t* data, std::size_t size) {
        std::size_t pos = 0;
        const auto more = [&] { return pos < size; };
        const auto take = [&](std::size_t n) {
            const std::size_t avail = std::min(n, size - pos);
            Bytes out(data + pos, data + pos + avail);
            pos += avail;
            return out;
        };
        const auto byte = [&]() -> std::uint8_t { return more() ? data[pos++] : 0; };

        while (more()) {
            const std::uint8_t h = data[pos++];
            if (h < 0x40) {
                const Bytes chunk = take(h);
                port.incoming.insert(port.incoming.end(), chunk.begin(), chunk.end());
                Receive(static_cast<int>(chunk.size()));
            } else if (h < 0x50) {
                for (int i = 0; i <= h - 0x40; ++i) Tick50();
            } else if (h < 0x60) {
                for (int i = 0; i <= h - 0x50; ++i) Tick100();
            } else if (h >= 0x80) {
                port.incoming.push_back(h);
                Receive(1);
            } else if (h >= 0x6C) {
                Tick50();
            } else {
                switch (h) {
                    case 0x60:
                        Step([&] { engine.Button1Click(); }, [&] { model.ResetCounters(); });
                        break;
                    case 0x61:
                        Step([&] { engine.Button2Click(); }, [&] { model.Send(); });
                        break;
                    case 0x62: {
                        const Bytes text = take(byte() & 0x0F);
                        view.address.assign(text.begin(), text.end());
                        model.address = view.address;
                        CheckParser(view.address);
                        break;
                    }
                    case 0x63:
                        view.SetAutoSend(!view.autoSend);
                        model.autoSend = view.autoSend;
                        model.pollingEnabled = view.pollingEnabled;
                        break;
                    case 0x64:
                        view.portBusy = !view.portBusy;
                        model.portBusy = view.portBusy;
                        break;
                    case 0x65: {
                        const std::uint8_t lo = byte();
                        const std::uint8_t hi = byte();
                        view.setpoint = static_cast<std::int16_t>(lo | (hi << 8));
                        model.setpoint = view.setpoint;
                        break;
                    }
                    case 0x66:
                        port.failWrite = !port.failWrite;
                        model.failWrite = port.failWrite;
                        break;
                    case 0x67:
                        port.failRead = !port.failRead;
                        model.failRead = port.failRead;
                        break;
                    case 0x68:
                        Receive(static_cast<int>(byte()) - 16);
                        break;
                    case 0x69: {
                        const Bytes chunk = take(byte() & 0x3F);
                        port.incoming.insert(port.incoming.end(), chunk.begin(), chunk.end());
                        break;
                    }
                    case 0x6A:
                        port.readLimit = byte() & 0x3F;
                        break;
                    case 0x6B:
                        Step([&] { engine.FormCreate(); }, [&] { model.FormCreate(); });
                        break;
                    default:
                        break;
                }
            }
        }
    }

private:
    FakeView view;
    FakePort port;
    rtu::PollingEngine engine{view, port};
    Model model;

    // Runs one entry point on the engine and its counterpart on the model,
    // then compares everything.
    template <class E, class M>
    void Step(E engineCall, M modelCall) {
        bool engineThrew = false;
        bool modelThrew = false;
        try {
            engineCall();
        } catch (const std::exception&) {
            engineThrew = true;
        }
        try {
            modelCall();
        } catch (const ModelThrow&) {
            modelThrew = true;
        }
        Compare(engineThrew, modelThrew);
    }

    void Receive(int count) {
        const std::size_t waitingBefore = port.incoming.size();
        port.delivered.clear();
        bool engineThrew = false;
        try {
            engine.VaComm1RxChar(count);
        } catch (const std::exception&) {
            engineThrew = true;
        }
        // Everything asked for and waiting is taken, unless the read fails.
        const std::size_t expected =
            (model.failRead || count <= 0) ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), waitingBefore);
        CHECK(port.delivered.size() == expected);
        model.Received(port.delivered);
        Compare(engineThrew, model.failRead && count > 0);
    }

    void Tick50() {
        Step([&] { engine.Timer1Timer(); }, [&] { model.Tick50(); });
    }

    void Tick100() {
        // The pacing timer does not fire while it is stopped.
        if (!view.pollingEnabled) return;
        Step([&] { engine.Drive_port1Timer(); }, [&] { model.Tick100(); });
    }

    void Compare(bool engineThrew, bool modelThrew) {
        CHECK(engineThrew == modelThrew);

        // The receive buffer: never past slot 50, and exactly as the model has it.
        static const std::uint8_t kZeros[rtu::PollingEngine::kRxBufSize] = {};
        constexpr int kFirstUnused = rtu::PollingEngine::kRxLastSlot + 1;
        CHECK(engine.RxCount <= kFirstUnused);
        CHECK(std::memcmp(engine.RxBuf + kFirstUnused, kZeros,
                          rtu::PollingEngine::kRxBufSize - kFirstUnused) == 0);
        CHECK(engine.RxCount == model.count);
        CHECK(std::memcmp(engine.RxBuf, model.buf, sizeof model.buf) == 0);
        CHECK(engine.RxIdle == model.idle);

        CHECK(engine.SendStep == 0 || engine.SendStep == 1);
        CHECK(engine.SendStep == model.step);
        CHECK(engine.DriveTicks == model.driveTicks);

        // Counters: every good frame counted once, every write that went out once.
        CHECK(engine.RecvCount == model.recv);
        CHECK(engine.SentCount == model.sent);
        if (engine.RecvCount != shownRecv_ || view.recvText != recvTextSeen_) {
            CHECK(view.recvText == std::to_string(static_cast<std::int32_t>(engine.RecvCount)));
            shownRecv_ = engine.RecvCount;
            recvTextSeen_ = view.recvText;
        }
        if (engine.SentCount != shownSent_ || view.sentText != sentTextSeen_) {
            CHECK(view.sentText == std::to_string(static_cast<std::int32_t>(engine.SentCount)));
            shownSent_ = engine.SentCount;
            sentTextSeen_ = view.sentText;
        }
        CHECK(port.written.size() >= engine.SentCount);

        // Frames applied: only those whose CRC held, each shown once.
        CHECK(view.applied.size() == model.applied.size());
        for (std::size_t i = checkedApplied_; i < view.applied.size(); ++i)
            CHECK(SameApplied(view.applied[i], model.applied[i]));
        checkedApplied_ = view.applied.size();

        // Requests: alternating, with a good CRC and the station of the text.
        CHECK(port.attempts.size() == model.attempts.size());
        for (std::size_t i = checkedAttempts_; i < port.attempts.size(); ++i) {
            CHECK(port.attempts[i] == model.attempts[i]);
            CHECK(ReferenceFrameGood(port.attempts[i].data(), port.attempts[i].size()));
        }
        checkedAttempts_ = port.attempts.size();

        CHECK(view.address == model.address);
        CHECK(view.autoSend == model.autoSend);
        CHECK(view.pollingEnabled == model.pollingEnabled);
    }

    std::size_t checkedApplied_ = 0;
    std::size_t checkedAttempts_ = 0;
    // The counter texts last verified (re-rendered only when something moved).
    std::uint32_t shownRecv_ = 0, shownSent_ = 0;
    std::string recvTextSeen_ = "0", sentTextSeen_ = "0";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckCrc(data, size);
    CheckParser(std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 24)));

    Harness harness;
    harness.Run(data, size);
    return 0;
}
