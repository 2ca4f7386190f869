// Runs a program as a child process, the way a user's shell would: its own arguments and
// environment, stdout and stderr captured, an exit status or the signal that ended it, and a
// time limit after which it is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorv::test {

// Variables put over this process's environment; nullopt removes one.
using Environment = std::map<std::string, std::optional<std::string>>;

struct ProcessOptions {
    Environment env;
    // Killed (SIGKILL) after this long, and the result says so.
    std::chrono::milliseconds timeLimit{60000};
    // argv[0] without a slash is looked up on PATH.
    bool searchPath = false;
    // false: stdout and stderr go to /dev/null.
    bool capture = true;
    // stdout is a pipe whose reading end is already closed (`zorv list | head -1`).
    bool stdoutGone = false;
    long long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes; -1: as this process has it
    bool ignoreFileSizeSignal = false;  // SIGXFSZ ignored: writes past the limit fail (EFBIG)
    // Descriptors of this process that the child keeps under the same numbers.
    std::vector<int> inherit;
};

struct ProcessResult {
    int status = -1;  // the exit status; -1 when it did not exit
    int signal = 0;   // the signal that ended it; 0 when it exited
    bool timedOut = false;
    double seconds = 0;
    std::string out;
    std::string err;
    std::string startError;  // why it could not be started; empty when it was
    bool exited(int wanted) const { return signal == 0 && !timedOut && status == wanted; }
};

// A child left running while the test goes on; killed and reaped if it still runs when the
// object goes.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return fPid > 0 || fDone; }
    const std::string& startError() const { return fResult.startError; }
    pid_t pid() const { return fPid; }
    bool running() const { return fPid > 0; }
    // Whether it has ended (reaped now if it has), without waiting.
    bool ended();

    // The first line on stdout, without its newline, waiting at most `limit`; nullopt when
    // none came (the child ended or the limit passed).
    std::optional<std::string> firstLine(std::chrono::milliseconds limit);
    // Whether `text` comes on stderr, after its first `from` bytes, within `limit`; false when
    // the child closed stderr or the limit passed first. What comes meanwhile is kept.
    bool waitForErr(const std::string& text, std::chrono::milliseconds limit, size_t from = 0);
    // Sends `signal`; false when the child is no longer running.
    bool signal(int signal);
    // Waits for the end, at most the time limit's remainder (or `limit` if shorter), then
    // kills it; what it printed and how it ended.
    ProcessResult wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Signal, then Wait.
    ProcessResult stop(int signal, std::chrono::milliseconds limit);
    // What it printed so far.
    const std::string& out() const { return fResult.out; }
    const std::string& err() const { return fResult.err; }

private:
    // Reads what is there within `millis`; false when both pipes are closed.
    bool pump(int millis);
    void reap(bool block);
    void kill();

    pid_t fPid = -1;
    int fOut = -1;
    int fErr = -1;
    bool fDone = false;
    std::chrono::steady_clock::time_point fStart;
    std::chrono::steady_clock::time_point fDeadline;
    ProcessResult fResult;
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The environment of a German user (LANG=de_DE.UTF-8) with a locale of the test's own, made
// by localedef from Debian's locale sources into `folder` and found through LOCPATH; with it a
// program that let the locale reach its numbers writes "3,2". Empty, with why in `error`, when
// it cannot be made.
Environment germanLocale(const std::string& folder, std::string* error);

// The zorv built beside the tests.
std::string zorvPath();

}  // namespace zorv::test
