/*
 * Strings the parts of a run together as a small state machine. Events go to the part that stage_
 * names, and Next moves on once that part is done. The return after a ramp is handled here, by
 * offering the original position until the station confirms it; without a ramp the step sequence
 * does that itself. The step sequence stays the source of the original position throughout.
 */
#include "TestCourse.h"

#include "RampAnalysis.h"

namespace steptest {

namespace {

SequenceConfig StepsOf(SequenceConfig c, bool ramp) {
    if (ramp) c.stay = true;  // the ramp follows; the course returns the valve at the very end
    return c;
}

}  // namespace

// stay_ keeps the caller's own wish, while the copy handed to the steps has stay forced on when a
// ramp follows; Next needs the former to decide on the return after the ramp.
TestCourse::TestCourse(const SequenceConfig& steps, const std::optional<RampConfig>& ramp)
    : steps_(StepsOf(steps, ramp.has_value())), stay_(steps.stay) {
    analysis_.bandPct = steps.bandPct;
    analysis_.finalWindowUs = steps.settleUs;
    if (ramp) ramp_.emplace(*ramp);
}

void TestCourse::OnSample(Micros t, int position, bool signalLoss, bool pressureLow) {
    switch (stage_) {
    case Stage::Steps: steps_.OnSample(t, position, signalLoss, pressureLow); break;
    case Stage::Ramp: ramp_->OnSample(t, position, signalLoss, pressureLow); break;
    case Stage::Return:
    case Stage::Done:
        if (ramp_) ramp_->OnSample(t, position, signalLoss, pressureLow);  // kept for the samples file
        return;
    }
    Next();
}

std::optional<int> TestCourse::WriteWanted(Micros now) const {
    switch (stage_) {
    case Stage::Steps: return steps_.WriteWanted(now);
    case Stage::Ramp: return ramp_->WriteWanted(now);
    case Stage::Return: return returnWritten_ ? std::nullopt : std::optional<int>(steps_.originalPosition());
    case Stage::Done: return std::nullopt;
    }
    return std::nullopt;
}

void TestCourse::OnSetpointSent(int setpoint, Micros requestEnd) {
    anyWritten_ = true;
    switch (stage_) {
    case Stage::Steps: steps_.OnSetpointSent(setpoint, requestEnd); break;
    case Stage::Ramp: ramp_->OnSetpointSent(setpoint, requestEnd); break;
    case Stage::Return:
        if (setpoint == steps_.originalPosition()) returnWritten_ = true;
        return;
    case Stage::Done: return;
    }
    Next();
}

void TestCourse::OnSetpointUnconfirmed(int setpoint) {
    switch (stage_) {
    case Stage::Steps: steps_.OnSetpointUnconfirmed(setpoint); break;
    case Stage::Ramp: ramp_->OnSetpointUnconfirmed(setpoint); break;
    case Stage::Return:
        if (setpoint == steps_.originalPosition()) returnWritten_ = false;  // write it again
        break;
    case Stage::Done: break;
    }
}

void TestCourse::OnSetpointConfirmed(int setpoint) {
    switch (stage_) {
    case Stage::Steps:
        steps_.OnSetpointConfirmed(setpoint);
        Next();
        break;
    case Stage::Return:
        // An answer counts only after the return write itself went out, so a late one to the
        // ramp's last write cannot end the course, even at the same setpoint.
        if (returnWritten_ && setpoint == steps_.originalPosition()) {
            returnConfirmed_ = true;
            stage_ = Stage::Done;
        }
        break;
    case Stage::Ramp:
    case Stage::Done: break;
    }
}

void TestCourse::Abort() {
    // Set before Next, which would otherwise start a ramp after an aborted step sequence. During
    // the return nothing else changes: the valve is still sent back.
    aborted_ = true;
    if (stage_ == Stage::Steps) steps_.Abort();
    else if (stage_ == Stage::Ramp) ramp_->Abort();
    Next();
}

// Moves on when the running part is done: steps -> ramp -> return -> done.
void TestCourse::Next() {
    if (stage_ == Stage::Steps) {
        if (!steps_.Done()) return;
        if (!ramp_) {
            stage_ = Stage::Done;  // the sequence has returned the valve itself
            return;
        }
        stage_ = Stage::Ramp;
        // The ramp is given the setpoint the steps wrote last, and an automatic rate can be chosen
        // only now that all the steps are recorded.
        ramp_->Follow(steps_.writtenSetpoint());
        if (ramp_->config().autoRate) ramp_->ChooseRate(StepsLagS(steps_.samples(), steps_.steps(), analysis_));
        if (!aborted_) return;
        // An aborted run still passes through the ramp stage, so that the check below decides on
        // the return as after a full ramp.
        ramp_->Abort();
    }
    if (stage_ != Stage::Ramp || !ramp_->Done()) return;
    const bool canReturn = !stay_ && steps_.haveOriginal();
    stage_ = canReturn ? Stage::Return : Stage::Done;
}

bool TestCourse::Done() const { return stage_ == Stage::Done; }

bool TestCourse::Returning() const {
    return stage_ == Stage::Return || (stage_ == Stage::Steps && steps_.phase() == Phase::Return);
}

std::string TestCourse::PhaseText() const {
    switch (stage_) {
    case Stage::Steps: return steps_.PhaseText();
    case Stage::Ramp: return ramp_->PhaseText();
    // Tenths split with whole numbers: 505 gives "50.5 %".
    case Stage::Return: return "returning to " + std::to_string(steps_.originalPosition() / 10) + "." +
                               std::to_string(steps_.originalPosition() % 10) + " %";
    case Stage::Done: return "done";
    }
    return {};
}

int TestCourse::target() const {
    switch (stage_) {
    case Stage::Steps: return steps_.target();
    case Stage::Ramp: return ramp_->target();
    case Stage::Return:
    case Stage::Done: return ramp_ ? steps_.originalPosition() : steps_.target();
    }
    return 0;
}

const Sample& TestCourse::LastSample() const {
    // Until the ramp has its first sample, the last one of the steps stands in. Call only when
    // HaveSamples is true, since back() on an empty vector is undefined.
    if (ramp_ && !ramp_->samples().empty() && stage_ != Stage::Steps) return ramp_->samples().back();
    return steps_.samples().back();
}

bool TestCourse::HaveSamples() const {
    return !steps_.samples().empty() || (ramp_ && !ramp_->samples().empty());
}

}  // namespace steptest
