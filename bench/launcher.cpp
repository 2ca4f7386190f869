/*
 * Runs zorv as a grandchild of the bench and brings back its exit status, times, peak memory and
 * output. runZorv starts gSelf again with `--launch`; that process ends up in launch, which runs
 * zorv, waits for it and writes one line of figures, and runZorv parses the line once the process
 * is gone. The two halves must agree on the argument order and on the order of the six fields.
 * gSelf has to be set before the first runZorv.
 */
#include "bench/launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zorv::bench {

using Clock = std::chrono::steady_clock;

std::string gSelf;
std::string gZorv = ZORV_PATH;

int launch(char** argv) {
    const char* report = argv[0];
    // The three descriptors close on exec, but the copies dup2 makes do not, so zorv starts with
    // them only as 0, 1 and 2.
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || none < 0) return 3;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(none, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[3], argv + 3);
        // Reached only when execv fails. _exit ends the forked copy without running exit handlers,
        // and the report then shows status 127.
        _exit(127);
    }
    if (pid < 0) return 3;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 3;
    const Clock::time_point end = Clock::now();
    const double wall = std::chrono::duration<double>(end - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    std::ofstream file(report, std::ios::trunc);
    // An exit with 3 is written as 3, a death by signal 9 as 137. The two clock values go out as
    // raw ticks, from which runZorv rebuilds its time points.
    file << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << ' ' << wall << ' '
         << seconds(usage.ru_utime) + seconds(usage.ru_stime) << ' ' << usage.ru_maxrss << ' '
         << start.time_since_epoch().count() << ' ' << end.time_since_epoch().count() << '\n';
    return file ? 0 : 3;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Usage runZorv(const Scratch& scratch, const std::vector<std::string>& args, std::string* out,
              std::string* err) {
    const std::string report = scratch.root() + "/usage", outFile = scratch.root() + "/stdout",
                      errFile = scratch.root() + "/stderr";
    std::vector<std::string> argv = {gSelf, "--launch", report, outFile, errFile, gZorv};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"HOME=" + scratch.root(),
                                    "XDG_CONFIG_HOME=" + scratch.root() + "/config",
                                    "TMPDIR=" + scratch.root() + "/tmp"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The key keeps its `=`, so HOME= does not match HOMEPAGE=. Without a `=`, npos + 1 wraps
        // to 0, the key is empty and the entry is passed on.
        const std::string key = text.substr(0, text.find('=') + 1);
        if (key != "HOME=" && key != "XDG_CONFIG_HOME=" && key != "TMPDIR=") env.push_back(text);
    }
    // The pointers lead into the strings themselves, so argv and env must stay unchanged until the
    // spawn.
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (std::string& t : texts) p.push_back(t.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, gSelf.c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0) {
        die("cannot start " + gSelf);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Usage usage;
    std::istringstream in(readFile(report));
    Clock::rep started = 0, ended = 0;
    // A launch that gave up early leaves no report; readFile then returns an empty string and the
    // first extraction fails.
    if (!(in >> usage.status >> usage.wall >> usage.cpu >> usage.maxrssKib >> started >> ended)) {
        die("the launcher did not report");
    }
    usage.started = Clock::time_point(Clock::duration(started));
    usage.ended = Clock::time_point(Clock::duration(ended));
    if (out) *out = readFile(outFile);
    if (err) *err = readFile(errFile);
    return usage;
}

}  // namespace zorv::bench
