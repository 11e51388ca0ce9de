// The line relay as a program of its own, for tests that put programs on
// both ends and a listener on its tap:
//   line-relay SIM_PTY BAUD [--tap [LOG]]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LineRelay.h"

namespace {

constexpr const char* kUsage = "usage: line-relay SIM_PTY BAUD [--tap [LOG]]\n";

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs("Relays between a new pseudo-terminal (printed as \"pty PATH\") and the simulator's at\n"
                   "SIM_PTY, giving each request its line time at BAUD; with --tap, a second one hears\n"
                   "both directions (\"tap PATH\"), logged to LOG when given. Runs until its standard\n"
                   "input (a pipe or a terminal) closes, or until Ctrl+C or SIGTERM.\n",
                   stdout);
        return 0;
    }
    const bool tap = argc >= 4 && std::strcmp(argv[3], "--tap") == 0;
    if (argc != 3 && !(tap && argc <= 5)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return bench::RunLineRelay(argv[1], std::atoi(argv[2]), tap, argc == 5 ? argv[4] : nullptr);
}
