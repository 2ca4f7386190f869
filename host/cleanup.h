// Files and folders that must not outlive the run when the user ends it with Ctrl-C (or it is
// terminated): the one-off settings folder, the staging folder and the half-received picture
// in it. The signal handler only unlinks and removes, which is safe in a handler, then lets
// the signal end the process as usual.
#pragma once

#include <string>

namespace zorv::host {

class RemoveOnSignal {
public:
    // Registers `path` (a file, or an empty-once-files-are-gone folder).
    RemoveOnSignal(const std::string& path, bool folder);
    ~RemoveOnSignal();  // unregisters; removes nothing
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

    // Installs the handlers for SIGINT, SIGTERM and SIGHUP, and ignores SIGPIPE and SIGXFSZ
    // (once).
    static void installHandlers();

private:
    int fSlot;
};

// While one of these lives, a first Ctrl-C does not end zorv: it asks the work to stop at the
// next point where the session can still be closed properly (after the picture on the way),
// so the reader is set back to its start speed. A second Ctrl-C ends zorv at once.
class GracefulStop {
public:
    GracefulStop();
    ~GracefulStop();
    GracefulStop(const GracefulStop&) = delete;
    GracefulStop& operator=(const GracefulStop&) = delete;

    static bool requested();
};

}  // namespace zorv::host
