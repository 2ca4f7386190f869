// What the system tells about a port beyond its line: who holds it (/proc) and the latency
// timer of a USB serial adapter (sysfs).
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/BSerialPort.h"

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A whole decimal number, or -1.
long long ParseNumber(const std::string& text) {
    if (text.empty()) return -1;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0) return -1;
    return value;
}

// The flock holder of the inode in /proc/locks ("1: FLOCK ADVISORY WRITE 1234 00:18:3 0 EOF";
// the device's major and minor in hex). Waiters ("1: -> FLOCK ...") hold nothing.
int32 LockHolder(const struct stat& device, pid_t self) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string ordinal, kind, mode, access, pidText, where;
        if (!(fields >> ordinal >> kind)) continue;
        if (kind == "->" || kind != "FLOCK") continue;
        if (!(fields >> mode >> access >> pidText >> where)) continue;
        unsigned int major = 0, minor = 0;
        unsigned long long inode = 0;
        if (sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (major != major(device.st_dev) || minor != minor(device.st_dev) ||
            inode != static_cast<unsigned long long>(device.st_ino))
            continue;
        const long long pid = ParseNumber(pidText);
        if (pid > 0 && pid != self) return static_cast<int32>(pid);
    }
    return -1;
}

bool SameDevice(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode)) return S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a descriptor link in /proc/PID/fd names. Sockets, pipes and anonymous files
// ("socket:[123]") are no device; only paths are looked at further, and only those under /dev
// are stat'ed, so a file on a hung network mount cannot hold the search up.
std::string LinkTarget(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    return std::string(target, static_cast<size_t>(length));
}

// The pseudo-terminal index of a slave device (/dev/pts/N), -1 for any other device.
long long PtyIndex(const struct stat& device) {
    constexpr unsigned kFirstSlaveMajor = 136, kSlaveMajors = 8;  // UNIX98_PTY_SLAVE_MAJOR
    if (!S_ISCHR(device.st_mode)) return -1;
    const unsigned major = major(device.st_rdev);
    if (major < kFirstSlaveMajor || major >= kFirstSlaveMajor + kSlaveMajors) return -1;
    return (major - kFirstSlaveMajor) * 256LL + minor(device.st_rdev);
}

// The number after "key:" in a /proc file of such lines ("PPid:\t1234"), -1 when none.
long long KeyedNumber(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() ||
            line[key.size()] != ':')
            continue;
        const size_t digits = line.find_first_not_of(" \t", key.size() + 1);
        return digits == std::string::npos ? -1 : ParseNumber(line.substr(digits));
    }
    return -1;
}

// Each process but `self` that has the device open, as /proc/*/fd shows it to this user.
std::vector<BSerialPort::Holder> OpenHolders(const struct stat& device, pid_t self) {
    std::vector<BSerialPort::Holder> holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    const long long ptyIndex = PtyIndex(device);
    while (const struct dirent* entry = readdir(proc)) {
        const long long pid = ParseNumber(entry->d_name);
        if (pid <= 0 || pid == self) continue;
        const std::string pidDir = std::string("/proc/") + entry->d_name;
        const std::string fdDir = pidDir + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) continue;  // gone, or not ours to see
        bool holds = false, farEnd = false;
        while (const struct dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            const std::string target = LinkTarget(fdDir + "/" + fd->d_name);
            if (target.compare(0, 5, "/dev/") != 0) continue;
            if (ptyIndex >= 0 && (target == "/dev/ptmx" || target == "/dev/pts/ptmx")) {
                // The master of this pseudo-terminal: the line's far end, not a user of the port.
                farEnd = farEnd ||
                         KeyedNumber(pidDir + "/fdinfo/" + fd->d_name, "tty-index") == ptyIndex;
                continue;
            }
            struct stat info;
            if (!holds && stat((fdDir + "/" + fd->d_name).c_str(), &info) == 0 &&
                SameDevice(info, device))
                holds = true;
        }
        closedir(fds);
        if (!holds) continue;
        BSerialPort::Holder holder;
        holder.pid = static_cast<int32>(pid);
        holder.parent = static_cast<int32>(KeyedNumber(pidDir + "/status", "PPid"));
        holder.command = FirstLine(pidDir + "/comm");
        holder.farEnd = farEnd;
        holders.push_back(holder);
    }
    closedir(proc);
    return holders;
}

}  // namespace

bool BSerialPort::FindHolder(const char* portName, Holder* holder) {
    if (holder == nullptr) return false;
    const std::string path = DevicePathFor(portName);
    struct stat device;
    if (path.empty() || stat(path.c_str(), &device) != 0) return false;
    const pid_t self = getpid();
    const int32 pid = LockHolder(device, self);
    if (pid >= 0) {
        holder->pid = pid;
        holder->command = FirstLine("/proc/" + std::to_string(pid) + "/comm");
        return true;
    }
    // One that only has it open; a line's far end is named only when there is no other.
    std::vector<Holder> open = OpenHolders(device, self);
    if (open.empty()) return false;
    *holder = open.front();
    for (const Holder& candidate : open)
        if (!candidate.farEnd) {
            *holder = candidate;
            break;
        }
    return true;
}

std::vector<BSerialPort::Holder> BSerialPort::FindOpenHolders(const char* portName) {
    const std::string path = DevicePathFor(portName);
    struct stat device;
    if (path.empty() || stat(path.c_str(), &device) != 0) return {};
    return OpenHolders(device, getpid());
}

int32 BSerialPort::LatencyTimer() const {
    if (fFd < 0) return -1;
    char* resolved = realpath(fDevicePath.c_str(), nullptr);
    if (resolved == nullptr) return -1;
    const char* slash = strrchr(resolved, '/');
    const std::string name = slash != nullptr ? slash + 1 : resolved;
    free(resolved);
    return LatencyTimerOf("/sys/class/tty", name.c_str());
}

int32 BSerialPort::LatencyTimerOf(const char* sysClassTty, const char* ttyName) {
    if (sysClassTty == nullptr || ttyName == nullptr || ttyName[0] == '\0' ||
        strchr(ttyName, '/') != nullptr || strcmp(ttyName, ".") == 0 || strcmp(ttyName, "..") == 0)
        return -1;
    const std::string path = std::string(sysClassTty) + "/" + ttyName + "/device/latency_timer";
    const long long value = ParseNumber(FirstLine(path));
    // The timer is a byte in ms on the chips that have one.
    return value >= 0 && value <= 255 ? static_cast<int32>(value) : -1;
}
