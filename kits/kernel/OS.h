// Kernel services: pauses and the clock, in microseconds.
#pragma once

#include "support/SupportDefs.h"

// Pauses the calling thread for at least `microseconds` (resumed after a signal).
status_t snooze(bigtime_t microseconds);
// Monotonic time since an arbitrary start, in microseconds.
bigtime_t system_time();
