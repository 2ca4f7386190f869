/*
 * Keeps a stop request in lock-free atomics, so a signal handler can raise it while the work polls
 * it. A request sets the flag and interrupts the serial ports, and check() turns the flag into an
 * exception. The first StopScope resets both, and a CloseScope holds interruptions off.
 */
#include "importer/session/stop.h"

#include <atomic>
#include <thread>

#include "device/BSerialPort.h"

namespace zorv::importer {

namespace {

std::atomic<int> gScopes{0};
std::atomic<bool> gRequested{false};
std::atomic<int> gSignal{0};
std::atomic<int> gClosing{0};
// Requests between their look at gClosing and their interruption: a CloseScope waits them out,
// so none lands in the close it starts.
std::atomic<int> gInFlight{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the stop is asked for from a signal handler");

}  // namespace

StopRequested::StopRequested() : StopRequested("Stopped; the session was closed.") {}

StopRequested::StopRequested(const std::string& sentence) : CommandError(kExitFailure, sentence) {}

bool Stop::request(int signalNumber) {
    gInFlight.fetch_add(1);
    // The exchange hands back the old value, so of two racing requests one gets true and only its
    // signal number is kept.
    const bool first = !gRequested.exchange(true);
    if (first) gSignal.store(signalNumber);
    if (gClosing.load() == 0) BSerialPort::InterruptAll();
    gInFlight.fetch_sub(1);
    return first;
}

bool Stop::requested() {
    return gRequested.load();
}

int Stop::signalNumber() {
    return gSignal.load();
}

void Stop::check() {
    if (requested()) throw StopRequested();
}

StopScope::StopScope() {
    if (gScopes.fetch_add(1) == 0) {
        gRequested.store(false);
        gSignal.store(0);
        if (BSerialPort::Interrupted()) BSerialPort::ClearInterrupt();
    }
}

StopScope::~StopScope() {
    gScopes.fetch_sub(1);
}

bool StopScope::active() {
    return gScopes.load() > 0;
}

CloseScope::CloseScope() {
    // Raised before the wait: a request already in flight is waited out and its interruption
    // cleared below, while a later one sees gClosing above zero.
    gClosing.fetch_add(1);
    while (gInFlight.load() != 0) std::this_thread::yield();
    if (BSerialPort::Interrupted()) BSerialPort::ClearInterrupt();
}

CloseScope::~CloseScope() {
    gClosing.fetch_sub(1);
}

}  // namespace zorv::importer
