// Takes a fuzz input apart front to back. Past its end every read gives zeros or nothing,
// so a target never has to ask whether enough bytes are left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv_fuzz {

using Bytes = std::vector<uint8_t>;

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    bool Empty() const { return fPosition >= fSize; }
    size_t Remaining() const { return fSize - fPosition; }

    uint8_t Byte() { return Empty() ? 0 : fData[fPosition++]; }
    // Little-endian.
    uint16_t Word() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    // Up to `count` bytes, fewer at the end of the input.
    Bytes Take(size_t count) {
        if (count > Remaining()) count = Remaining();
        Bytes bytes(fData + fPosition, fData + fPosition + count);
        fPosition += count;
        return bytes;
    }
    Bytes Rest() { return Take(Remaining()); }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPosition = 0;
};

}  // namespace zorv_fuzz
