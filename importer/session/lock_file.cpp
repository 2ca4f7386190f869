#include "importer/session/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "importer/errors.h"
#include "importer/signals.h"

namespace zorv::importer {

namespace {

// A lock file is eleven bytes; anything much longer is no lock file.
constexpr size_t kMostLockBytes = 64;

constexpr const char* kDefaultFolders[] = {"/run/lock", "/var/lock"};

// A folder of lock files, opened so that what is done inside it stays there.
class Folder {
public:
    explicit Folder(const std::string& path)
        : fFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() {
        if (fFd >= 0) close(fFd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fFd; }
    int release() {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd;
};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the folder is still the file `opened` was read from (not a link, not
// another file put there meanwhile).
bool stillTheFile(int folder, const std::string& name, const struct stat& opened) {
    struct stat now;
    return fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
           sameFile(now, opened);
}

// The lock files this process keeps now (a window may look for the reader while it imports).
std::mutex gHeldMutex;
std::set<std::string> gHeld;

bool heldHere(const std::string& path) {
    std::lock_guard<std::mutex> guard(gHeldMutex);
    return gHeld.count(path) > 0;
}

bool processRuns(pid_t pid, const std::string& path) {
    // Our own number in a file we do not keep is a killed run's whose number came back.
    if (pid == getpid()) return heldHere(path);
    return kill(pid, 0) == 0 || errno == EPERM;
}

enum class Look { Done, Again };

// Looks at the lock file `name` in the folder once; Again when it changed under the look.
Look lookAt(int folder, const std::string& path, const std::string& name, LockFinding* finding,
            const std::function<void(const std::string&)>& removed) {
    *finding = LockFinding{};
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return Look::Done;
    finding->path = path;
    if (fd < 0) {
        finding->kind = LockFinding::Kind::Unreadable;
        finding->why = errno == ELOOP ? "it is a symbolic link" : errnoText(errno);
        return Look::Done;
    }
    struct stat opened;
    std::string contents;
    bool plain = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (plain) {
        char buffer[kMostLockBytes + 1];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) contents.assign(buffer, static_cast<size_t>(got));
    }
    close(fd);
    const std::optional<pid_t> pid = plain ? parseLockPid(contents) : std::nullopt;
    if (!pid) {
        finding->kind = LockFinding::Kind::Unreadable;
        finding->why = !plain ? "it is not a plain file" : "it holds no process number";
        return Look::Done;
    }
    finding->pid = *pid;
    if (processRuns(*pid, path)) {
        finding->kind = LockFinding::Kind::Live;
        return Look::Done;
    }
    if (!stillTheFile(folder, name, opened)) return Look::Again;
    if (unlinkat(folder, name.c_str(), 0) != 0) {
        finding->kind = LockFinding::Kind::NotRemoved;
        finding->why = errnoText(errno);
        return Look::Done;
    }
    removed("Removed the stale lock file " + path + ": its program (pid " + std::to_string(*pid) +
            ") is gone.");
    *finding = LockFinding{};
    return Look::Done;
}

}  // namespace

std::vector<std::string> lockFolders() {
    if (const char* chosen = std::getenv("ZORV_LOCK_DIR")) {
        if (chosen[0] == '\0') return {};
        return {chosen};
    }
    std::vector<std::string> folders;
    std::vector<struct stat> seen;
    for (const char* folder : kDefaultFolders) {
        struct stat info;
        if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        bool again = false;
        for (const struct stat& earlier : seen) again = again || sameFile(earlier, info);
        if (again) continue;
        seen.push_back(info);
        folders.push_back(folder);
    }
    return folders;
}

std::string lockFileName(const std::string& devicePath) {
    std::string path = devicePath;
    if (char* resolved = realpath(devicePath.c_str(), nullptr)) {
        path = resolved;
        free(resolved);
    }
    const size_t slash = path.find_last_of('/');
    return "LCK.." + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::optional<pid_t> parseLockPid(const std::string& contents) {
    size_t at = contents.find_first_not_of(' ');
    if (at == std::string::npos) return std::nullopt;
    const size_t start = at;
    while (at < contents.size() && contents[at] >= '0' && contents[at] <= '9') ++at;
    const size_t digits = at - start;
    if (digits == 0 || digits > 10) return std::nullopt;
    if (at < contents.size() && contents[at] == '\n') ++at;
    if (at != contents.size()) return std::nullopt;
    const long long value = std::strtoll(contents.c_str() + start, nullptr, 10);
    if (value <= 0 || value > 0x7fffffff) return std::nullopt;
    return static_cast<pid_t>(value);
}

LockFinding checkLockFiles(const std::vector<std::string>& folders, const std::string& devicePath,
                           const std::function<void(const std::string&)>& removed) {
    const std::string name = lockFileName(devicePath);
    for (const std::string& folderPath : folders) {
        Folder folder(folderPath);
        if (folder.fd() < 0) continue;
        LockFinding finding;
        // A file that changes under the look is looked at again, a few times at most.
        for (int look = 0; look < 3; ++look)
            if (lookAt(folder.fd(), folderPath + "/" + name, name, &finding, removed) == Look::Done)
                break;
        if (finding.kind != LockFinding::Kind::None) return finding;
    }
    return {};
}

OwnLockFile::OwnLockFile(const std::vector<std::string>& folders, const std::string& devicePath,
                         bool* taken) {
    *taken = false;
    const std::string name = lockFileName(devicePath);
    for (const std::string& folderPath : folders) {
        Folder folder(folderPath);
        if (folder.fd() < 0) continue;
        const int fd = openat(folder.fd(), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                *taken = true;
                return;
            }
            continue;  // not ours to write there
        }
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
        struct stat made;
        // Readable by every program that looks, whatever the umask.
        const bool written =
            fchmod(fd, 0644) == 0 && write(fd, text, length) == length && fstat(fd, &made) == 0;
        close(fd);
        if (!written) {
            unlinkat(folder.fd(), name.c_str(), 0);
            continue;
        }
        fPath = folderPath + "/" + name;
        fName = name;
        fDevice = made.st_dev;
        fInode = made.st_ino;
        fFolder = folder.release();
        fGuard = std::make_unique<RemovedBySignalHandler>(fPath, false);
        std::lock_guard<std::mutex> guard(gHeldMutex);
        gHeld.insert(fPath);
        return;
    }
}

OwnLockFile::~OwnLockFile() {
    if (fFolder < 0) return;
    fGuard.reset();
    {
        std::lock_guard<std::mutex> guard(gHeldMutex);
        gHeld.erase(fPath);
    }
    struct stat now;
    // Only our own file: one put there by another program after a mishap stays.
    if (fstatat(fFolder, fName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == fDevice &&
        now.st_ino == fInode)
        unlinkat(fFolder, fName.c_str(), 0);
    close(fFolder);
}

}  // namespace zorv::importer
