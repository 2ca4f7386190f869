// `zorv get` run as a user runs it, against a virtual reader of this process, and what it
// left behind: the exit status, what it said, and the files in the output folder compared
// with the pictures the reader holds.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/virtual_reader.h"

namespace zorv::rel {

struct ProcessOutcome {
    int status = -1;        // exit status when it exited
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // killed after the time limit
    double seconds = 0;
    std::string out;
    std::string err;
};

// What the process meets besides its arguments.
struct SpawnOptions {
    long long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes; -1: as this process has it
    bool ignoreFileSizeSignal = false;  // SIGXFSZ ignored: writes past the limit fail (EFBIG)
    bool stdoutGone = false;            // stdout is a pipe whose reading end is already closed
};

// Runs `argv` with `env` put over this process's environment; stdout and stderr are kept.
// Killed after `timeoutSeconds`.
ProcessOutcome runProcess(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, double timeoutSeconds,
                          const SpawnOptions& spawn = {});

struct GetRun {
    std::string zorv;          // the program
    sim::Options reader;       // the reader to serve (its store is what is compared)
    std::vector<int> numbers;  // the pictures asked for, from 1; empty: all
    bool all = false;          // ask with --all (every picture; `numbers` is not used)
    double timeoutSeconds = 900;
};

struct GetOutcome {
    ProcessOutcome process;
    sim::Stats stats;           // the reader's, after the run
    int asked = 0;              // pictures asked for
    int exact = 0;              // at their final names and byte-identical
    int wrong = 0;              // at their final names and NOT identical
    int strays = 0;             // anything else in the output folder (a staging folder, say)
                                // but zorv's import record
    double mebibytes = 0;       // of the pictures asked for
    bool oneSentence = false;   // on failure: a line on stderr starts "zorv: "
    bool readerAt9600 = false;  // the session was closed: the next one can greet the reader
    std::string lastErrLine;
    int reported = 0;          // paths zorv printed as saved
    int reportedNotExact = 0;  // ... whose file is missing, short or not the picture
    // zorv ends with 0, 1, 2 or 3 (some pictures saved, others not): anything else is no
    // ending of its own.
    bool crashed() const { return process.signal != 0 || process.status > 3; }
};

// One `zorv --port <pty> --speed 115200 get --out <fresh folder> [numbers]`.
GetOutcome runGet(const GetRun& run);

// The promises a run of `zorv get` broke, each in a few words; empty when it kept them all: no
// crash or hang; exit 0 only with every picture asked for exact and the reader back at 9600
// bps; a failure told in a sentence; every picture reported as saved exact; nothing at a final
// name that is not the picture, nothing else left in the folder.
std::vector<std::string> brokenPromises(const GetOutcome& outcome);

// `line` with each /dev/pts/<number> written /dev/pts/N: the same failure reads the same in
// every run.
std::string withoutDevicePath(std::string line);

}  // namespace zorv::rel
