// The kernel kit of the fuzz build: pauses return at once, so that the fixed waits of a
// download (which only pace a real reader) do not set the speed of a fuzz run.
#include <ctime>

#include "kernel/OS.h"

status_t snooze(bigtime_t) {
    return B_OK;
}

bigtime_t system_time() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<bigtime_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
