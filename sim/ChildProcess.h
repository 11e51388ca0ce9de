// Starting positioner-sim (or any helper program) as a child that cannot
// outlive its starter: the one launcher behind SimulatorProcess and the
// simulator's process tests. Plain POSIX, no Qt.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

// Descriptors the child gets as its standard input, output and error; -1
// leaves the starter's own in place.
struct ChildStdio {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Runs `program` with `args` (argv[0] is the program itself). The child gets
// SIGTERM when the thread that started it ends (PR_SET_PDEATHSIG), so a
// test or demo that dies or times out leaves no simulator holding its
// pseudo-terminal. It starts with no signal blocked and the default action
// for every signal. Returns the pid, or -1 with *err set (also when exec
// fails, e.g. ENOENT for a missing program).
pid_t SpawnTied(const std::string& program, const std::vector<std::string>& args, const ChildStdio& stdio,
                int* err);

// Waits up to timeoutMs (0: just looks) for the child to end and reaps it.
// True with its wait status in *status once it has ended.
bool WaitChild(pid_t pid, int timeoutMs, int* status);

}  // namespace sim
