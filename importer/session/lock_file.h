// The lock files that terminal and dial-out programs keep for a serial port, by the old UUCP
// convention: "LCK..ttyUSB0" in /run/lock (or /var/lock), holding the process number of the
// program that has the port, as ten ASCII characters (space-padded) and a newline. zorv honours
// them and, while it has the port, keeps one of its own.
//
// A lock file is another program's writing: it is read with a bounded read, taken only when
// it is digits and nothing else, and never followed when it is a link.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorv::importer {

class RemovedBySignalHandler;

// The folders lock files are kept in, in the order they are tried for zorv's own: the folder
// ZORV_LOCK_DIR names when it is set (set but empty: none, no lock files at all), else
// /run/lock and /var/lock (one folder when one is a link to the other).
std::vector<std::string> lockFolders();

// The lock file's name for a device, from the name of its node as the terminal programs take
// it: "LCK..ttyUSB0" for /dev/ttyUSB0 (a link such as /dev/serial/by-id/... is resolved first).
std::string lockFileName(const std::string& devicePath);

// The process number in a lock file's bytes: optional leading spaces, 1 to 10 digits, and an
// optional newline, nothing else; nullopt for anything else or a number that is no pid.
std::optional<pid_t> parseLockPid(const std::string& contents);

// What was found for a device in the lock folders.
struct LockFinding {
    enum class Kind {
        None,        // no lock file
        Live,        // its process runs (`pid`)
        Unreadable,  // not a plain file of digits (`path`, `why`)
        NotRemoved,  // its process is gone, but the file may not be removed here (`path`)
    };
    Kind kind = Kind::None;
    pid_t pid = -1;
    std::string path;
    std::string why;
};

// Looks for the device's lock file in each of `folders`. One whose process is gone is removed
// (the link itself never followed) and `removed` told of it ("Removed the stale lock file
// /run/lock/LCK..ttyUSB0 of pid 4242, which is gone."); the first that stands is returned.
LockFinding checkLockFiles(const std::vector<std::string>& folders, const std::string& devicePath,
                           const std::function<void(const std::string&)>& removed);

// zorv's own lock file for a device, created exclusively in the first of `folders` that lets
// it, removed when this object goes and by the signal handler. Where no folder lets it (no
// permission, no such folder) there is none, and nothing is said: the flock on the device
// still keeps other zorvs and the programs that honour it off.
class OwnLockFile {
public:
    // Throws nothing. `taken` is true when another program made the file first (between the
    // check and the creation); the caller looks again.
    OwnLockFile(const std::vector<std::string>& folders, const std::string& devicePath,
                bool* taken);
    ~OwnLockFile();
    OwnLockFile(const OwnLockFile&) = delete;
    OwnLockFile& operator=(const OwnLockFile&) = delete;

    // The file's path, empty when there is none.
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    int fFolder = -1;
    std::string fName;
    dev_t fDevice = 0;
    ino_t fInode = 0;
    std::unique_ptr<RemovedBySignalHandler> fGuard;
};

}  // namespace zorv::importer
