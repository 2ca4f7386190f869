// What SIGINT, SIGTERM and SIGHUP do to a run of zorv. While a StopScope lives, a first signal
// asks for a stop (session/stop.h) and the work ends the normal way. Otherwise, or at a second
// signal, the handler removes what must not outlive the run (the one-off settings folder, the
// staging folder and the half-received picture in it), which only unlinks and removes and so
// is safe in a handler, then lets the signal end the process as usual.
#pragma once

#include <string>

namespace zorv::importer {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP, and ignores SIGPIPE and SIGXFSZ (once).
// `stopNote`, when not null, is written to stderr when a second signal ends a stopping run at
// once.
void installSignalHandlers(const char* stopNote);

// A file or folder the signal handler removes while this object lives.
class RemovedBySignalHandler {
public:
    // Registers `path` (a file, or an empty-once-files-are-gone folder).
    RemovedBySignalHandler(const std::string& path, bool folder);
    ~RemovedBySignalHandler();  // unregisters; removes nothing
    RemovedBySignalHandler(const RemovedBySignalHandler&) = delete;
    RemovedBySignalHandler& operator=(const RemovedBySignalHandler&) = delete;

private:
    int fSlot;
};

}  // namespace zorv::importer
