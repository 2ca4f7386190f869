/*
 * Gives the fuzz targets a scratch tree on disk and plain calls to fill, read and empty it. The
 * first processTempDir() call makes the root and books its removal for normal exit, and
 * tempSubdir() builds on that root. Clearing a folder and the final removal share one nftw
 * callback. The file helpers report failure in their results, while a folder that cannot be made
 * stops the run.
 */
#include "fuzz_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"

namespace zorv::fuzz {

namespace {

std::string gTempDir;

// Returning 0 even when remove() fails keeps nftw going through the rest of the tree.
int removeOne(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

void removeTempDir() {
    // FTW_DEPTH visits a folder after its contents, so it is empty when its turn comes; FTW_PHYS
    // removes a symbolic link itself and leaves its target alone.
    if (!gTempDir.empty()) nftw(gTempDir.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

bool isWritableDir(const char* path) {
    struct stat info;
    return path != nullptr && path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           access(path, W_OK | X_OK) == 0;
}

}  // namespace

const std::string& processTempDir() {
    if (!gTempDir.empty()) return gTempDir;
    const char* base = "/dev/shm";
    if (!isWritableDir(base)) base = getenv("TMPDIR");
    if (!isWritableDir(base)) base = "/tmp";
    std::string pattern = std::string(base) + "/zorv-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a null
    // byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr);
    gTempDir = name.data();
    atexit(removeTempDir);
    return gTempDir;
}

std::string tempSubdir(const char* name) {
    const std::string path = processTempDir() + "/" + name;
    if (mkdir(path.c_str(), 0700) != 0) FUZZ_CHECK(errno == EEXIST);
    return path;
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void clearDir(const std::string& path) {
    for (const std::string& name : listDir(path)) {
        const std::string child = path + "/" + name;
        nftw(child.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }
}

bool readWholeFile(const std::string& path, Bytes* bytes) {
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the file; after an error the bytes read so far stay in the vector.
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
}

bool writeWholeFile(const std::string& path, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    // close() comes first so that the descriptor is released after a short write too.
    return close(fd) == 0 && done == bytes.size();
}

bool exists(const std::string& path) {
    struct stat info;
    // lstat counts a dangling symbolic link as existing.
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace zorv::fuzz
