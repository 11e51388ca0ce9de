// What every part of a test run does, without a clock: the step sequence
// (with its moves to the operating points, the dead-band search and the
// valve's return), the ramp, and the whole course that strings them
// together. The run feeds a procedure the samples it took, the setpoint
// writes it made and their answers; the procedure says which setpoint to
// write and when, and what it is doing.
#pragma once

#include <optional>
#include <string>

#include "StepAnalysis.h"

namespace steptest {

class TestProcedure {
public:
    virtual ~TestProcedure() = default;

    // A status answer: the position at time t.
    virtual void OnSample(Micros t, int position, bool signalLoss, bool pressureLow) = 0;
    // The setpoint to write now, if any.
    virtual std::optional<int> WriteWanted(Micros now) const = 0;
    // A setpoint write went out; requestEnd is its last byte on the line.
    virtual void OnSetpointSent(int setpoint, Micros requestEnd) = 0;
    // The write was not answered: write it again at the next chance.
    virtual void OnSetpointUnconfirmed(int setpoint) = 0;
    // The station answered the write.
    virtual void OnSetpointConfirmed(int setpoint) = 0;
    // Ctrl+C, a lost line: end the procedure (and return the valve where
    // the procedure does that).
    virtual void Abort() = 0;

    virtual bool Done() const = 0;
    // The setpoint the procedure holds the valve at (tenths).
    virtual int target() const = 0;
    // One line on what it is doing ("step 3/8", "moving to start" ...).
    virtual std::string PhaseText() const = 0;
};

}  // namespace steptest
