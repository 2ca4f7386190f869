// The tests' own framing of the reader's line, written from the protocol's description and
// sharing nothing with the plugin's link nor with the wire library of the virtual reader and
// the probe: a fault in either shows up against it instead of cancelling out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zorv::test {

using Bytes = std::vector<uint8_t>;

// The sixteen sequence codes, index 0 to 15.
extern const uint8_t kSequenceCodes[16];
bool isSequenceCode(uint8_t code);
// The code after `code` in the cycle: a reply's to a command stamped `code`. 0xFF (no sequence
// code) when `code` is none.
uint8_t replyCode(uint8_t code);
// Codes at index 0, 2, ..., 14: replies carry them, commands never.
bool isEvenIndexCode(uint8_t code);

// Two's complement of the low byte of the sum.
uint8_t checksum(const uint8_t* data, size_t size);
inline uint8_t checksum(const Bytes& data) {
    return checksum(data.data(), data.size());
}
// C0, the data and the checksum byte stuffed (7D 5D, 7D E0, 7D E1), C1; `check` in place of
// the data's checksum where given.
Bytes frameOf(const Bytes& data, uint8_t check);
inline Bytes frameOf(const Bytes& data) {
    return frameOf(data, checksum(data));
}
// The data of exactly one frame, checksum byte last; false when `frame` is not one frame with
// only those three escapes. The second form gives empty bytes then.
bool unframe(const Bytes& frame, Bytes* data);
Bytes unframe(const Bytes& frame);

// Cuts a byte stream into whole frames, C0 to the next C1, as they complete.
class FrameSplitter {
public:
    // Feeds one byte; true when it completed a frame (then in frame()).
    bool feed(uint8_t byte);
    const Bytes& frame() const { return fFrame; }
    // Bytes seen outside any frame.
    size_t strayBytes = 0;

private:
    Bytes fFrame;
    bool fInFrame = false;
};

}  // namespace zorv::test
