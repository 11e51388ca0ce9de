// The line relay as a program of its own, for tests that put programs on
// both ends and a listener on its tap:
//   line-relay SIM_PTY BAUD [--tap [LOG]]
#include <vector>

#include "LineRelay.h"

int main(int argc, char* argv[]) {
    std::vector<char*> args{argv[0], const_cast<char*>("--line-relay")};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    int status = 2;
    bench::MaybeRunLineRelay(static_cast<int>(args.size()) - 1, args.data(), &status);
    return status;
}
