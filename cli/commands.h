// The commands of zorv. Each returns the exit status, or throws CommandError with the one
// sentence that tells the user what went wrong.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "importer/import.h"
#include "importer/selection.h"

namespace zorv::cli {

using importer::Selection;

struct GlobalOptions {
    importer::SessionOptions session;  // --port, --speed (for this run only), --plugin
    bool verbose = false;
    bool quiet = false;  // only results and errors
    bool json = false;   // results as JSON objects, one a line
};

// What zorv get and zorv thumbs are asked.
struct ImportArgs {
    std::string out;
    Selection selection;
    bool force = false;
    bool dryRun = false;
    bool again = false;                // get --again: fetch pictures whose files were deleted since
    std::string intoTemplate;          // get --into: folders by the picture's date; empty: flat
    std::vector<std::string> backups;  // get --backup: a second copy in each of these
    std::string nameTemplate;  // get --name: file names from a template; empty: the reader's
    // get --wait: after the reader was lost, wait for it and go on; with a limit, or none.
    bool wait = false;
    std::optional<std::chrono::milliseconds> waitLimit;
};

struct SimCommandOptions {
    std::string folder;
    std::string otherStick;  // --swap-stick: a folder; empty: the stick stays
    size_t blockSize = 4096;
    bool pace = false;
    std::vector<std::string> faults;  // KIND@N
    std::optional<double> randomRate;
    std::optional<unsigned long long> seed;
    std::string kinds;  // a,b,c
    std::string logPath;
    std::string linkPath;
    std::string adapter;  // "usb:16ms", "none"; empty: a direct line
};

int runInfo(Console& console, const GlobalOptions& options);
int runPorts(Console& console, const GlobalOptions& options);
int runConfig(Console& console, const GlobalOptions& options,
              const std::optional<std::string>& port, const std::optional<int>& speedIndex,
              bool window);
int runCheck(Console& console, const GlobalOptions& options);
// Greets on every listed port at every speed; `save`: saves the first port that answered.
int runFind(Console& console, bool save);
int runList(Console& console, const GlobalOptions& options);
int runSim(Console& console, const SimCommandOptions& options);
// The virtual reader's fault kinds: "bad-checksum, wrong-sequence, ... or hangup".
std::string simFaultChoices();
int runThumbs(Console& console, const GlobalOptions& options, const ImportArgs& args);
int runGet(Console& console, const GlobalOptions& options, const ImportArgs& args);
// Checks the files the import record of `folder` knows (here when empty).
int runVerify(Console& console, const GlobalOptions& options, const std::string& folder);
int runDemo(Console& console, const GlobalOptions& options, const std::string& out);

// The entry of zorv: parses the command line and runs the command.
int run(int argc, char** argv);

}  // namespace zorv::cli
