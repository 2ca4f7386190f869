/*
 * Starts programs with fork and execve, collects their output through two pipes and learns of
 * their end through waitpid. The constructor starts the child; afterwards pump appends to fResult
 * what the pipes hold, and reap records the end and sets fPid to -1. The waiting methods call
 * these in short slices, so that they can watch a deadline too. Nothing reads the pipes between
 * such calls, so a child that prints more than a pipe holds blocks until one of them runs.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace zorv::test {
namespace {

using Clock = std::chrono::steady_clock;

// The split is at the first '=', so "A=b=c" becomes the name A with the value "b=c". The map keeps
// one value per name, so an override replaces the inherited entry instead of standing beside it.
std::vector<std::string> mergedEnvironment(const Environment& env) {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t eq = text.find('=');
        if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> merged;
    for (const auto& [name, value] : vars) merged.push_back(name + "=" + value);
    return merged;
}

// The result points into `texts`, which must stay alive and unchanged until execve has run. The
// null at the end is how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// execve does not search PATH, so this does, using this process's PATH and not one set in the
// options. An empty entry stands for the current folder. When nothing matches, the bare name is
// returned, which execve takes relative to the current folder.
std::string onPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

void closeBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    fStart = Clock::now();
    // The limit counts from the start, so time a test spends between the constructor and wait() is
    // part of it.
    fDeadline = fStart + options.timeLimit;
    if (argv.empty()) {
        fResult.startError = "no program given";
        return;
    }
    // -1 marks an end that is not open. closeBoth skips it, so a failure of the second pipe2 still
    // closes the first pipe and nothing else.
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the new program; the copies that dup2
    // makes on 1 and 2 do not carry the flag and survive.
    if (options.capture && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) {
        fResult.startError = std::string("pipe: ") + std::strerror(errno);
        closeBoth(outPipe);
        closeBoth(errPipe);
        return;
    }
    if (options.capture && options.stdoutGone) {
        // Closed before the fork, so that no reader exists by the child's first write, which then
        // raises SIGPIPE or fails with EPIPE.
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    // Everything the child needs is made before the fork: after it, in a process with
    // threads, only async-signal-safe calls are allowed.
    std::vector<std::string> args = argv;
    if (options.searchPath) args[0] = onPath(args[0]);
    std::vector<std::string> environment = mergedEnvironment(options.env);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(environment);
    const int devNullIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int devNullOut = options.capture ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
    rlimit limit{};
    if (options.fileSizeLimit >= 0)
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    const std::vector<int> inherit = options.inherit;

    const pid_t pid = fork();
    if (pid == 0) {
        if (devNullIn >= 0) dup2(devNullIn, 0);
        dup2(options.capture ? outPipe[1] : devNullOut, 1);
        dup2(options.capture ? errPipe[1] : devNullOut, 2);
        // Clears close-on-exec in the child only; this process's own descriptors keep their flags.
        for (int fd : inherit) fcntl(fd, F_SETFD, 0);
        if (options.fileSizeLimit >= 0) setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across execve, whereas a handler would be reset.
        if (options.ignoreFileSizeSignal) sigaction(SIGXFSZ, &ignore, nullptr);
        execve(argp[0], argp.data(), envp.data());
        // _exit runs no exit handlers and does not flush stdio buffers copied from the parent. A
        // failed execve therefore shows as exit status 127, as in a shell, and not as a
        // startError.
        _exit(127);
    }
    // Saved at once, because the close calls below may overwrite errno.
    const int forkErrno = errno;
    if (devNullIn >= 0) close(devNullIn);
    if (devNullOut >= 0) close(devNullOut);
    // While this process holds a writing end, read never reports end of file, and the pipe would
    // seem open after the child is gone.
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    if (pid < 0) {
        if (outPipe[0] >= 0) close(outPipe[0]);
        if (errPipe[0] >= 0) close(errPipe[0]);
        fResult.startError = "cannot run " + argv[0] + ": " + std::strerror(forkErrno);
        return;
    }
    fPid = pid;
    fOut = outPipe[0];
    fErr = errPipe[0];
}

Process::~Process() {
    if (fPid > 0) kill();
    if (fOut >= 0) close(fOut);
    if (fErr >= 0) close(fErr);
}

// Only the ends still open are polled, and `which` maps a poll slot back to its stream: with
// stdout closed, slot 0 is stderr and which[0] is 1. A time-out or an interrupted poll returns
// true, since the pipes are still open.
bool Process::pump(int millis) {
    int* ends[2] = {&fOut, &fErr};
    std::string* sinks[2] = {&fResult.out, &fResult.err};
    pollfd polls[2];
    int which[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
        if (*ends[i] < 0) continue;
        polls[count] = {*ends[i], POLLIN, 0};
        which[count++] = i;
    }
    if (count == 0) return false;
    if (poll(polls, count, millis) <= 0) return true;
    for (nfds_t k = 0; k < count; ++k) {
        // A hang-up counts too: read then returns what is left and finally 0, which closes the
        // end. Each call reads at most 4096 bytes per stream; the rest waits for the next call.
        if (polls[k].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = read(*ends[which[k]], buffer, sizeof buffer);
        if (got > 0) {
            sinks[which[k]]->append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            close(*ends[which[k]]);
            *ends[which[k]] = -1;
        }
    }
    return fOut >= 0 || fErr >= 0;
}

void Process::reap(bool block) {
    if (fPid <= 0) return;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(fPid, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child still runs, and nothing is recorded.
    if (done != fPid) return;
    // Once reaped, the number may be given to another process, so it must not be signalled or
    // waited for again.
    fPid = -1;
    fDone = true;
    fResult.seconds = std::chrono::duration<double>(Clock::now() - fStart).count();
    if (WIFEXITED(status)) fResult.status = WEXITSTATUS(status);
    // After a time-out the signal is our own SIGKILL, so it is left at 0 and timedOut alone tells
    // what happened.
    if (WIFSIGNALED(status) && !fResult.timedOut) fResult.signal = WTERMSIG(status);
}

void Process::kill() {
    ::kill(fPid, SIGKILL);
    reap(true);
}

std::optional<std::string> Process::firstLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // What has already arrived is searched before the clock is read, so a line in hand is
        // returned even with a limit of 0. Nothing is consumed: a second call gives the same line.
        const size_t newline = fResult.out.find('\n');
        if (newline != std::string::npos) return fResult.out.substr(0, newline);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !pump(static_cast<int>(std::min<long long>(left.count(), 100))))
            return std::nullopt;
    }
}

bool Process::ended() {
    reap(false);
    return fPid <= 0;
}

bool Process::waitForErr(const std::string& text, std::chrono::milliseconds limit, size_t from) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // To match only text printed after some action, pass the size of err() taken before it as
        // `from`.
        if (fResult.err.find(text, std::min(from, fResult.err.size())) != std::string::npos)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || fErr < 0) return false;
        pump(static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

bool Process::signal(int signal) {
    // The test of fPid matters: kill with -1 would signal every process this user may signal.
    return fPid > 0 && ::kill(fPid, signal) == 0;
}

ProcessResult Process::wait(std::optional<std::chrono::milliseconds> limit) {
    auto deadline = fDeadline;
    if (limit) deadline = std::min(deadline, Clock::now() + *limit);
    // A grandchild may hold the pipes after the child ended: past the deadline they are
    // left, not waited for.
    for (;;) {
        reap(false);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (fPid > 0 && left.count() <= 0) {
            // Set before kill(), because reap reads it to decide whether to record the signal.
            fResult.timedOut = true;
            kill();
        }
        // Past the deadline `left` is negative, which poll would take as "wait forever"; the clamp
        // makes it 0. The upper bound of 50 ms brings the loop back to reap.
        const int slice = static_cast<int>(std::clamp<long long>(left.count(), 0, 50));
        const bool open = pump(slice);
        // The child's end alone is not enough: output may still be in the pipes, so reading goes
        // on until both close or the deadline passes.
        if (fPid <= 0 && (!open || left.count() <= 0)) break;
        if (!open && fPid > 0) {
            // Nothing to read: wait for the end itself, in short steps to keep the limit.
            const timespec step{0, 5 * 1000 * 1000};
            nanosleep(&step, nullptr);
        }
    }
    return fResult;
}

ProcessResult Process::stop(int signal, std::chrono::milliseconds limit) {
    // The result can be dropped: if the child has already ended, wait() just collects it, and if
    // it ignores the signal, wait() kills it at the limit.
    this->signal(signal);
    return wait(limit);
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Process process(argv, options);
    if (!process.started()) {
        ProcessResult result;
        result.startError = process.startError();
        return result;
    }
    return process.wait();
}

Environment germanLocale(const std::string& folder, std::string* error) {
    mkdir(folder.c_str(), 0755);
    ProcessOptions options;
    options.searchPath = true;
    const ProcessResult made =
        runProcess({"localedef", "-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"}, options);
    if (!made.exited(0)) {
        *error = "localedef (Debian's locales package) failed: " + made.startError + made.err;
        return {};
    }
    // LC_ALL would override LANG, and LANGUAGE would override the choice of message language, so
    // both are removed.
    return {{"LOCPATH", folder},
            {"LANG", "de_DE.UTF-8"},
            {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt}};
}

std::string zorvPath() {
    return ZORV_BUILD_DIR "/bin/zorv";
}

}  // namespace zorv::test
