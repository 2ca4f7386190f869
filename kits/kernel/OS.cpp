/*
 * Sleeps and reads the clock, with times in microseconds.
 */
#include "kernel/OS.h"

#include <cerrno>
#include <ctime>

status_t snooze(bigtime_t microseconds) {
    if (microseconds <= 0) return B_OK;
    timespec left{static_cast<time_t>(microseconds / 1000000),
                  static_cast<long>((microseconds % 1000000) * 1000)};
    // An interrupted nanosleep stores the unslept time in left, so the next pass waits only for
    // the remainder.
    while (nanosleep(&left, &left) != 0) {
        if (errno != EINTR) return status_from_errno(errno);
    }
    return B_OK;
}

bigtime_t system_time() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<bigtime_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
