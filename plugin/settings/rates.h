// The reader's five line speeds, once: for each its data_rate, the index the settings file
// stores, the id the reader is told when switching, and its bits per second.
#pragma once

#include <cstddef>
#include <string>

#include "device/BSerialPort.h"

namespace zorv::settings {

struct Rate {
    data_rate rate;
    long settingsIndex;
    unsigned char rateId;
    uint32 bps;
};

inline constexpr Rate kRates[] = {
    {B_9600_BPS, 0, 0, 9600},   {B_19200_BPS, 1, 1, 19200},   {B_38400_BPS, 2, 2, 38400},
    {B_57600_BPS, 3, 3, 57600}, {B_115200_BPS, 4, 4, 115200},
};
inline constexpr size_t kRateCount = sizeof kRates / sizeof kRates[0];

// The speed of a settings file without a valid one, and of a fresh account.
inline constexpr long kDefaultSpeedIndex = 4;
// Every session starts at this speed, the reader's own after power-up.
inline constexpr const Rate& kStartRate = kRates[0];

// The entry of a settings index, data_rate or bits per second; null for none of the five.
inline const Rate* RateForIndex(long index) {
    for (const Rate& rate : kRates)
        if (rate.settingsIndex == index) return &rate;
    return nullptr;
}
inline const Rate* RateForDataRate(data_rate value) {
    for (const Rate& rate : kRates)
        if (rate.rate == value) return &rate;
    return nullptr;
}
inline const Rate* RateForBps(uint32 bps) {
    for (const Rate& rate : kRates)
        if (rate.bps == bps) return &rate;
    return nullptr;
}

// "9600, 19200, 38400, 57600 or 115200"
inline std::string SpeedChoices() {
    std::string text;
    for (size_t i = 0; i < kRateCount; ++i) {
        if (i > 0) text += i + 1 == kRateCount ? " or " : ", ";
        text += std::to_string(kRates[i].bps);
    }
    return text;
}

}  // namespace zorv::settings
