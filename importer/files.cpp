/*
 * Prepares the folders that files are written to and gives finished files their final names.
 * OutputFolder makes or adopts the destination, while StagingFolder keeps a uniquely named folder
 * inside it for unfinished files. Staging inside the destination lets moveIntoPlace rename or link
 * a file instead of copying it. Folder setup fails by throwing, but moveIntoPlace returns an errno
 * value, or 0 on success.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.h"
#include "settings.h"

namespace zorv::importer {

namespace {

CommandError cannotWrite(const std::string& folder, int error) {
    return Failure("Cannot write to the output folder " + folder + ": " + errnoText(error) + ".");
}

// Checks that files can be created in the folder (root passes access(), so try it).
void checkWritable(const std::string& folder) {
    std::string probe = folder + "/.zorv-probe-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) throw cannotWrite(folder, errno);
    close(fd);
    unlink(probe.c_str());
}

}  // namespace

// An empty path means the current folder; "out//" becomes "out", while "/" keeps its only slash.
OutputFolder::OutputFolder(const std::string& path) : fPath(path.empty() ? "." : path) {
    while (fPath.size() > 1 && fPath.back() == '/') fPath.pop_back();
    struct stat info {};
    // Must come before makeFolders: afterwards the folder exists either way, and only one made
    // here may be removed.
    fCreated = stat(fPath.c_str(), &info) != 0;
    try {
        int error = 0;
        if (!makeFolders(fPath, &error))
            throw Failure("Cannot use " + fPath + " as the output folder: " + errnoText(error) +
                          ".");
        if (access(fPath.c_str(), W_OK | X_OK) != 0) throw cannotWrite(fPath, errno);
        checkWritable(fPath);
    } catch (const CommandError&) {
        // A constructor that throws never gets its destructor run, so the new folder is removed
        // here.
        if (fCreated) rmdir(fPath.c_str());
        throw;
    }
}

OutputFolder::~OutputFolder() {
    if (fCreated && !fKeep) rmdir(fPath.c_str());  // only succeeds while empty
}

StagingFolder::StagingFolder(const std::string& outputFolder) {
    std::string path = outputFolder + "/.zorv-staging-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) throw cannotWrite(outputFolder, errno);
    fPath = path;
    fGuard = std::make_unique<RemoveOnSignal>(fPath, true);
}

StagingFolder::~StagingFolder() {
    if (DIR* dir = opendir(fPath.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
        closedir(dir);
    }
    rmdir(fPath.c_str());
}

int moveIntoPlace(const std::string& staged, const std::string& target, bool force) {
    // The data is on disk before the name says the file is complete.
    int fd = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    if (fsync(fd) != 0) {
        // Saved first because close() may overwrite errno.
        int error = errno;
        close(fd);
        return error;
    }
    close(fd);
    if (force) return rename(staged.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors lead to the fallback; an existing target gives EEXIST, which goes back
    // to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: link() refuses an existing name just as well.
    if (link(staged.c_str(), target.c_str()) != 0) return errno;
    unlink(staged.c_str());
    return 0;
}

bool pathTaken(const std::string& path) {
    struct stat info {};
    // lstat() does not follow links, so a dangling symbolic link also counts as taken.
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace zorv::importer
