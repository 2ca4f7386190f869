// The host's terminal output. Results go to stdout, one per line; messages go to stderr. On a
// terminal, stderr may also carry one status line (progress) that is redrawn in place with \r
// and cleared before any other line is written, so the two never mix.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

namespace zorv::host {

// Exit statuses of zorv.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // the reader, the port or the disk failed
    kExitUsage = 2,    // the command line was wrong
};

// A command ends with one sentence on stderr and an exit status. Thrown inside the host only;
// run() turns it into the exit status.
class CommandError : public std::runtime_error {
public:
    CommandError(int status, const std::string& sentence)
        : std::runtime_error(sentence), fStatus(status) {}
    int status() const { return fStatus; }

private:
    int fStatus;
};

inline CommandError UsageError(const std::string& sentence) {
    return CommandError(kExitUsage, sentence);
}
inline CommandError Failure(const std::string& sentence) {
    return CommandError(kExitFailure, sentence);
}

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

    // The console of this run (set up by run()); messages from the looper thread use it.
    static Console& get();
    static void install(Console* console);

private:
    void eraseStatusLocked();
    void drawStatusLocked();

    std::mutex fLock;
    bool fStatusLines;
    std::string fStatus;
    bool fStatusShown = false;
};

// The text with control characters written as \xNN, so a name the reader sends can never
// move the cursor or break a line of our output.
std::string printable(const std::string& text);

}  // namespace zorv::host
