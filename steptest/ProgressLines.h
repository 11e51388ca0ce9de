// The step test's lines on the terminal as the run goes: a progress line
// redrawn in place on a terminal (a line per phase otherwise), a line per
// finished step, the echo notice, and where the valve was left.
#pragma once

#include <cstdio>

#include "TestRun.h"

namespace steptest {

class ProgressLines : public RunObserver {
public:
    // tty: `out` is a terminal (the progress line is redrawn in place).
    ProgressLines(std::FILE* out, bool tty) : out_(out), tty_(tty) {}
    // The run told of (made with this observer).
    void Watch(const TestRun& run) { run_ = &run; }

    void OnStepFinished(std::size_t index, const StepRecord& step, const StepFigures& f) override;
    void OnPhase(Micros now, const RunProgress& p) override;
    void OnEcho() override;
    void OnFinished(Micros now, bool returned) override;
    // Every turn of the loop: the terminal's progress line, at most ten
    // times a second.
    void Turn(Micros now);

private:
    void Whole(const std::string& line);

    const TestRun* run_ = nullptr;
    std::FILE* out_;
    bool tty_;
    Micros lastDrawn_ = -1000000;
};

}  // namespace steptest
