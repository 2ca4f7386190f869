// The launcher of the end-to-end runs: zorv runs under this program again (`--launch`), which
// forks and execs it and takes its CPU time and peak memory from wait4: a child spawned
// straight from the bench would inherit the bench's peak in its ru_maxrss, and
// RUSAGE_CHILDREN cannot tell parallel runs apart.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace zorv::bench {

[[noreturn]] inline void die(const std::string& text) {
    std::cerr << "end_to_end: " << text << "\n";
    std::exit(2);
}

// What the launcher reports of one zorv run.
struct Usage {
    int status = -1;  // exit status; 128 + signal when killed
    double wall = 0;  // fork to exit
    double cpu = 0;   // user + system seconds
    long maxrssKib = 0;
    // Fork and exit on the steady clock, which the reader's frame log shares.
    std::chrono::steady_clock::time_point started, ended;
};

// `--launch REPORT OUT ERR PROGRAM ARGS...`: runs the program with stdout and stderr to the
// files, and writes its Usage to REPORT.
int launch(char** argv);

// This program, and the zorv it runs.
extern std::string gSelf;
extern std::string gZorv;

std::string readFile(const std::string& path);

// A scratch folder of one run, removed with it.
class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-e2e-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) die("cannot make a scratch folder");
        fRoot = pattern;
        std::filesystem::create_directories(fRoot + "/config");
        std::filesystem::create_directories(fRoot + "/tmp");
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(fRoot, ignored);
    }
    const std::string& root() const { return fRoot; }

private:
    std::string fRoot;
};

// Runs zorv with `args` under the launcher, with a home, settings and temporary folder of the
// scratch folder's own. `out` gets zorv's stdout, `err` its stderr.
Usage runZorv(const Scratch& scratch, const std::vector<std::string>& args, std::string* out,
              std::string* err);

}  // namespace zorv::bench
