// The clock of the plugin's serial reads, for tests: sessions made while a QuickPortScope
// lives get a real BSerialPort whose read time-outs are the plugin's own divided by a factor
// the test sets, so a reader that never answers costs milliseconds instead of the plugin's
// three seconds a transmission. Everything else (the device, the rates, the bytes) is the
// real port's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/BSerialPort.h"

namespace zorv::test {

// What one port went through.
struct PortRecord {
    std::vector<bigtime_t> timeoutsAsked;  // each SetTimeout of the plugin, as it asked
    int reads = 0;
    int emptyReads = 0;  // reads that timed out with nothing
    bool closed = false;
    data_rate rateAtClose = B_0_BPS;  // the line's rate when the open port was closed
};

class QuickPortScope {
public:
    // Installs the port factory for the plugin's sessions; `divisor` 1 keeps the plugin's own
    // time-outs.
    explicit QuickPortScope(int64_t divisor);
    ~QuickPortScope();
    QuickPortScope(const QuickPortScope&) = delete;
    QuickPortScope& operator=(const QuickPortScope&) = delete;

    // From the next read on.
    void setDivisor(int64_t divisor);
    int portsMade() const;
    // The last port made, as it stands (a copy).
    PortRecord lastPort() const;

    struct State;

private:
    std::shared_ptr<State> fState;
    BSerialPort* (*fPrevious)();
};

}  // namespace zorv::test
