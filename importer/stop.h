// The stop: the one place where running work is asked to end early. The command line asks from
// its SIGINT handler, a window from its own thread. The work looks at each point where the
// session can still be closed properly (between two calls of the plugin, so after the picture
// on the way) and ends there with StopRequested, which closes the session on the way out and
// sets the reader back to its start speed.
#pragma once

#include "errors.h"

namespace zorv::importer {

// Thrown where the work ended on a stop; a CommandError with status 1.
class StopRequested : public CommandError {
public:
    StopRequested();
};

class Stop {
public:
    // Asks the work to stop; true when this call was the first to ask. Async-signal-safe.
    static bool request();
    static bool requested();
    // Throws StopRequested when a stop was asked for.
    static void check();
};

// While one of these lives, work that honours the stop is under way: the command line's first
// Ctrl-C asks for a stop instead of ending the process (a second one ends it at once). The
// first scope of a run forgets an earlier request.
class StopScope {
public:
    StopScope();
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    // Whether a scope lives now. Async-signal-safe.
    static bool active();
};

}  // namespace zorv::importer
