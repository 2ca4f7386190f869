#include "durable/move.h"

#include <cerrno>
#include <vector>

#include "durable/system_calls.h"

namespace zorv::durable {

namespace {

constexpr size_t kFirstBlock = 4096;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` names the file `info` describes.
bool names(const std::string& path, const struct stat& info) {
    struct stat there {};
    return systemCalls().lstat(path.c_str(), &there) == 0 && sameFile(there, info);
}

// Reads up to `size` bytes, fewer only at the end of the file; the count, or -1 with errno.
ssize_t readUpTo(int fd, char* bytes, size_t size) {
    size_t have = 0;
    while (have < size) {
        const ssize_t got = systemCalls().read(fd, bytes + have, size - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

// The copy of `source` (open, described by `info`) into the new file `target`. 0 or the errno.
// The copy has its final name all along, so its first block is written last, once the rest is
// on disk: a crash meanwhile leaves a file that starts with zeros, which nothing takes for the
// picture (a cut-off JPEG with its EXIF block whole would pass for it).
int copyInto(int source, const struct stat& info, int target) {
    const SystemCalls& calls = systemCalls();
    std::vector<char> head(kFirstBlock);
    const ssize_t headSize = readUpTo(source, head.data(), head.size());
    if (headSize < 0) return errno;
    std::vector<char> buffer(64 * 1024);
    off_t at = headSize;
    for (;;) {
        const ssize_t got = readUpTo(source, buffer.data(), buffer.size());
        if (got < 0) return errno;
        if (got == 0) break;
        if (const int error = writeAll(target, buffer.data(), static_cast<size_t>(got), at))
            return error;
        at += got;
    }
    if (at > headSize && calls.fsync(target) != 0) return errno;
    if (const int error = writeAll(target, head.data(), static_cast<size_t>(headSize), 0))
        return error;
    // The date a picture was taken is its file's time: the copy keeps it. The mode as far as
    // the file system can hold one (FAT refuses most with EPERM).
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    calls.fchmod(target, info.st_mode & 07777);
    if (calls.futimens(target, times) != 0) return errno;
    if (calls.fsync(target) != 0) return errno;
    return 0;
}

// The last way, for file systems with neither a no-replace rename nor hard links: `to` is
// made exclusively, so it cannot be another's file, and filled with a synced copy. `refused`
// is the rename's errno, given back when `from` is no regular file to copy.
int copyExclusively(const std::string& from, const std::string& to, int refused) {
    const SystemCalls& calls = systemCalls();
    const int source = calls.open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (source < 0) return errno;
    struct stat info {};
    int error = calls.fstat(source, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : refused;
    if (error != 0) {
        calls.close(source);
        return error;
    }
    const int target =
        calls.open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        error = errno;
        calls.close(source);
        return error;
    }
    struct stat made {};
    if (calls.fstat(target, &made) != 0) {
        error = errno;
        calls.close(target);
        calls.unlink(to.c_str());  // made just now, empty
        calls.close(source);
        return error;
    }
    error = copyInto(source, info, target);
    calls.close(source);
    // A share tells a failed write at the latest when the file is closed.
    if (calls.close(target) != 0 && error == 0) error = errno;
    // Replaced by another file while it was filled: that one stays, and `from` too.
    const bool ours = names(to, made);
    if (error == 0 && !ours) error = EEXIST;
    if (error != 0) {
        if (ours) calls.unlink(to.c_str());  // nothing partial stays at the final name
        return error;
    }
    calls.unlink(from.c_str());  // left over at worst, in a folder of ours
    return 0;
}

}  // namespace

int renameNoReplace(const std::string& from, const std::string& to) {
    const SystemCalls& calls = systemCalls();
    if (calls.renameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
    const int refused = errno;
    if (refused != EINVAL && refused != ENOSYS) return refused;
    // link() refuses a taken name just as well.
    if (calls.link(from.c_str(), to.c_str()) == 0) {
        calls.unlink(from.c_str());
        return 0;
    }
    const int linkError = errno;
    if (linkError == EEXIST) {
        // NFS may answer a retried link that did succeed with EEXIST: then both names are one.
        struct stat a {
        }, b{};
        if (calls.lstat(from.c_str(), &a) == 0 && calls.lstat(to.c_str(), &b) == 0 &&
            sameFile(a, b)) {
            calls.unlink(from.c_str());
            return 0;
        }
        return EEXIST;
    }
    // FAT and exFAT refuse hard links with EPERM; SMB and FUSE mounts may not know them.
    if (linkError != EPERM && linkError != ENOSYS && linkError != EOPNOTSUPP) return linkError;
    return copyExclusively(from, to, refused);
}

int moveIntoPlace(const std::string& from, const std::string& to, Existing existing) {
    const SystemCalls& calls = systemCalls();
    // The data is on disk before the name says the file is complete.
    const int fd = calls.open(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    int error = calls.fsync(fd) == 0 ? 0 : errno;
    if (calls.close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return error;
    if (existing == Existing::Keep) return renameNoReplace(from, to);
    return calls.rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace zorv::durable
