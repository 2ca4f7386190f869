// zorv's terminal output. Results go to stdout, one per line; messages go to stderr. On a
// terminal, stderr may also carry one status line (progress) that is redrawn in place with \r
// and cleared before any other line is written, so the two never mix. Where escape sequences
// are not wanted (TERM=dumb, NO_COLOR) the line is cleared by writing blanks over it.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "importer/errors.h"

namespace zorv::cli {

using importer::CommandError;
using importer::failure;
using importer::kExitFailure;
using importer::kExitOk;
using importer::kExitPartial;
using importer::kExitUsage;
using importer::printable;
using importer::usageError;

class Console {
public:
    enum class Style {
        Plain,                 // no status line (stderr is not a terminal)
        Status,                // a status line, cleared with an escape sequence
        StatusWithoutEscapes,  // a status line, cleared with blanks
    };
    // `messages`: where messages and the status line go (stderr when null).
    explicit Console(Style style, std::FILE* messages = nullptr);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A line on stderr (without its newline).
    void message(const std::string& line);
    // A line on stdout, flushed at once so a reader of the pipe sees each result as it comes.
    // Throws CommandError when it cannot be written (the reader of the pipe has gone).
    void result(const std::string& line);
    // Replaces the status line (no-op when status lines are off).
    void status(const std::string& line);
    void clearStatus();
    bool statusLines() const { return fStatusLines; }

private:
    void eraseStatusLocked();
    void drawStatusLocked();

    std::mutex fLock;
    bool fStatusLines;
    bool fEscapes;
    std::FILE* fMessages;
    std::string fStatus;
    bool fStatusShown = false;
    size_t fShownWidth = 0;
};

}  // namespace zorv::cli
