/*
 * Holds a stop request in one atomic flag: request() sets it, check() throws once it is set, and
 * the first StopScope clears it. Setting the flag interrupts no call under way.
 */
#include "stop.h"

#include <atomic>

namespace zorv::importer {

namespace {

std::atomic<int> gScopes{0};
std::atomic<bool> gRequested{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the stop is asked for from a signal handler");

}  // namespace

StopRequested::StopRequested()
    : CommandError(kExitFailure, "Stopped on Ctrl-C; the session was closed.") {}

bool Stop::request() {
    return !gRequested.exchange(true);
}

bool Stop::requested() {
    return gRequested.load();
}

void Stop::check() {
    if (requested()) throw StopRequested();
}

StopScope::StopScope() {
    // A nested scope must not forget a stop already asked for.
    if (gScopes.fetch_add(1) == 0) gRequested.store(false);
}

StopScope::~StopScope() {
    gScopes.fetch_sub(1);
}

bool StopScope::active() {
    return gScopes.load() > 0;
}

}  // namespace zorv::importer
