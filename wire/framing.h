// The framing on the reader's line: start and end bytes, byte stuffing, the checksum and the
// rolling sequence codes. The virtual reader answers with it and the importer's probe greets
// with it; the plugin's link is written apart from it, so that each checks the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorv::wire {

constexpr uint8_t kStart = 0xC0;
constexpr uint8_t kEnd = 0xC1;
constexpr uint8_t kEscape = 0x7D;
constexpr uint8_t kResend = 0x81;

// A packet's data area: data bytes, then the checksum byte and the end byte.
constexpr size_t kDataArea = 16384;
constexpr size_t kMaxData = kDataArea - 2;

// The sixteen sequence codes; a reply carries the code after the command's, cyclically.
constexpr uint8_t kSequence[16] = {0x0E, 0x00, 0x20, 0x22, 0x42, 0x44, 0x64, 0x66,
                                   0x86, 0x88, 0xA8, 0xAA, 0xCA, 0xCC, 0xEC, 0xEE};

// Index of `code` in kSequence, or nullopt when it is no sequence code.
std::optional<int> sequenceIndex(uint8_t code);
// The reply code that answers a command carrying `code` (which must be a sequence code).
uint8_t replyCode(uint8_t code);

// Two's complement of the 8-bit sum: appended, it makes the sum of everything zero.
uint8_t checksum(const uint8_t* data, size_t size);
inline uint8_t checksum(const std::vector<uint8_t>& data) {
    return checksum(data.data(), data.size());
}

// A received body (data bytes and checksum byte) whose checksum holds.
inline bool intactBody(const std::vector<uint8_t>& body) {
    return body.size() >= 2 && checksum(body) == 0;
}

// One frame on the wire as units: each unit is a single byte or an escape pair, in order, from
// the start byte to the end byte, so that garbling loses whole units.
struct Units {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> starts;  // offset of each unit in `bytes`
};

// The frame for `data` with the given checksum byte (normally checksum(data)).
Units encode(const std::vector<uint8_t>& data, uint8_t check);

// Assembles frames from the incoming byte stream.
class Deframer {
public:
    enum class Event { None, Frame, Overflow };

    // Feeds one byte. On Frame, body() holds the decoded body: data bytes and checksum byte
    // (empty for C0 C1). On Overflow a body longer than the data area was discarded.
    Event feed(uint8_t byte);
    const std::vector<uint8_t>& body() const { return fBody; }
    // Drops any partly received frame (bytes were lost on the line).
    void reset();

private:
    bool fInFrame = false;
    bool fEscape = false;
    bool fOverflow = false;
    std::vector<uint8_t> fBody;
    void put(uint8_t byte);
};

}  // namespace zorv::wire
