// How the importer fails: with one sentence for the user and the exit status a command line
// ends with. A window shows the sentence; the status tells a usage error from a failure.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "durable/errno_text.h"

namespace zorv::importer {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // the reader, the port or the disk failed
    kExitUsage = 2,    // what was asked for cannot be done as asked (a wrong command line)
    kExitPartial = 3,  // an import saved some pictures, and others failed or were not tried
};

class CommandError : public std::runtime_error {
public:
    CommandError(int status, const std::string& sentence)
        : std::runtime_error(sentence), fStatus(status) {}
    int status() const { return fStatus; }

private:
    int fStatus;
};

inline CommandError usageError(const std::string& sentence) {
    return CommandError(kExitUsage, sentence);
}
inline CommandError failure(const std::string& sentence) {
    return CommandError(kExitFailure, sentence);
}

// The reader stopped answering in the middle of a session: a failure that a face may wait out
// (session/reader_wait.h) and go on from with a new session. `gone`: its port's device node went
// away (a USB adapter unplugged, a cable knocked out), not just a reader gone quiet on a port
// that is still there. `device`: the port's device path.
class ReaderLost : public CommandError {
public:
    ReaderLost(const std::string& sentence, std::string device, bool gone)
        : CommandError(kExitFailure, sentence), fDevice(std::move(device)), fGone(gone) {}
    const std::string& device() const { return fDevice; }
    bool gone() const { return fGone; }

private:
    std::string fDevice;
    bool fGone;
};

// The text with control characters written as \xNN, so a name the reader sends can never
// move the cursor or break a line of a sentence.
std::string printable(const std::string& text);

// The text without its line ends (a diagnostic of the plugin as a line).
std::string trimmed(const std::string& text);

// The errno's text, as every part of zorv tells it.
using durable::errnoText;

}  // namespace zorv::importer
