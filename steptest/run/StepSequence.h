// The course of a run, without a clock: move to the start position (or to
// each operating point in turn) and settle, then each step held until the
// position has settled (or the longest hold has passed), then optionally the
// dead-band search, then the valve back where it was found. The program
// feeds it samples, the setpoint writes it made and their answers; it says
// which setpoint to write and when.
//
// Settled means flat for a window that grows with the response already
// seen: over the last max(settle, 3 x T63 so far) the reading spread at
// most one count of its resolution and the two halves of the window agree
// within half a count. A slow valve creeps by less than a count per second
// long before its end; three of its own T63s leave it within a few hundredths
// of a count of its end. A step whose reading has not changed by a count
// after max(3 x settle, 10 x the longest dead time seen so far) did not move,
// provided readings taken after its write cover that whole wait with no gap
// longer than the lost-line limit. A step left before either (a stop, the
// lost line) says so; one whose readings had not shown the valve move by
// then is not measured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StepAnalysis.h"
#include "TestProcedure.h"

namespace steptest {

struct SequenceConfig {
    int startSetpoint = 500;                          // tenths
    std::vector<int> steps{10, -10, 20, -20, 50, -50, 100, -100};  // tenths
    double bandPct = 0.2;        // settled: the position stays within this spread ...
    Micros settleUs = 1000000;   // ... for this long
    Micros maxHoldUs = 60000000; // a step ends after this even when not settled
    std::vector<int> points;     // operating points (tenths); empty: startSetpoint only
    Micros resendUs = 2000000;   // the setpoint is written again this often
    Micros lostAfterUs = 3000000; // no reading for longer than this: "no movement" cannot be said across it
    bool deadBandTest = false;
    int deadBandMax = 20;        // tenths: the search gives up beyond this change
    Micros deadBandDwellUs = 1000000;  // each 0.1 % increment is held this long
    bool stay = false;           // leave the valve where the run ends
};

enum class Phase { WaitFirst, ToStart, Steps, DeadBand, Return, Done };

// How a step was left before it was done.
enum class StepCut {
    None,      // held to its end: settled, no movement, or the longest hold
    Stopped,   // a stop request (Ctrl+C, a window's Stop)
    LineLost,  // the line was lost
};

struct StepRecord {
    StepWindow window;     // window.settled: false when ended by the longest hold or cut short
    bool settled = false;  // the same
    bool noMovement = false;  // ended early: the reading did not change by a count
    int point = 0;         // the operating point (tenths) the step belongs to
    // Empty, or why the step could not be measured: the readings after its
    // write did not cover the wait that says "no movement" ("no reading from
    // 2.5 s to 8.1 s").
    std::string notMeasured;
    // The step asked for (tenths); clipped: it would have passed 0 or 100 %
    // and was made only to the end of travel (window's from -> to).
    int requested = 0;
    bool clipped = false;
    StepCut cut = StepCut::None;
    // With cut == LineLost: "line silent from 2.5 s to 5.9 s", said with
    // "setpoint not confirmed, " before it when the station had not
    // answered the step's write.
    std::string silent;
};

// The figures of a step as far as its record lets them stand, from
// AnalyzeStep's: none at all (measured false, every figure NaN, the reason
// "not measured: ...") for a step not measured, or cut short before its
// readings showed the valve move (whether it would have cannot be known:
// "not measured: interrupted", "not measured: line silent from ... to ...");
// a step cut short after that keeps what its readings show, with a reason
// that says how it ended ("interrupted before it settled").
StepFigures JudgeStep(const StepRecord& r, StepFigures analysed);

// The named sequences: "small", "standard", "large" (steps in tenths, each
// up then down, every step from where the previous one ended). Empty for an
// unknown name.
std::vector<int> NamedSteps(const std::string& name);

struct DeadBandResult {
    bool tested = false;
    bool found = false;       // the valve moved within the search range
    int deadBand = 0;         // tenths: the largest change that did not move it
    int reversalSetpoint = 0; // where the search started
};

class StepSequence : public TestProcedure {
public:
    explicit StepSequence(const SequenceConfig& config);

    // The procedure's calls (TestProcedure). A write wanted is a new target
    // or the periodic re-send that keeps a watchdog satisfied; the return
    // ends only when the station answers its write; Abort goes straight to
    // returning the valve.
    void OnSample(Micros t, int position, bool signalLoss, bool pressureLow) override;
    std::optional<int> WriteWanted(Micros now) const override;
    void OnSetpointSent(int setpoint, Micros requestEnd) override;
    void OnSetpointUnconfirmed(int setpoint) override;
    void OnSetpointConfirmed(int setpoint) override;
    void Abort() override;
    // The line is lost (`silent`: "line silent from 2.5 s to 5.9 s"): the
    // running step is cut by it (the Abort that follows ends it). True when
    // a step was running.
    bool LineLost(const std::string& silent);

    Phase phase() const { return phase_; }
    bool Done() const override { return phase_ == Phase::Done; }
    int target() const override { return target_; }
    int stepIndex() const { return stepIndex_; }  // 0-based, during Phase::Steps
    int stepCount() const;
    // The valve's return was answered by the station.
    bool returnConfirmed() const { return returnConfirmed_; }
    // Where the valve was last seen (tenths, -1 before the first answer).
    int lastPosition() const { return samples_.empty() ? -1 : samples_.back().position; }
    int originalPosition() const { return originalPosition_; }
    bool haveOriginal() const { return originalPosition_ >= 0; }
    const std::vector<Sample>& samples() const { return samples_; }
    const std::vector<StepRecord>& steps() const { return records_; }
    const DeadBandResult& deadBand() const { return deadBand_; }
    // The setpoint written last (-1 before the first write).
    int writtenSetpoint() const { return written_; }
    // One line on what the run is doing ("step 3/8", "moving to start" ...).
    std::string PhaseText() const override;

private:
    enum class DbStage { Out, Back, Search };
    struct Move {
        int point;   // the operating point
        int delta;   // the step; 0: move to the point itself
    };

    void Enter(Phase phase);
    void SetTarget(int target);
    bool Flat(Micros now) const;
    void NextStep(Micros now);
    void StartDeadBand(Micros now);
    void Advance(Micros now);

    SequenceConfig config_;
    Phase phase_ = Phase::WaitFirst;
    std::vector<Sample> samples_;
    std::vector<StepRecord> records_;
    DeadBandResult deadBand_;
    int originalPosition_ = -1;
    int target_ = 0;
    bool awaitingWrite_ = false;  // target chosen, not written yet
    bool resendNow_ = false;
    int written_ = -1;
    Micros lastWriteAt_ = 0;
    Micros phaseT0_ = 0;       // when the current target was written
    int positionAtT0_ = 0;
    int stepIndex_ = -1;
    DbStage dbStage_ = DbStage::Out;
    int dbReference_ = 0;      // position when the search began
    std::vector<Move> plan_;
    int planIndex_ = -1;
    int point_ = 0;
    std::size_t phaseSample_ = 0;  // first sample of the current target
    int resolution_ = 0;           // gcd of the reading's changes so far
    Micros deadSeenUs_ = 0;        // longest delay to the first change of the reading
    bool firstChangeSeen_ = false;
    bool returnConfirmed_ = false;
    bool stepConfirmed_ = false;   // the running step's setpoint write was answered
    Micros lastReadAt_ = 0;        // the running step's write, then its latest reading
    Micros gapFrom_ = -1, gapTo_ = -1;  // the widest gap in its readings beyond the lost-line limit
};

// Setpoints are kept within 0.0 .. 100.0 %.
int ClampSetpoint(int tenths);

}  // namespace steptest
