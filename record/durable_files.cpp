/*
 * Reads files within a bound and replaces or moves them so that a failure is reported rather than
 * lost. Both readers open through OpenRegular and hand the descriptor to ReadUpTo, which closes
 * it. ReplaceDurably writes a temporary file, syncs it, renames it over the target and then syncs
 * the folder, and that order is what makes the replacement durable. Errors travel as errno values,
 * so they are saved before another system call can overwrite them.
 */
#include "record/durable_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zorv::record {
namespace {

// write may take only part of the bytes, so the loop goes on from where it stopped. False leaves
// the reason in errno for the caller.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of nothing sets no errno, and the caller's message would otherwise show a
            // stale one.
            if (put == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

std::string ErrnoText(int error) {
    char buffer[256];
    // The GNU strerror_r gives back its text, which may not be in `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}

namespace {

// Opens a regular file for reading, not through a symbolic link and without waiting on a
// pipe; -1 with the status (and errno) in `result` otherwise.
int OpenRegular(const std::string& path, BoundedRead* result, struct stat* info) {
    // O_NOFOLLOW refuses a link only as the last part of the path; links among the folders above
    // are still followed. O_NONBLOCK keeps the open of a pipe without a writer from hanging before
    // fstat can reject it.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result->error = errno;
        result->status = errno == ENOENT  ? BoundedRead::Status::Missing
                         : errno == ELOOP ? BoundedRead::Status::NotRegular
                                          : BoundedRead::Status::Failed;
        return -1;
    }
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        result->error = errno;
        result->status =
            S_ISREG(info->st_mode) ? BoundedRead::Status::Failed : BoundedRead::Status::NotRegular;
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the end of the file or `limit` bytes, and closes `fd`.
void ReadUpTo(int fd, size_t expected, size_t limit, BoundedRead* result) {
    std::string bytes(std::min(expected, limit), '\0');
    size_t have = 0;
    for (;;) {
        // A full buffer is not yet the end of the file: only a read of 0 bytes is. Below the limit
        // the buffer therefore grows, to at least 4096 bytes where the limit allows, which also
        // covers a file whose size is given as 0.
        if (have == bytes.size()) {
            if (have >= limit) break;
            bytes.resize(std::min(limit, std::max<size_t>(bytes.size() * 2, 4096)));
        }
        const ssize_t got = read(fd, &bytes[have], bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result->error = errno;
            result->status = BoundedRead::Status::Failed;
            close(fd);
            return;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    bytes.resize(have);
    result->bytes = std::move(bytes);
    result->status = BoundedRead::Status::Ok;
}

}  // namespace

BoundedRead ReadBounded(const std::string& path, size_t maxBytes) {
    BoundedRead result;
    struct stat info {};
    const int fd = OpenRegular(path, &result, &info);
    if (fd < 0) return result;
    // With a bound of 100, a file of 101 bytes stops here. One of 100 gets a buffer of 101, and
    // the spare byte lets the next read report the end without growing the buffer; if that byte
    // gets filled, the file has grown and is refused below.
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        close(fd);
        result.status = BoundedRead::Status::TooLarge;
        return result;
    }
    // The file may grow while it is read: one byte past the bound tells.
    ReadUpTo(fd, static_cast<size_t>(info.st_size) + 1, maxBytes + 1, &result);
    if (result.status == BoundedRead::Status::Ok && result.bytes.size() > maxBytes) {
        result.bytes.clear();
        result.status = BoundedRead::Status::TooLarge;
    }
    return result;
}

BoundedRead ReadStart(const std::string& path, size_t maxBytes) {
    BoundedRead result;
    struct stat info {};
    const int fd = OpenRegular(path, &result, &info);
    if (fd >= 0) ReadUpTo(fd, static_cast<size_t>(info.st_size), maxBytes, &result);
    return result;
}

int SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = fsync(fd) == 0 ? 0 : errno;
    // The first error is kept: a failing close counts only when fsync succeeded.
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

bool ReplaceDurably(const std::string& folder, const std::string& leaf, const std::string& bytes,
                    std::string* error) {
    const std::string target = folder + "/" + leaf;
    // The temporary file is in the target's folder because rename cannot cross file systems.
    // mkostemp writes the chosen letters over the X's, so afterwards `temp` holds the real name.
    std::string temp = folder + "/" + leaf + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot create a file in " + folder + ": " + ErrnoText(errno);
        return false;
    }
    // The first failing step ends the chain and names itself for the message. The permissions are
    // set explicitly because mkostemp creates the file as 0600. The fsync has to come before the
    // rename, or a crash could leave the target's name on incomplete contents.
    const char* step = nullptr;
    if (!WriteAll(fd, bytes))
        step = "cannot write";
    else if (fchmod(fd, 0644) != 0)
        step = "cannot set the permissions of";
    else if (fsync(fd) != 0)
        step = "cannot sync";
    // Taken before close, which may change errno. The value means something only when `step` is
    // set.
    int saved = errno;
    if (close(fd) != 0 && step == nullptr) {
        step = "cannot close";
        saved = errno;
    }
    if (step == nullptr && rename(temp.c_str(), target.c_str()) != 0) {
        step = "cannot rename into place";
        saved = errno;
    }
    if (step != nullptr) {
        unlink(temp.c_str());
        *error = std::string(step) + " " + temp + ": " + ErrnoText(saved);
        return false;
    }
    if (const int synced = SyncFolder(folder); synced != 0) {
        // The new file is in place, only perhaps not yet on disk.
        *error = "cannot sync the folder " + folder + ": " + ErrnoText(synced);
        return false;
    }
    return true;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS say that the file system or the kernel lacks this rename. Any other error,
    // EEXIST among them, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: link() refuses a taken name just as well.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    // The old name goes only after the new one exists, so the data has a name at every moment.
    if (unlink(from.c_str()) != 0) return errno;
    return 0;
}

}  // namespace zorv::record
