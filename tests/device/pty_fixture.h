// A pseudo-terminal pair standing in for a serial line: the port under test opens the slave,
// the test plays the far end on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/wait_until.h"

using zorv::test::ScopedEnv;

class PtyPair {
public:
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        char name[128];
        if (ptsname_r(master, name, sizeof(name)) == 0) slavePath = name;
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master >= 0 && !slavePath.empty(); }

    void closeMaster() {
        if (master >= 0) close(master);
        master = -1;
    }

    bool writeMaster(const std::vector<uint8_t>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `count` bytes have come or nothing more comes within `quietMs`.
    std::vector<uint8_t> readMaster(size_t count, int quietMs = 2000) const {
        std::vector<uint8_t> got;
        uint8_t buffer[4096];
        while (got.size() < count) {
            struct pollfd pfd = {master, POLLIN, 0};
            if (poll(&pfd, 1, quietMs) <= 0 || (pfd.revents & POLLIN) == 0) break;
            const ssize_t n = read(master, buffer, sizeof(buffer));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // True when the master has bytes waiting now.
    bool masterHasInput() const {
        struct pollfd pfd = {master, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
    }

    // On Linux the master reports the slave's settings, as the far end of a UART would see
    // the line.
    bool slaveSettings(struct termios* tio) const { return tcgetattr(master, tio) == 0; }

    int master = -1;
    std::string slavePath;
};

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's id, for waitingInPoll.
inline pid_t thisThread() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether thread `tid` of this process sleeps in poll(2) now, as /proc tells: the moment a
// read or write of the port has begun to wait.
inline bool waitingInPoll(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(in >> number)) return false;  // "running"
    return number == SYS_poll || number == SYS_ppoll;
}
