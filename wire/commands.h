// The commands a host greets the reader with, after their sequence byte: the greeting itself,
// the switch to another line speed and the empty packet that checks the line.
#pragma once

#include <cstdint>
#include <vector>

namespace zorv::wire {

// The command group and operation of the greeting and of the speed switch.
constexpr uint8_t kContactGroup = 0x01;
constexpr uint8_t kContactOp = 0x01;
constexpr uint8_t kSetRateOp = 0x03;

// 01 01, then "SONY" and five blanks: the greeting the reader answers after power-up.
inline const std::vector<uint8_t> kContactReader = {
    kContactGroup, kContactOp, 0x53, 0x4F, 0x4E, 0x59, 0x20, 0x20, 0x20, 0x20, 0x20};
// 01 03 and the rate id of the speed to take (rates.h).
inline std::vector<uint8_t> setRateCommand(uint8_t rateId) {
    return {kContactGroup, kSetRateOp, rateId};
}
// A command without bytes: the reader answers it with its code alone.
inline const std::vector<uint8_t> kEmptyCommand = {};

}  // namespace zorv::wire
