// soak: the console polling the simulated positioner for a long time, first
// on a clean line, then with every fault of the simulator switched on at
// once. Checks that no answer is miscounted, that memory stays flat and that
// no error box appears; prints a summary and exits non-zero on a failed check.
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "Console.h"
#include "ConsoleRig.h"
#include "ModbusFrames.h"
#include "PollingEngine.h"
#include "RtuSlave.h"
#include "SimulatorProcess.h"

namespace {

using bench::NowSeconds;

// Under AddressSanitizer freed memory sits in a quarantine of up to 256 MB
// before it is reused, so the resident set grows without any leak: the
// memory check is then shown but not held against the run.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Every fault at once, moderately. The delays are chosen so that no answer
// is still on the line when the console gives up on it and asks again
// (4 ticks of 100 ms, i.e. at least 300 ms after its request): the worst
// case is 30 ms delay + 120 ms noise gap + a split answer (2 x 5 ms gaps) +
// about 15 ms of line time. The split gap (5 ms) is far below the 50 ms tick,
// so a split answer is always joined again.
sim::FaultSettings PhaseTwoFaults() {
    sim::FaultSettings f;
    f.drop = 0.05;
    f.corrupt = 0.05;
    f.delayUs = 30000;
    f.delayP = 0.2;
    f.split = 0.2;
    f.splitGapUs = 5000;
    f.noise = 0.05;
    f.noiseGapUs = 120000;
    f.wrongAddress = 0.05;
    return f;
}

QStringList FaultArguments(const sim::FaultSettings& f) {
    const auto num = [](double v) { return QString::number(v, 'g', 10); };
    return {"--drop", num(f.drop), "--corrupt", num(f.corrupt), "--delay", num(f.delayUs / 1000.0),
            "--delay-p", num(f.delayP), "--split", num(f.split), "--split-gap", num(f.splitGapUs / 1000.0),
            "--noise", num(f.noise), "--noise-gap", num(f.noiseGapUs / 1000.0), "--wrong-address", num(f.wrongAddress)};
}

long long Count(const QJsonObject& stats, const char* key) { return stats[key].toInteger(-1); }

// The fault decisions of the simulator depend only on its seed and on the
// position of the request in its sequence (each answer draws the same amount
// from each generator, whatever the request was), so an in-process copy of
// its slave fed the same number of requests makes the same decisions. From
// them, the good answers the console must have counted: every answer put on
// the line that was neither corrupted nor preceded by noise.
struct Replay {
    bool faithful = false;       // its fault counters equal the simulator's
    long long expected = 0;
    sim::SimCounters counters;
};

Replay ReplayFaults(const sim::FaultSettings& faults, std::uint64_t seed, long long requests, const QJsonObject& stats) {
    sim::SlaveConfig config;
    config.address = 0x01;
    config.seed = seed;
    config.faults = faults;
    sim::RtuSlave slave(config, sim::PositionerModel(0, 20.0));
    const rtu::RequestFrame request = rtu::BuildReadStatusRequest(0x01);
    Replay replay;
    sim::Micros t = 0;
    for (long long i = 0; i < requests; ++i) {
        t += 1000000;
        const sim::SimCounters before = slave.Counters();
        slave.OnReceive(request.data(), request.size(), t);
        const std::optional<sim::Transmission> answer = slave.OnIdle(t + 100000);
        const sim::SimCounters& after = slave.Counters();
        if (!answer) continue;  // withheld
        const bool spoiled = after.corrupted != before.corrupted || after.noiseBursts != before.noiseBursts;
        if (!spoiled) ++replay.expected;
    }
    replay.counters = slave.Counters();
    const sim::SimCounters& c = replay.counters;
    replay.faithful = static_cast<long long>(c.requests) == Count(stats, "requests") &&
                      static_cast<long long>(c.dropped) == Count(stats, "dropped") &&
                      static_cast<long long>(c.corrupted) == Count(stats, "corrupted") &&
                      static_cast<long long>(c.noiseBursts) == Count(stats, "noise_bursts") &&
                      static_cast<long long>(c.wrongAddress) == Count(stats, "wrong_address") &&
                      static_cast<long long>(c.delayed) == Count(stats, "delayed") &&
                      static_cast<long long>(c.split) == Count(stats, "split");
    return replay;
}

struct Phase {
    QString name;
    double minutes = 10;
    bool faults = false;
};

struct Outcome {
    bool passed = true;
    void Check(bool ok, const char* what, const QString& detail) {
        std::printf("  %s  %s: %s\n", ok ? "ok  " : "FAIL", what, qPrintable(detail));
        passed = passed && ok;
    }
    void Inform(bool ok, const char* what, const QString& detail, const char* why) {
        std::printf("  %s  %s: %s (%s)\n", ok ? "ok  " : "info", what, qPrintable(detail), why);
    }
};

// RSS after the first minute (after half the phase when it is shorter than
// two minutes) and at the end of the polling.
struct Memory {
    long baselineKiB = -1;
    long endKiB = -1;
};

// Lets the console poll for the phase's length, reporting every minute.
Memory Poll(const Phase& phase, SimulatorProcess& sim, const rtu::PollingEngine& engine,
            const bench::ErrorCounter& errors, int errorsBefore) {
    Memory memory;
    const double length = phase.minutes * 60.0;
    const double baselineAt = std::min(60.0, length / 2);
    const double start = NowSeconds();
    double nextReport = 60;
    while (NowSeconds() - start < length) {
        bench::RunEventsFor(250);
        const double elapsed = NowSeconds() - start;
        if (memory.baselineKiB < 0 && elapsed >= baselineAt) memory.baselineKiB = bench::CurrentRssKiB();
        if (elapsed >= nextReport) {
            std::printf("  %5.1f min: %u received, RSS %ld KiB, %d error boxes\n", elapsed / 60, engine.RecvCount,
                        bench::CurrentRssKiB(), errors.Count() - errorsBefore);
            std::fflush(stdout);
            nextReport += 60;
        }
        if (!sim.Running()) throw std::runtime_error("positioner-sim ended: " + sim.Stop().toStdString());
    }
    memory.endKiB = bench::CurrentRssKiB();
    return memory;
}

void PrintCounters(const QJsonObject& stats, const rtu::PollingEngine& engine) {
    std::printf("  simulator: %lld requests, %lld answers (%lld dropped, %lld corrupted, %lld noise bursts, "
                "%lld wrong address, %lld delayed, %lld split), %lld bad CRC, %lld malformed, %lld write errors; "
                "turnaround p50 %.1f ms, p99 %.1f ms\n",
                Count(stats, "requests"), Count(stats, "answers"), Count(stats, "dropped"), Count(stats, "corrupted"),
                Count(stats, "noise_bursts"), Count(stats, "wrong_address"), Count(stats, "delayed"),
                Count(stats, "split"), Count(stats, "bad_crc"), Count(stats, "malformed"), Count(stats, "write_errors"),
                Count(stats, "turnaround_p50_us") / 1000.0, Count(stats, "turnaround_p99_us") / 1000.0);
    std::printf("  console: %u sent, %lld received\n", engine.SentCount, static_cast<long long>(engine.RecvCount));
}

// What the console counted against what the simulator answered.
void CheckReceived(Outcome& out, const Phase& phase, const sim::FaultSettings& faults, std::uint64_t seed,
                   const QJsonObject& stats, long long received) {
    const long long answers = Count(stats, "answers");
    if (!phase.faults) {
        out.Check(received == answers, "received == answered",
                  QString("%1 received, %2 answered").arg(received).arg(answers));
        return;
    }
    // An answer counts when it reaches the console whole and on its
    // own: dropped ones never leave the simulator; a corrupted one
    // fails the CRC (one changed byte always does); noise ahead of an
    // answer stays in the buffer as a fragment of at most 3 bytes and
    // spoils it; answers for another station, delayed or split ones
    // carry a good CRC and count. So
    //     received = answers - |corrupted U noise-spoiled|.
    // The counters do not say how many answers were both corrupted
    // and preceded by noise, so from them alone only bounds follow:
    //     answers - corrupted - noise <= received <= answers - max(corrupted, noise).
    // The exact figure comes from replaying the simulator's seeded
    // decisions (ReplayFaults), used when the replay reproduces all
    // of its fault counters. (Noise bytes that happen to complete a
    // valid CRC with the answer, odds 1 in 65536 per noisy answer,
    // would make the console count one more.)
    const long long corrupted = Count(stats, "corrupted");
    const long long noise = Count(stats, "noise_bursts");
    const long long low = answers - corrupted - noise;
    const long long high = answers - std::max(corrupted, noise);
    out.Check(received >= low && received <= high, "answers - corrupted - noise <= received <= answers - max",
              QString("%1 <= %2 <= %3").arg(low).arg(received).arg(high));
    const Replay replay = ReplayFaults(faults, seed, Count(stats, "requests"), stats);
    out.Check(replay.faithful, "replay of the fault decisions matches the simulator's counters",
              QString("%1 requests, %2 dropped, %3 corrupted, %4 noise")
                  .arg(replay.counters.requests).arg(replay.counters.dropped)
                  .arg(replay.counters.corrupted).arg(replay.counters.noiseBursts));
    if (replay.faithful)
        out.Check(received == replay.expected, "received == good answers (exact, from the replay)",
                  QString("%1 received, %2 expected").arg(received).arg(replay.expected));
}

void CheckMemory(Outcome& out, const Memory& m) {
    const bool flat = m.baselineKiB > 0 && m.endKiB > 0 && std::labs(m.endKiB - m.baselineKiB) <= 1024;
    const char* memory = "RSS at the end within 1 MiB of its value after the first minute";
    const QString rss = QString("%1 KiB -> %2 KiB (%3%4 KiB)").arg(m.baselineKiB).arg(m.endKiB)
                            .arg(m.endKiB >= m.baselineKiB ? "+" : "").arg(m.endKiB - m.baselineKiB);
    if (kAddressSanitizer) out.Inform(flat, memory, rss, "not checked under AddressSanitizer");
    else out.Check(flat, memory, rss);
}

bool RunPhase(const Phase& phase, const QString& simulator, std::uint64_t seed, bench::ErrorCounter& errors) {
    const sim::FaultSettings faults = phase.faults ? PhaseTwoFaults() : sim::FaultSettings{};
    QStringList args{"--baud", "19200", "--seed", QString::number(seed)};
    if (phase.faults) args += FaultArguments(faults);
    std::printf("\n== %s: %.1f min, positioner-sim %s\n", qPrintable(phase.name), phase.minutes, qPrintable(args.join(' ')));
    std::fflush(stdout);

    Outcome out;
    const int errorsBefore = errors.Count();
    try {
        SimulatorProcess sim(simulator);
        sim.Start(args);
        bench::ConsoleRig rig;
        QString why;
        if (!rig.OpenPort(sim.PtyPath(), 19200, &why)) throw std::runtime_error(why.toStdString());
        rtu::PollingEngine& engine = rig.Engine();
        const Memory memory = Poll(phase, sim, engine, errors, errorsBefore);

        // Manual mode stops the polling; the answer in flight is still handled.
        rig.SetAutoSend(false);
        bench::RunEventsFor(1000);
        const QJsonObject stats = sim.FinalStats();
        PrintCounters(stats, engine);
        CheckReceived(out, phase, faults, seed, stats, engine.RecvCount);
        out.Check(Count(stats, "write_errors") == 0, "every answer reached the line",
                  QString("%1 write errors").arg(Count(stats, "write_errors")));
        CheckMemory(out, memory);
    } catch (const std::exception& e) {
        out.Check(false, "run", QString::fromLocal8Bit(e.what()));
    }
    const int boxes = errors.Count() - errorsBefore;
    out.Check(boxes == 0, "no error box",
              boxes == 0 ? QString("none") : QString("%1, first: %2").arg(boxes).arg(errors.Messages()[errorsBefore]));
    return out.passed;
}

}  // namespace

int main(int argc, char* argv[]) {
    bench::UseOffscreenUnlessSet();
    QApplication app(argc, argv);
    PrepareApplication(app);

    QCommandLineParser parser;
    parser.setApplicationDescription("Long run of the console against positioner-sim: a clean line, then every fault.");
    parser.addHelpOption();
    const QCommandLineOption minutes("minutes", "Length of the clean phase (default 10).", "m");
    const QCommandLineOption faultMinutes("fault-minutes", "Length of the phase with faults (default: --minutes; 0 skips it).", "m");
    const QCommandLineOption seedOption("seed", "Seed of the simulator's fault decisions (default 1).", "n");
    const QCommandLineOption simulator("sim", "positioner-sim to use.", "path");
    parser.addOptions({minutes, faultMinutes, seedOption, simulator});
    parser.process(app);

    bool ok = true;
    const double clean = parser.isSet(minutes) ? parser.value(minutes).toDouble(&ok) : 10.0;
    if (!ok || clean < 0) {
        std::fprintf(stderr, "soak: --minutes needs a number >= 0\n");
        return 2;
    }
    const double faulty = parser.isSet(faultMinutes) ? parser.value(faultMinutes).toDouble(&ok) : clean;
    if (!ok || faulty < 0) {
        std::fprintf(stderr, "soak: --fault-minutes needs a number >= 0\n");
        return 2;
    }
    const std::uint64_t seed = parser.isSet(seedOption) ? parser.value(seedOption).toULongLong(&ok) : 1;
    if (!ok) {
        std::fprintf(stderr, "soak: --seed needs a number\n");
        return 2;
    }

    std::printf("soak  %s\ncommand:", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)));
    for (const QString& a : app.arguments()) std::printf(" %s", qPrintable(a));
    std::printf("\n");

    bench::ErrorCounter errors;
    const QString program = bench::SimulatorProgram(parser.value(simulator));
    bool passed = true;
    if (clean > 0) passed = RunPhase({"clean line", clean, false}, program, seed, errors) && passed;
    if (faulty > 0) passed = RunPhase({"every fault", faulty, true}, program, seed, errors) && passed;
    std::printf("\nsoak %s; peak RSS %.1f MiB\n", passed ? "passed" : "FAILED", bench::PeakRssKiB() / 1024.0);
    return passed ? 0 : 1;
}
