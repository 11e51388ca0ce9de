// The whole run's course: the step sequence, then on request the ramp, then
// the valve back where it was found. Without a ramp it is the step sequence
// alone (which returns the valve itself). A procedure like its parts; the
// run asks it what to write and feeds it what came back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "RampCourse.h"
#include "StepSequence.h"

namespace steptest {

class TestCourse : public TestProcedure {
public:
    TestCourse(const SequenceConfig& steps, const std::optional<RampConfig>& ramp);

    void OnSample(Micros t, int position, bool signalLoss, bool pressureLow) override;
    std::optional<int> WriteWanted(Micros now) const override;
    void OnSetpointSent(int setpoint, Micros requestEnd) override;
    void OnSetpointUnconfirmed(int setpoint) override;
    // The station answered the write; the return ends only on this.
    void OnSetpointConfirmed(int setpoint) override;
    void Abort() override;
    // The line is lost (see StepSequence::LineLost).
    bool LineLost(const std::string& why) { return stage_ == Stage::Steps && steps_.LineLost(why); }

    bool Done() const override;
    // Sending the valve back (the run's own end).
    bool Returning() const;
    std::string PhaseText() const override;
    int target() const override;
    // The sample just taken, of whichever part is running.
    const Sample& LastSample() const;
    bool HaveSamples() const;
    // Where the valve was last read (tenths, -1 before the first answer).
    int lastPosition() const { return HaveSamples() ? LastSample().position : -1; }
    // When the valve was last read (-1 before the first answer).
    Micros lastPositionAt() const { return HaveSamples() ? LastSample().t : -1; }
    // A setpoint has been sent in any part of the course.
    bool anyWritten() const { return anyWritten_; }
    // The valve's return was answered by the station.
    bool returnConfirmed() const { return ramp_ ? returnConfirmed_ : steps_.returnConfirmed(); }

    const StepSequence& sequence() const { return steps_; }
    const RampCourse* ramp() const { return ramp_ ? &*ramp_ : nullptr; }

private:
    enum class Stage { Steps, Ramp, Return, Done };
    void Next();

    StepSequence steps_;
    AnalysisSettings analysis_;  // of the steps, for the ramp's rate chosen from their lag
    std::optional<RampCourse> ramp_;
    bool stay_;
    Stage stage_ = Stage::Steps;
    bool aborted_ = false;
    bool returnWritten_ = false;
    bool returnConfirmed_ = false;
    bool anyWritten_ = false;
};

}  // namespace steptest
