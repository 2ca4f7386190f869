// The stop: the one place where running work is asked to end early. The command line asks from
// its handler of SIGINT, SIGTERM and SIGHUP, a window from its own thread. A stop makes every
// wait of the serial ports end at once (BSerialPort::InterruptAll), so the plugin's call on the
// way fails within about one block; the importer then clears the interruption and closes the
// session the normal way, which sets the reader back to its start speed. A close is never cut
// short by a first stop: it is what leaves the reader ready for the next session.
#pragma once

#include <string>

#include "importer/errors.h"

namespace zorv::importer {

// Thrown where the work ended on a stop; a CommandError with status 1 whose sentence says what
// was saved and how the session was closed.
class StopRequested : public CommandError {
public:
    StopRequested();
    explicit StopRequested(const std::string& sentence);
};

class Stop {
public:
    // Asks the work to stop; true when this call was the first to ask. Ends the ports' waits
    // unless a session is closing (CloseScope). `signalNumber`: the signal that asked, 0 for
    // none. Async-signal-safe.
    static bool request(int signalNumber = 0);
    static bool requested();
    // The signal of the first request since the run's first StopScope; 0 for none.
    static int signalNumber();
    // Throws StopRequested when a stop was asked for.
    static void check();
};

// While one of these lives, work that honours the stop is under way: a first SIGINT, SIGTERM or
// SIGHUP asks for a stop instead of ending the process (a second one ends it at once). The
// first scope of a run forgets an earlier request and its interruption.
class StopScope {
public:
    StopScope();
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    // Whether a scope lives now. Async-signal-safe.
    static bool active();
};

// While one lives, the session is being closed the normal way: a stop is noted but does not
// interrupt the port, and an interruption from before is cleared first.
class CloseScope {
public:
    CloseScope();
    ~CloseScope();
    CloseScope(const CloseScope&) = delete;
    CloseScope& operator=(const CloseScope&) = delete;
};

}  // namespace zorv::importer
