// The reader's side of the wire for the fuzz targets: the tests' own framing (no code shared
// with the plugin's link, so one checks the other) and a serial port that replays scripted
// reads at once and records every frame written to it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "device/BSerialPort.h"
#include "fuzz_input.h"
#include "support/wire_framing.h"

namespace zorv::fuzz {

enum : int { kDataArea = 16384, kReadSize = 256 };

using zorv::test::checksum;
using zorv::test::frameOf;
using zorv::test::isEvenIndexCode;
using zorv::test::isSequenceCode;
using zorv::test::kSequenceCodes;
using zorv::test::replyCode;
using zorv::test::unframe;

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
    size_t strayBytes() const { return fSplitter.strayBytes; }

private:
    // Empty: every read times out at once. The bytes of all queued reads are kept in one
    // buffer, so that a script of many small reads costs no allocation per read.
    std::deque<ReadStep> reads;
    Bytes fInput;
    size_t fInputAt = 0;
    zorv::test::FrameSplitter fSplitter;
};

}  // namespace zorv::fuzz
