// The reader's five line speeds as the reader knows them: the id a speed switch names and its
// bits per second. After power-up the reader is at the first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv::wire {

struct LineSpeed {
    uint8_t rateId;
    uint32_t bps;
};

inline constexpr LineSpeed kLineSpeeds[] = {
    {0, 9600}, {1, 19200}, {2, 38400}, {3, 57600}, {4, 115200},
};

// The reader's speed after power-up, where every session starts.
inline constexpr uint32_t kStartBps = kLineSpeeds[0].bps;

// The bits per second a rate id names; 0 for an id the reader does not know.
inline constexpr uint32_t bpsOfRateId(uint8_t id) {
    for (const LineSpeed& speed : kLineSpeeds)
        if (speed.rateId == id) return speed.bps;
    return 0;
}

}  // namespace zorv::wire
