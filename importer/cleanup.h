// Files and folders that must not outlive the run when the user ends it with Ctrl-C (or it is
// terminated): the one-off settings folder, the staging folder and the half-received picture
// in it. The signal handler only unlinks and removes, which is safe in a handler, then lets
// the signal end the process as usual. While a StopScope lives, a first SIGINT asks for a
// stop (stop.h) instead.
#pragma once

#include <string>

namespace zorv::importer {

class RemoveOnSignal {
public:
    // Registers `path` (a file, or an empty-once-files-are-gone folder).
    RemoveOnSignal(const std::string& path, bool folder);
    ~RemoveOnSignal();  // unregisters; removes nothing
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

    // Installs the handlers for SIGINT, SIGTERM and SIGHUP, and ignores SIGPIPE and SIGXFSZ
    // (once). `stopNote`, when not null, is written to stderr when a SIGINT asks for a stop.
    static void installHandlers(const char* stopNote);

private:
    int fSlot;
};

}  // namespace zorv::importer
