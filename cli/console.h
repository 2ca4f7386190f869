// zorv's terminal output. Results go to stdout, one per line; messages go to stderr. On a
// terminal, stderr may also carry one status line (progress) that is redrawn in place with \r
// and cleared before any other line is written, so the two never mix.
#pragma once

#include <mutex>
#include <string>

#include "errors.h"

namespace zorv::cli {

using importer::CommandError;
using importer::Failure;
using importer::kExitFailure;
using importer::kExitOk;
using importer::kExitUsage;
using importer::printable;
using importer::UsageError;

class Console {
public:
    // `statusLines`: whether a status line may be drawn (stderr is a terminal).
    explicit Console(bool statusLines);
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
    std::string fStatus;
    bool fStatusShown = false;
};

}  // namespace zorv::cli
