// The commands of zorv. Each returns the exit status, or throws CommandError with the one
// sentence that tells the user what went wrong.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "settings_file.h"

namespace zorv::host {

struct GlobalOptions {
    std::optional<std::string> port;  // --port: for this run only
    std::optional<int> speedIndex;    // --speed: for this run only
    bool verbose = false;
    std::string pluginPath;  // empty: the plugin beside the executable
};

// Which pictures: all, or the numbers given (counted from 1, as zorv list shows them).
struct Selection {
    bool all = false;
    std::vector<std::string> numbers;
};

// The numbers of a selection, checked against the picture count (usage error outside
// 1..count).
std::vector<int> resolveSelection(const Selection& selection, int count);
// What can be checked before the count is known: numbers from 1, not both --all and numbers.
void checkSelection(const Selection& selection);

struct SimCommandOptions {
    std::string folder;
    size_t blockSize = 4096;
    bool pace = false;
    std::vector<std::string> faults;  // KIND@N
    std::optional<double> randomRate;
    std::optional<unsigned long long> seed;
    std::string kinds;  // a,b,c
    std::string logPath;
    std::string linkPath;
};

int runInfo(Console& console, const GlobalOptions& options);
int runPorts(Console& console);
int runConfig(Console& console, const GlobalOptions& options,
              const std::optional<std::string>& port, const std::optional<int>& speedIndex,
              bool window);
int runCheck(Console& console, const GlobalOptions& options);
int runSim(Console& console, const SimCommandOptions& options);
int runList(Console& console, const GlobalOptions& options);
int runThumbs(Console& console, const GlobalOptions& options, const std::string& out,
              const Selection& selection);
int runGet(Console& console, const GlobalOptions& options, const std::string& out,
           const Selection& selection, bool force);
int runDemo(Console& console, const GlobalOptions& options, const std::string& out);

// The entry of zorv: parses the command line and runs the command.
int run(int argc, char** argv);

}  // namespace zorv::host
