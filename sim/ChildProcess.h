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

// A child started with StartPiped: our ends of its standard input (a socket,
// so that writing to a child that has gone fails with EPIPE instead of
// raising SIGPIPE; send with MSG_NOSIGNAL) and of its standard output (a pipe).
struct PipedChild {
    pid_t pid = -1;
    int input = -1;   // -1 when the child has another standard input
    int output = -1;
};

constexpr int kOwnInput = -1;      // StartPiped: a socket to write to
constexpr int kInheritInput = -2;  // StartPiped: the starter's own standard input

// SpawnTied with standard output on a pipe, standard input from `input` (a
// descriptor, kOwnInput or kInheritInput) and standard error into the file
// `errorFile` (created or truncated; empty: the starter's own). On failure
// pid is -1, *err says why and no descriptor is left open.
PipedChild StartPiped(const std::string& program, const std::vector<std::string>& args, int input,
                      const std::string& errorFile, int* err);

// Reads one line from fd (a child's standard output) within timeoutMs and
// returns it without its newline; at the deadline or end of file, what came.
std::string ReadLineWithin(int fd, int timeoutMs);

// Waits up to timeoutMs (0: just looks) for the child to end and reaps it.
// True with its wait status in *status once it has ended.
bool WaitChild(pid_t pid, int timeoutMs, int* status);

}  // namespace sim
