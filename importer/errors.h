// How the importer fails: with one sentence for the user and the exit status a command line
// ends with. A window shows the sentence; the status tells a usage error from a failure.
#pragma once

#include <stdexcept>
#include <string>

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

// The text with control characters written as \xNN, so a name the reader sends can never
// move the cursor or break a line of a sentence.
std::string printable(const std::string& text);

// The text without its line ends (a diagnostic of the plugin as a line).
std::string trimmed(const std::string& text);

// The errno's text, as every part of zorv tells it.
using durable::errnoText;

}  // namespace zorv::importer
