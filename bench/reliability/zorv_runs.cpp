/*
 * Forks a program with its stdout and stderr on pipes, gathers what it writes until it ends or
 * runs out of time, and judges a whole `get` by the files it leaves. runGet holds the order
 * together: start the virtual reader, run the process against its device, stop the reader, compare
 * the output folder with the store, and delete the folder last. brokenPromises works from the
 * resulting counts alone, so it can be called after the folder is gone.
 */
#include "zorv_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "plugin_driver.h"
#include "record/import_record.h"

extern char** environ;

namespace zorv::rel {
namespace {

using Clock = std::chrono::steady_clock;

// An inherited entry is dropped when `env` sets the same key, so the child does not see two values
// for one name. With HOME=/tmp/x in `env`, an inherited HOME=/home/u is left out and HOME=/tmp/x
// is appended.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& env) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('='));
        if (env.count(key) == 0) merged.push_back(text);
    }
    for (const auto& [key, value] : env) merged.push_back(key + "=" + value);
    return merged;
}

// The pointers lead into the strings' own buffers, so `texts` must stay alive and unchanged until
// execve. The null at the end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The failure's sentence: the last line starting "zorv: " (what became of the pictures may
// follow it), else the last line.
std::string failureLine(const std::string& text) {
    std::string last;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Once a "zorv: " line is held, only another such line replaces it: "zorv: no reply", then
        // "2 saved", gives "zorv: no reply".
        if (line.rfind("zorv: ", 0) == 0 || last.rfind("zorv: ", 0) != 0)
            if (!line.empty()) last = line;
        start = end + 1;
    }
    return last;
}

}  // namespace

ProcessOutcome runProcess(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, double timeoutSeconds,
                          const SpawnOptions& spawn) {
    ProcessOutcome outcome;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps a process started by another thread from inheriting a write end, which
    // would hold back the end of file the loop below waits for.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return outcome;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return outcome;
    }
    // With no reading end left, the child's writes to stdout fail or raise SIGPIPE. The -1 makes
    // the loop below pass over this pipe.
    if (spawn.stdoutGone) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    // Everything the child needs is made before the fork: after it, in a process with
    // threads, only async-signal-safe calls are allowed.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = mergedEnvironment(env);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(environment);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit limit{};
    if (spawn.fileSizeLimit >= 0)
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(spawn.fileSizeLimit);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive execve while the original
        // descriptors close.
        if (devNull >= 0) dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (spawn.fileSizeLimit >= 0) setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across execve, so this still holds in the new program.
        if (spawn.ignoreFileSizeSignal) sigaction(SIGXFSZ, &ignore, nullptr);
        execve(argp[0], argp.data(), envp.data());
        // Reached only when execve fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and brokenPromises tells the status as "exit 127".
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    // While the parent holds a write end, read never returns 0 and the pipe never counts as
    // finished.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        if (outPipe[0] >= 0) close(outPipe[0]);
        close(errPipe[0]);
        outcome.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(errno);
        return outcome;
    }

    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    bool exited = false;
    int waitStatus = 0;
    // Both pipes are drained in turn, since a child blocked on one full pipe would never finish
    // the other.
    for (;;) {
        pollfd polls[2];
        int count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0) continue;
            polls[count] = {fds[i], POLLIN, 0};
            which[count++] = i;
        }
        // The 50 ms bound lets the exit and the time limit be checked even when the child says
        // nothing.
        if (count > 0) poll(polls, static_cast<nfds_t>(count), 50);
        for (int k = 0; k < count; ++k) {
            if (polls[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[which[k]], buffer, sizeof buffer);
            if (n > 0) {
                sinks[which[k]]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fds[which[k]]);
                fds[which[k]] = -1;
            }
        }
        if (!exited && waitpid(pid, &waitStatus, WNOHANG) == pid) exited = true;
        // An exit alone does not end the loop: output may still be waiting in the pipes.
        if (exited && fds[0] < 0 && fds[1] < 0) break;
        if (exited && count == 0) break;
        // A child may close both outputs and run on; without the sleep this loop would spin.
        if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // After the kill the loop goes on to read what the child had already written.
        if (!exited && secondsSince(start) > timeoutSeconds) {
            outcome.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &waitStatus, 0);
            exited = true;
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    outcome.seconds = secondsSince(start);
    if (WIFEXITED(waitStatus)) outcome.status = WEXITSTATUS(waitStatus);
    // The SIGKILL sent on a timeout is not recorded, so such a run reads as "hung" and not also as
    // "killed by signal 9".
    if (WIFSIGNALED(waitStatus) && !outcome.timedOut) outcome.signal = WTERMSIG(waitStatus);
    return outcome;
}

GetOutcome runGet(const GetRun& run) {
    GetOutcome outcome;
    const std::string root = makeTempFolder("zorv-matrix");
    const std::string out = root + "/out";
    const std::string config = root + "/config";
    // Kept apart from `options`, which is moved into the reader, because the files are compared
    // with it after the run.
    sim::PictureStore store = run.reader.store;
    if (store.pictures.empty()) store = sim::PictureStore::builtIn();
    sim::Options options = run.reader;
    options.store = store;
    sim::VirtualReader reader(std::move(options));
    std::string error;
    if (!reader.start(&error)) {
        outcome.process.err = error;
        // Above 3, so crashed() and brokenPromises both count a reader that did not start.
        outcome.process.status = 99;
        removeTree(root);
        return outcome;
    }
    std::vector<std::string> argv = {
        run.zorv, "--port", reader.devicePath(), "--speed", "115200", "get", "--out", out};
    std::vector<int> numbers = run.all ? std::vector<int>() : run.numbers;
    if (run.all) argv.push_back("--all");
    // An empty list is filled for the comparison below only; the command line then carries no
    // numbers. Given numbers index the store as number - 1 unchecked, so they must lie between 1
    // and its size.
    if (numbers.empty())
        for (size_t i = 0; i < store.pictures.size(); ++i)
            numbers.push_back(static_cast<int>(i) + 1);
    else
        for (int number : numbers) argv.push_back(std::to_string(number));
    // zorv's one-off settings go to a folder of the run's own, not to /tmp.
    const std::string tmp = root + "/tmp";
    mkdir(tmp.c_str(), 0700);
    outcome.process = runProcess(
        argv, {{"HOME", root}, {"XDG_CONFIG_HOME", config}, {"TMPDIR", tmp}}, run.timeoutSeconds);
    outcome.readerAt9600 = reader.lineBps() == 9600;
    reader.stop();
    outcome.stats = reader.stats();

    // The reader's names are plain ones here, so each is its own final name.
    std::set<std::string> finals;
    outcome.asked = static_cast<int>(numbers.size());
    for (int number : numbers) {
        const sim::Picture& picture = store.pictures[static_cast<size_t>(number - 1)];
        outcome.mebibytes += static_cast<double>(picture.data.size()) / (1024.0 * 1024.0);
        finals.insert(picture.name);
        std::vector<uint8_t> bytes;
        // A missing file is neither exact nor wrong; it shows only as `exact` falling short of
        // `asked`.
        if (!readWholeFile(out + "/" + picture.name, &bytes)) continue;
        if (bytes == picture.data)
            ++outcome.exact;
        else
            ++outcome.wrong;
    }
    for (const std::string& entry : folderEntries(out))
        if (finals.count(entry) == 0 && entry != record::kRecordFileName) ++outcome.strays;
    // Each line on stdout is the path of a picture saved.
    size_t at = 0;
    while (at < outcome.process.out.size()) {
        size_t end = outcome.process.out.find('\n', at);
        if (end == std::string::npos) end = outcome.process.out.size();
        const std::string path = outcome.process.out.substr(at, end - at);
        at = end + 1;
        if (path.empty()) continue;
        ++outcome.reported;
        const std::string name = path.substr(path.rfind('/') + 1);
        const sim::Picture* picture = nullptr;
        for (int number : numbers)
            if (store.pictures[static_cast<size_t>(number - 1)].name == name)
                picture = &store.pictures[static_cast<size_t>(number - 1)];
        std::vector<uint8_t> bytes;
        // The whole path must match, so a right name in another folder counts as not exact, as
        // does a picture that was not asked for.
        if (picture == nullptr || path != out + "/" + name || !readWholeFile(path, &bytes) ||
            bytes != picture->data)
            ++outcome.reportedNotExact;
    }
    outcome.lastErrLine = failureLine(outcome.process.err);
    outcome.oneSentence = outcome.lastErrLine.rfind("zorv: ", 0) == 0;
    removeTree(root);
    return outcome;
}

std::string withoutDevicePath(std::string line) {
    // The search resumes one character on because the replacement itself contains "/dev/pts/";
    // from `at` it would find the same place forever. "/dev/pts/12: no reply" becomes "/dev/pts/N:
    // no reply".
    for (size_t at = line.find("/dev/pts/"); at != std::string::npos;
         at = line.find("/dev/pts/", at + 1)) {
        size_t end = at + 9;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        line.replace(at, end - at, "/dev/pts/N");
    }
    return line;
}

std::vector<std::string> brokenPromises(const GetOutcome& o) {
    std::vector<std::string> broken;
    if (o.process.signal != 0)
        broken.push_back("killed by signal " + std::to_string(o.process.signal));
    if (o.process.timedOut) broken.push_back("hung");
    // 3 is an honest partial import (a fault ended it after some pictures were saved).
    if (o.process.status == 2 || o.process.status > 3)
        broken.push_back("exit " + std::to_string(o.process.status));
    // With 5 of 6 pictures exact, exit 0 breaks a promise, while exit 3 with a sentence does not.
    if (o.process.status == 0 && o.exact != o.asked)
        broken.push_back("exit 0 with " + std::to_string(o.exact) + " of " +
                         std::to_string(o.asked) + " pictures exact");
    if (o.process.status == 0 && !o.readerAt9600) broken.push_back("reader left fast");
    if ((o.process.status == 1 || o.process.status == 3) && !o.oneSentence)
        broken.push_back("failed without a sentence");
    if (o.reportedNotExact > 0)
        broken.push_back(std::to_string(o.reportedNotExact) + " reported saved but not exact");
    if (o.wrong > 0) broken.push_back(std::to_string(o.wrong) + " wrong at a final name");
    if (o.strays > 0) broken.push_back(std::to_string(o.strays) + " left-overs");
    return broken;
}

}  // namespace zorv::rel
