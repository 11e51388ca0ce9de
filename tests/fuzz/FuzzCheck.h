// The check every fuzz target uses: a broken rule aborts with its line, so
// libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzFail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) FuzzFail(__FILE__, __LINE__, #cond); \
    } while (0)
