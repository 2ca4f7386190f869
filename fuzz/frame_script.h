// The frame receiver target's script and reference: the port's reads cut from the input,
// and a receiver written from the protocol's description to check the plugin's against.
// Kept apart from the target so that this code is not instrumented for coverage: its
// branches only mirror the plugin's and would slow every input down.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_wire.h"

namespace zorv::fuzz {

// Read sizes: 1 to 253 bytes, kWholeRead as much as asked for, a time-out, an error.
enum : uint8_t { kTimeout = 0, kWholeRead = 254, kError = 255 };

// What the port hands over, in order: a byte, or a read that brought none; `readEnd` is
// the position after the last token of the read that brought it.
struct Token {
    bool gap;
    uint8_t byte;
    uint32_t readEnd;
};

// Queues the port's reads for `stream` cut up by `sizes` (used in turn), and gives the same
// as tokens.
void script(const Bytes& sizes, const Bytes& stream, FuzzPort* port, std::vector<Token>* tokens);

// The receiver as the protocol describes it: hunt for C0, store the body up to C1 (C1
// included) with the escapes undone; no byte where one is needed means no frame. A body
// that does not fit the data area is dropped. More than `maxUnended` bytes without a C0, or
// after one without its C1, is no frame either, and the rest of the read that brought the
// last of them is dropped.
class ReferenceReceiver {
public:
    ReferenceReceiver(const std::vector<Token>& tokens, int32_t maxUnended)
        : fTokens(tokens), fMaxUnended(maxUnended) {}

    bool atEnd() const { return fPosition >= fTokens.size(); }
    std::optional<Bytes> receive();

private:
    bool Next(uint8_t* byte);

    const std::vector<Token>& fTokens;
    const int32_t fMaxUnended;
    size_t fPosition = 0;
    int32_t fTaken = 0;
};

}  // namespace zorv::fuzz
