#include "importer/output_folder/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "importer/errors.h"
#include "durable/folders.h"
#include "durable/new_file.h"
#include "record/import_record.h"

namespace zorv::importer {

namespace {

CommandError cannotWrite(const std::string& folder, int error) {
    return failure("Cannot write to the output folder " + folder + ": " + errnoText(error) + ".");
}

// Checks that files can be created in the folder (root passes access(), so try it).
void checkWritable(const std::string& folder) {
    std::string probe = folder + "/.zorv-probe-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) throw cannotWrite(folder, errno);
    close(fd);
    unlink(probe.c_str());
}

// Removes the files of a folder (no subfolders are expected) and the folder.
void emptyAndRemove(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace

OutputFolder::OutputFolder(const std::string& path) : fPath(path.empty() ? "." : path) {
    while (fPath.size() > 1 && fPath.back() == '/') fPath.pop_back();
    try {
        // Each folder made is on disk in its parent, so that pictures synced into the folder
        // are not lost with the folder's own name.
        std::vector<std::string> made;
        const int error = durable::makeFolders(fPath, 0755, &made);
        fCreated = !made.empty();
        if (error != 0)
            throw failure("Cannot use " + fPath + " as the output folder: " + errnoText(error) +
                          ".");
        if (access(fPath.c_str(), W_OK | X_OK) != 0) throw cannotWrite(fPath, errno);
        checkWritable(fPath);
    } catch (const CommandError&) {
        if (fCreated) rmdir(fPath.c_str());
        throw;
    }
}

OutputFolder::~OutputFolder() {
    if (fCreated && !fKeep) rmdir(fPath.c_str());  // only succeeds while empty
}

StagingFolder::StagingFolder(const std::string& outputFolder) {
    std::string path = outputFolder + "/" + kStagingPrefix + "XXXXXX";
    if (mkdtemp(path.data()) == nullptr) throw cannotWrite(outputFolder, errno);
    fPath = path;
    fGuard = std::make_unique<RemovedBySignalHandler>(fPath, true);
    // Locked before it has its name, so that a lock file under that name is always held by a
    // live run or by none.
    const std::string unnamed = fPath + "/.lock-new";
    const std::string lock = fPath + "/" + kStagingLockName;
    fLockGuard = std::make_unique<RemovedBySignalHandler>(lock, false);
    fLock = open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = fLock < 0 ? errno : 0;
    if (error == 0 && flock(fLock, LOCK_EX) != 0) error = errno;
    if (error == 0 && rename(unnamed.c_str(), lock.c_str()) != 0) error = errno;
    if (error != 0) {
        if (fLock >= 0) close(fLock);
        unlink(unnamed.c_str());
        rmdir(fPath.c_str());
        throw cannotWrite(outputFolder, error);
    }
}

StagingFolder::~StagingFolder() {
    emptyAndRemove(fPath);
    close(fLock);  // the folder is gone before its lock is let go
}

bool removeLeftovers(const std::string& outputFolder) {
    DIR* dir = opendir(outputFolder.c_str());
    if (dir == nullptr) return false;
    bool otherAlive = false;
    std::vector<std::string> recordTemps;
    const size_t prefixLength = std::strlen(kStagingPrefix);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (durable::isTemporaryName(name, record::kRecordFileName)) recordTemps.push_back(name);
        if (name.compare(0, prefixLength, kStagingPrefix) != 0) continue;
        const std::string path = outputFolder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        const std::string lock = path + "/" + kStagingLockName;
        const int fd = open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const bool old = errno == ENOENT && time(nullptr) - info.st_mtime > 60;
            if (old)
                emptyAndRemove(path);
            else
                otherAlive = true;
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            emptyAndRemove(path);
        else
            otherAlive = true;
        close(fd);
    }
    closedir(dir);
    // A live run may be saving its record right now.
    if (!otherAlive)
        for (const std::string& name : recordTemps) unlink((outputFolder + "/" + name).c_str());
    return otherAlive;
}

bool pathTaken(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace zorv::importer
