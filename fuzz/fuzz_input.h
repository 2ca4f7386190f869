// Takes a fuzz input apart front to back. Past its end every read gives zeros or nothing,
// so a target never has to ask whether enough bytes are left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv::fuzz {

using Bytes = std::vector<uint8_t>;

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    bool empty() const { return fPosition >= fSize; }
    size_t remaining() const { return fSize - fPosition; }

    uint8_t byte() { return empty() ? 0 : fData[fPosition++]; }
    // Little-endian.
    uint16_t word() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    // Up to `count` bytes, fewer at the end of the input.
    Bytes take(size_t count) {
        if (count > remaining()) count = remaining();
        Bytes bytes(fData + fPosition, fData + fPosition + count);
        fPosition += count;
        return bytes;
    }
    Bytes rest() { return take(remaining()); }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPosition = 0;
};

// Picks the inputs that go through a target's slow part (files on disk): one in `every`,
// always the same ones, so that a replay does what the run did.
inline bool sampled(const uint8_t* data, size_t size, uint32_t every) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash % every == 0;
}

}  // namespace zorv::fuzz
