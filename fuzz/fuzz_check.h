// Invariant checks of the fuzz targets. A broken invariant must stop the run where it
// happened, so that libFuzzer keeps the input and the replay test fails on it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zorv::fuzz {

// ZORV_FUZZ_TRACE=1 in the environment: the targets tell what each input did (for looking
// into a finding or a new seed; a fuzz run leaves it unset).
inline bool tracing() {
    static const bool tracing = getenv("ZORV_FUZZ_TRACE") != nullptr;
    return tracing;
}

[[noreturn]] inline void checkFailed(const char* file, int line, const char* condition) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    abort();
}

}  // namespace zorv::fuzz

#define FUZZ_TRACE(...)                                          \
    do {                                                         \
        if (zorv::fuzz::tracing()) fprintf(stderr, __VA_ARGS__); \
    } while (0)

#define FUZZ_CHECK(condition)                                                      \
    do {                                                                           \
        if (!(condition)) zorv::fuzz::checkFailed(__FILE__, __LINE__, #condition); \
    } while (0)
