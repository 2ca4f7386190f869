/*
 * Cuts a fuzz input into port reads and works out which frames a receiver should find in them.
 * script() lays out one plan twice, as reads queued on the port and as tokens, so the link and
 * ReferenceReceiver meet the same bytes and gaps. The receiver keeps its place between receive()
 * calls, so each call goes on where the last one stopped.
 */
#include "frame_script.h"

namespace zorv::fuzz {

void script(const Bytes& sizes, const Bytes& stream, FuzzPort* port, std::vector<Token>* tokens) {
    size_t at = 0;
    size_t gapsInARow = 0;
    std::vector<ssize_t> reads;
    tokens->reserve(stream.size() + stream.size() / 2 + 1);
    for (size_t turn = 0; at < stream.size(); ++turn) {
        const uint8_t size = sizes[turn % sizes.size()];
        const bool gap = size == kTimeout || size == kError;
        // Gaps in a row are capped at one round of the sizes, so the loop ends: with sizes {0} and
        // 3 bytes left, one time-out is queued, then all 3 bytes.
        if (gap && gapsInARow < sizes.size()) {
            ++gapsInARow;
            reads.push_back(size == kTimeout ? 0 : -1);
            tokens->push_back({true, 0, static_cast<uint32_t>(tokens->size() + 1)});
            continue;
        }
        // Sizes that are all gaps would never deliver the input: then it comes whole.
        size_t count = gap || size == kWholeRead ? size_t{kReadSize} : size_t{size};
        gapsInARow = 0;
        if (count > stream.size() - at) count = stream.size() - at;
        reads.push_back(static_cast<ssize_t>(count));
        const auto readEnd = static_cast<uint32_t>(tokens->size() + count);
        for (size_t i = at; i < at + count; ++i) tokens->push_back({false, stream[i], readEnd});
        at += count;
    }
    port->script(stream.data(), reads);
}

std::optional<Bytes> ReferenceReceiver::receive() {
    uint8_t byte = 0;
    fTaken = 0;
    do {
        if (!Next(&byte)) return std::nullopt;
    } while (byte != 0xC0);
    // The hunt and the body each get the full limit.
    fTaken = 0;
    Bytes stored;
    for (;;) {
        if (!Next(&byte)) return std::nullopt;
        if (byte == 0xC1) {
            stored.push_back(byte);
            break;
        }
        if (byte != 0x7D) {
            stored.push_back(byte);
            continue;
        }
        uint8_t escaped = 0;
        if (!Next(&escaped)) return std::nullopt;
        switch (escaped) {
            case 0x5D:
                stored.push_back(0x7D);
                break;
            case 0xE0:
                stored.push_back(0xC0);
                break;
            case 0xE1:
                stored.push_back(0xC1);
                break;
            case 0x01:
            case 0x07:
                stored.push_back(escaped);
                break;
            // An unknown pair keeps both bytes, so 7D C1 is stored and does not end the frame.
            default:
                stored.push_back(0x7D);
                stored.push_back(escaped);
                break;
        }
    }
    // Tested only once C1 is taken, so the next receive() starts behind the dropped frame.
    if (stored.size() > kDataArea) return std::nullopt;
    return stored;
}

bool ReferenceReceiver::Next(uint8_t* byte) {
    // With a limit of 4 and reads of 3 bytes, the fifth call takes nothing and moves the position
    // from 4 to 6, the end of the second read.
    if (++fTaken > fMaxUnended) {
        if (fPosition > 0) fPosition = fTokens[fPosition - 1].readEnd;
        return false;
    }
    if (atEnd()) return false;  // the port times out from here on
    const Token token = fTokens[fPosition++];
    *byte = token.byte;
    return !token.gap;
}

}  // namespace zorv::fuzz
