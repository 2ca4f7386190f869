/*
 * Puts a recording BSerialPort under the plugin by way of the static factory pointer
 * MSAC_SR1::portFactory. The factory takes no argument, so it finds the current scope's State
 * through gState; each port then shares ownership of that State and can outlive the scope. The
 * State's lock guards the records and the list of ports, while the divisor is atomic and can
 * change during a read.
 */
#include "quick_port.h"

#include <atomic>

#include "reader/MSAC_SR1.h"

namespace zorv::test {

struct QuickPortScope::State {
    std::atomic<int64_t> divisor{1};
    mutable std::mutex lock;
    std::vector<std::shared_ptr<PortRecord>> ports;
};

namespace {

// The scope's state for the factory, which takes no argument.
std::shared_ptr<QuickPortScope::State> gState;

class QuickPort : public BSerialPort {
public:
    QuickPort(std::shared_ptr<QuickPortScope::State> state, std::shared_ptr<PortRecord> record)
        : fState(std::move(state)), fRecord(std::move(record)) {}
    // Closing here, while the record and the State still exist, notes the final rate even when the
    // plugin deletes the port without closing it.
    ~QuickPort() override { QuickPort::Close(); }

    status_t SetTimeout(bigtime_t microseconds) override {
        {
            std::lock_guard<std::mutex> guard(fState->lock);
            fRecord->timeoutsAsked.push_back(microseconds);
        }
        // The undivided value is kept, so a new divisor applies to what the plugin asked for and
        // not to an already shortened time.
        fAsked = microseconds;
        return apply();
    }

    ssize_t Read(void* buffer, size_t count) override {
        // Applied again before each read, so setDivisor takes effect without a new SetTimeout.
        apply();
        // The read may block, so it runs without the lock, and a test can call lastPort meanwhile.
        const ssize_t got = BSerialPort::Read(buffer, count);
        std::lock_guard<std::mutex> guard(fState->lock);
        ++fRecord->reads;
        if (got == 0 && count > 0) ++fRecord->emptyReads;
        return got;
    }

    void Close() override {
        // A second Close finds the port shut and leaves the record alone. The rate is taken before
        // the base class closes the line.
        if (IsOpen()) {
            std::lock_guard<std::mutex> guard(fState->lock);
            fRecord->closed = true;
            fRecord->rateAtClose = DataRate();
        }
        BSerialPort::Close();
    }

private:
    status_t apply() {
        const int64_t divisor = fState->divisor.load();
        // With a divisor of 100, 3000000 microseconds become 30000. A negative time-out is passed
        // on as it is.
        return BSerialPort::SetTimeout(fAsked < 0 || divisor <= 1 ? fAsked : fAsked / divisor);
    }

    std::shared_ptr<QuickPortScope::State> fState;
    std::shared_ptr<PortRecord> fRecord;
    bigtime_t fAsked = -1;
};

BSerialPort* makeQuickPort() {
    if (!gState) return nullptr;
    auto record = std::make_shared<PortRecord>();
    {
        std::lock_guard<std::mutex> guard(gState->lock);
        gState->ports.push_back(record);
    }
    return new QuickPort(gState, record);
}

}  // namespace

QuickPortScope::QuickPortScope(int64_t divisor)
    : fState(std::make_shared<State>()), fPrevious(MSAC_SR1::portFactory) {
    fState->divisor = divisor;
    // The State is in place before the factory that needs it; the destructor undoes the two in
    // reverse order.
    gState = fState;
    MSAC_SR1::portFactory = &makeQuickPort;
}

QuickPortScope::~QuickPortScope() {
    MSAC_SR1::portFactory = fPrevious;
    gState.reset();
}

void QuickPortScope::setDivisor(int64_t divisor) {
    fState->divisor = divisor;
}

int QuickPortScope::portsMade() const {
    std::lock_guard<std::mutex> guard(fState->lock);
    return static_cast<int>(fState->ports.size());
}

PortRecord QuickPortScope::lastPort() const {
    std::lock_guard<std::mutex> guard(fState->lock);
    return fState->ports.empty() ? PortRecord{} : *fState->ports.back();
}

}  // namespace zorv::test
