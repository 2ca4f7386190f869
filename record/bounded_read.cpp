#include "record/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zorv::record {

namespace {

// Opens a regular file for reading, not through a symbolic link and without waiting on a
// pipe; -1 with the status (and errno) in `result` otherwise.
int openRegular(const std::string& path, BoundedRead* result, struct stat* info) {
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
void readUpTo(int fd, size_t expected, size_t limit, BoundedRead* result) {
    std::string bytes(std::min(expected, limit), '\0');
    size_t have = 0;
    for (;;) {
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

BoundedRead readBounded(const std::string& path, size_t maxBytes) {
    BoundedRead result;
    struct stat info {};
    const int fd = openRegular(path, &result, &info);
    if (fd < 0) return result;
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        close(fd);
        result.status = BoundedRead::Status::TooLarge;
        return result;
    }
    // The file may grow while it is read: one byte past the bound tells.
    readUpTo(fd, static_cast<size_t>(info.st_size) + 1, maxBytes + 1, &result);
    if (result.status == BoundedRead::Status::Ok && result.bytes.size() > maxBytes) {
        result.bytes.clear();
        result.status = BoundedRead::Status::TooLarge;
    }
    return result;
}

BoundedRead readStart(const std::string& path, size_t maxBytes) {
    BoundedRead result;
    struct stat info {};
    const int fd = openRegular(path, &result, &info);
    if (fd >= 0) readUpTo(fd, static_cast<size_t>(info.st_size), maxBytes, &result);
    return result;
}

}  // namespace zorv::record
