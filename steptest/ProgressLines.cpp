#include "ProgressLines.h"

namespace steptest {

namespace {

std::string Position(const RunProgress& p) {
    char pos[16] = "-";
    if (p.position >= 0) std::snprintf(pos, sizeof pos, "%.1f %%", p.position / 10.0);
    return pos;
}

// The setpoint as written; before the first write there is none.
std::string Setpoint(const RunProgress& p) {
    if (!p.written) return "no setpoint written yet";
    char sp[32];
    std::snprintf(sp, sizeof sp, "setpoint %.1f %%", p.target / 10.0);
    return sp;
}

}  // namespace

// A line of its own, over the progress line on a terminal.
void ProgressLines::Whole(const std::string& line) {
    if (tty_) std::fprintf(out_, "\r%s\033[K\n", line.c_str());
    else std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void ProgressLines::OnStepFinished(std::size_t index, const StepRecord& step, const StepFigures& f) {
    Whole(StepLine(index, run_->sequence().stepCount(), step, f));
}

void ProgressLines::OnPhase(Micros now, const RunProgress& p) {
    if (tty_ || p.done) return;  // redrawn each turn; the end has its own line
    std::fprintf(out_, "%8.3f s  %s  %s  position %s\n", static_cast<double>(now) / 1e6, p.phase.c_str(),
                 Setpoint(p).c_str(), Position(p).c_str());
    std::fflush(out_);
}

void ProgressLines::Turn(Micros now) {
    if (!run_ || !tty_ || now - lastDrawn_ < 100000) return;
    lastDrawn_ = now;
    const RunProgress p = run_->Progress();
    std::fprintf(out_, "\r%s  %s  position %s  %.1f s\033[K", p.phase.c_str(), Setpoint(p).c_str(),
                 Position(p).c_str(), static_cast<double>(now) / 1e6);
    std::fflush(out_);
}

void ProgressLines::OnEcho() { Whole(EchoNotice()); }

void ProgressLines::OnFinished(Micros, bool) { Whole(run_->EndText()); }

}  // namespace steptest
