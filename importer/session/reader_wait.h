// After a session was lost because the reader's port went away (a USB adapter unplugged, a
// cable knocked out), the importer can wait for it to come back before it goes on: for the
// port's device node to be there again under the same name (the device path, or the same
// /dev/serial/by-id link), and for the reader on it to answer the short probe at any speed.
//
// The wait sleeps on events, not on a loop over the file system: udev's monitor tells of new
// tty devices, and inotify on the port's folder tells of a node or link that udev does not
// make (a pseudo-terminal's link). While the node is there but the reader is silent (switched
// off), the probe is tried again now and then, as nothing else tells of a reader switched on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zorv::importer {

struct ReaderWaitResult {
    enum class Kind {
        Back,      // the node is there and the reader answered at `bps`
        TimedOut,  // the limit passed without a reader
        Stopped,   // a stop came (Stop::request)
    };
    Kind kind = Kind::TimedOut;
    uint32_t bps = 0;
};

struct ReaderWaitOptions {
    // How long to wait at most; none: until the reader is back or a stop comes.
    std::optional<std::chrono::milliseconds> limit;
    // How long to wait before greeting a silent reader on a port that is there again.
    std::chrono::milliseconds probeAgain{1000};
    // The speed to greet at first, then the others from the start speed on; none: the start
    // speed first. A reader whose cable was pulled keeps the speed its session had.
    std::optional<uint32_t> firstBps;
};

// Waits for the reader on `device` (a device path) to be back; see above.
ReaderWaitResult waitForReader(const std::string& device, const ReaderWaitOptions& options = {});

// "Waiting for the reader on /dev/ttyUSB0 to come back (Ctrl-C stops) …"
std::string waitingSentence(const std::string& device);

}  // namespace zorv::importer
