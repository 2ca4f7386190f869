/*
 * Starts child programs with their output on pipes, collects what they print, and offers small
 * helpers for files and folders. spawnWithPipes does the start for both runProcess, which reads
 * until both pipes end or time runs out and then reaps the child, and BackgroundProcess, which
 * keeps the pid and pipe ends between calls. A BackgroundProcess has no thread of its own: its
 * pipes are read only while firstLine, stop or the destructor runs, so err() gives what those have
 * gathered so far. Throughout, a pid of -1 means there is no child, and a descriptor of -1 a
 * closed pipe, which poll passes over.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zorv::test {

namespace {

// Owns the strings that the two pointer arrays refer to, so it must stay alive and unchanged until
// posix_spawn has returned.
struct SpawnArgs {
    std::vector<std::string> envStrings;
    std::vector<std::string> argStrings;
    std::vector<char*> envp;
    std::vector<char*> args;
};

void buildArgs(SpawnArgs& spawn, const std::vector<std::string>& argv,
               const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        // Splits at the first '=', so a value may contain more of them: A=b=c gives the name A and
        // the value b=c.
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    for (const auto& [name, value] : vars) spawn.envStrings.push_back(name + "=" + value);
    // Pointers are taken only after the last string is in place, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (std::string& s : spawn.envStrings) spawn.envp.push_back(s.data());
    spawn.envp.push_back(nullptr);
    spawn.argStrings = argv;
    for (std::string& s : spawn.argStrings) spawn.args.push_back(s.data());
    spawn.args.push_back(nullptr);
}

// Starts the program with stdin from /dev/null and pipes for stdout and stderr; the pid, or
// -1 with the reason in `error`.
pid_t spawnWithPipes(const std::vector<std::string>& argv,
                     const std::map<std::string, std::optional<std::string>>& env, int* out,
                     int* err, std::string* error) {
    SpawnArgs spawn;
    buildArgs(spawn, argv, env);
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original descriptors out of the program that is started; the copies
    // dup2 makes as 1 and 2 do not carry the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // itself, which is why strerror gets `spawned` and not errno.
    int spawned =
        posix_spawn(&pid, spawn.args[0], &actions, nullptr, spawn.args.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or reading would never reach end of file after the
    // child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        *error = std::string("spawn failed: ") + std::strerror(spawned);
        return -1;
    }
    *out = outPipe[0];
    *err = errPipe[0];
    return pid;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         int timeoutSeconds) {
    ProcessResult result;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // When the start fails, the status stays -1 and `err` holds the reason in place of the
    // program's output.
    pid_t pid = spawnWithPipes(argv, env, &outPipe[0], &errPipe[0], &result.err);
    if (pid < 0) return result;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // Waits at most a second at a time, and tries again after an error such as an interrupting
        // signal; the deadline is checked on each turn.
        if (poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a pipe closed at the other end may report only a
            // hang-up, and the read that returns 0 is what closes it here.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Pipes are still open here only after a timeout.
    for (pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the deadline by SIGKILL, signal 9, gives 128 + 9 = 137, as a shell would
    // report it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string zorvPath() {
    return ZORV_BUILD_DIR "/bin/zorv";
}

TempFolder::TempFolder() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string and not a literal.
    std::string path = "/tmp/zorv-host-test-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    fPath = path;
}

namespace {
void removeTree(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a link to a folder is unlinked itself and the folder it
    // points to keeps its contents.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        // A test may have taken away the folder's permissions; its owner needs them back to list
        // and empty it, and rmdir works only on an empty folder.
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}
}  // namespace

TempFolder::~TempFolder() {
    removeTree(fPath);
}

// A file that cannot be opened reads as empty text, just like an empty one; use exists() to tell
// them apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Because lstat looks at the name itself, a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A closing newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives a, an
// empty string and b.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::optional<std::string>>& env) {
    fPid = spawnWithPipes(argv, env, &fOut, &fErr, &fErrText);
}

BackgroundProcess::~BackgroundProcess() {
    if (fPid > 0) stop(SIGKILL, 10);
    if (fOut >= 0) close(fOut);
    if (fErr >= 0) close(fErr);
}

// Waits once and takes at most 4096 bytes from each ready pipe, so callers loop. End of file sets
// the member to -1, which is how they notice that a pipe is finished.
void BackgroundProcess::drain(int timeoutMillis) {
    pollfd fds[2] = {{fOut, POLLIN, 0}, {fErr, POLLIN, 0}};
    if (poll(fds, 2, timeoutMillis) <= 0) return;
    int* ends[2] = {&fOut, &fErr};
    std::string* sinks[2] = {&fOutText, &fErrText};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(got));
        } else {
            close(*ends[i]);
            *ends[i] = -1;
        }
    }
}

std::optional<std::string> BackgroundProcess::firstLine(int timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (fPid > 0 && std::chrono::steady_clock::now() < deadline) {
        // Looks at the text already gathered before waiting. The line is not removed, so another
        // call finds the same one, and text without a newline is never returned.
        size_t newline = fOutText.find('\n');
        if (newline != std::string::npos) return fOutText.substr(0, newline);
        if (fOut < 0 && fErr < 0) break;
        drain(100);
    }
    return std::nullopt;
}

int BackgroundProcess::stop(int signal, int timeoutSeconds) {
    if (fPid <= 0) return -1;
    kill(fPid, signal);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(fPid, &status, WNOHANG);
        if (done == fPid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(fPid, SIGKILL);
            waitpid(fPid, &status, 0);
            break;
        }
        // Besides pacing the loop, this keeps the pipes from filling up, which could block a child
        // that prints while it shuts down.
        drain(50);
    }
    // The child has been reaped and its pid may be reused, so clearing it keeps a later stop or
    // the destructor from signalling another process.
    fPid = -1;
    while (fOut >= 0 || fErr >= 0) drain(100);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string& BackgroundProcess::err() {
    return fErrText;
}

}  // namespace zorv::test
