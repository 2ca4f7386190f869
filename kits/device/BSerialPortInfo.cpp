// What the system tells about a port beyond its line: who holds it (/proc) and the latency
// timer of a USB serial adapter (sysfs).
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

// A process that has the device open, from its descriptors in /proc/*/fd.
int32 OpenHolder(const struct stat& device, pid_t self) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    int32 found = -1;
    while (found < 0) {
        const struct dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        const long long pid = ParseNumber(entry->d_name);
        if (pid <= 0 || pid == self) continue;
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) continue;  // gone, or not ours to see
        while (const struct dirent* fd = readdir(fds)) {
            struct stat info;
            if (fd->d_name[0] == '.') continue;
            if (stat((fdDir + "/" + fd->d_name).c_str(), &info) == 0 && SameDevice(info, device)) {
                found = static_cast<int32>(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

}  // namespace

bool BSerialPort::FindHolder(const char* portName, Holder* holder) {
    if (holder == nullptr) return false;
    const std::string path = DevicePathFor(portName);
    struct stat device;
    if (path.empty() || stat(path.c_str(), &device) != 0) return false;
    const pid_t self = getpid();
    int32 pid = LockHolder(device, self);
    if (pid < 0) pid = OpenHolder(device, self);
    if (pid < 0) return false;
    holder->pid = pid;
    holder->command = FirstLine("/proc/" + std::to_string(pid) + "/comm");
    return true;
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
