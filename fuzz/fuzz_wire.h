// The reader's side of the wire for the fuzz targets: framing written from the protocol's
// description (no code shared with the plugin's link, so one checks the other) and a
// serial port that replays scripted reads at once and records every frame written to it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "device/BSerialPort.h"
#include "fuzz_input.h"

namespace zorv::fuzz {

enum : int { kDataArea = 16384, kReadSize = 256 };

// The sixteen sequence codes, index 0 to 15.
extern const uint8_t kSequenceCodes[16];
// The code that follows `code` in the cycle (the reply's code to a command stamped `code`);
// -1 when `code` is not a sequence code.
int nextCode(uint8_t code);
bool isEvenIndexCode(uint8_t code);

// Two's complement of the low byte of the sum.
uint8_t checksum(const uint8_t* data, size_t size);
inline uint8_t checksum(const Bytes& data) {
    return checksum(data.data(), data.size());
}
// C0, the data and the checksum byte stuffed (7D 5D, 7D E0, 7D E1), C1.
Bytes frameWithChecksum(const Bytes& data, uint8_t checksum);
inline Bytes Frame(const Bytes& data) {
    return frameWithChecksum(data, checksum(data));
}
// The data of a frame as the plugin writes it, the checksum byte last; false when `frame`
// is not exactly one frame with only the sender's three escapes.
bool unframe(const Bytes& frame, Bytes* data);

// One scripted read: `result` > 0 delivers the next `result` bytes of the port's input (over
// several reads when more than asked for), 0 is a time-out, < 0 an error.
struct ReadStep {
    ssize_t result;
};

class FuzzPort : public BSerialPort {
public:
    status_t Open(const char*) override { return 3; }
    void Close() override {}
    ssize_t Read(void* buffer, size_t count) override;
    ssize_t Write(const void* buffer, size_t count) override;
    status_t Drain() override { return B_OK; }
    status_t SetDataRate(data_rate) override { return B_OK; }
    void SetFlowControl(uint32) override {}
    status_t SetBlocking(bool) override { return B_OK; }
    status_t SetTimeout(bigtime_t) override { return B_OK; }

    // Queues `count` bytes as reads of at most `size` bytes (0: one read).
    void deliver(const uint8_t* bytes, size_t count, size_t size = 0);
    void deliver(const Bytes& bytes, size_t size = 0) { deliver(bytes.data(), bytes.size(), size); }
    // Queues reads as given: each > 0 takes that many of `bytes` in turn, the rest are gaps.
    void script(const uint8_t* bytes, const std::vector<ssize_t>& results);
    bool Silent() const { return reads.empty(); }

    size_t readCalls = 0;
    // Each whole frame written, C0 to C1, as it is completed.
    std::function<void(const Bytes& frame)> onFrame;
    size_t framesWritten = 0;
    // Bytes written outside any frame.
    size_t strayBytes = 0;

private:
    // Empty: every read times out at once. The bytes of all queued reads are kept in one
    // buffer, so that a script of many small reads costs no allocation per read.
    std::deque<ReadStep> reads;
    Bytes fInput;
    size_t fInputAt = 0;
    Bytes fPending;
    bool fInFrame = false;
};

}  // namespace zorv::fuzz
