/*
 * Puts the system calls behind one object that can be swapped. The SystemCalls methods pass their
 * arguments straight on, and systemCalls() gives the object gCalls points to, at first kReal. A
 * ScopedSystemCalls puts another in its place for its own lifetime; writeAll fetches the current
 * one too, so its writes follow the swap.
 */
#include "durable/system_calls.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zorv::durable {

namespace {

const SystemCalls kReal;
// Shared by all threads, so a swap reaches each of them. The pointer owns nothing: the object must
// outlive its use.
std::atomic<const SystemCalls*> gCalls{&kReal};

}  // namespace

int SystemCalls::open(const char* path, int flags, mode_t mode) const {
    return ::open(path, flags, mode);
}
int SystemCalls::close(int fd) const {
    return ::close(fd);
}
ssize_t SystemCalls::read(int fd, void* bytes, size_t size) const {
    return ::read(fd, bytes, size);
}
ssize_t SystemCalls::write(int fd, const void* bytes, size_t size) const {
    return ::write(fd, bytes, size);
}
ssize_t SystemCalls::pwrite(int fd, const void* bytes, size_t size, off_t offset) const {
    return ::pwrite(fd, bytes, size, offset);
}
int SystemCalls::fsync(int fd) const {
    return ::fsync(fd);
}
int SystemCalls::fstat(int fd, struct stat* info) const {
    return ::fstat(fd, info);
}
int SystemCalls::lstat(const char* path, struct stat* info) const {
    return ::lstat(path, info);
}
int SystemCalls::stat(const char* path, struct stat* info) const {
    return ::stat(path, info);
}
int SystemCalls::fchmod(int fd, mode_t mode) const {
    return ::fchmod(fd, mode);
}
int SystemCalls::futimens(int fd, const struct timespec times[2]) const {
    return ::futimens(fd, times);
}
int SystemCalls::rename(const char* from, const char* to) const {
    return ::rename(from, to);
}
int SystemCalls::renameNoReplace(const char* from, const char* to) const {
    // The kernel checks for `to` and renames in one step, leaving no gap in which another file
    // could take the name.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int SystemCalls::link(const char* from, const char* to) const {
    return ::link(from, to);
}
int SystemCalls::unlink(const char* path) const {
    return ::unlink(path);
}
int SystemCalls::mkdir(const char* path, mode_t mode) const {
    return ::mkdir(path, mode);
}

const SystemCalls& systemCalls() {
    return *gCalls.load(std::memory_order_acquire);
}

// A negative `offset` writes at the descriptor's own position, any other at that place in the
// file. Short writes are continued: if 4 of 10 bytes go out, the next call gets the other 6.
int writeAll(int fd, const void* bytes, size_t size, off_t offset) {
    const SystemCalls& calls = systemCalls();
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t put =
            offset < 0 ? calls.write(fd, next, size) : calls.pwrite(fd, next, size, offset);
        if (put < 0 && errno == EINTR) continue;
        // A write of nothing sets no errno and could repeat forever, so it counts as EIO.
        if (put <= 0) return put == 0 ? EIO : errno;
        next += put;
        size -= static_cast<size_t>(put);
        // A negative offset must stay as it is: -1 plus 4 would be 3, and the next round would use
        // pwrite.
        if (offset >= 0) offset += put;
    }
    return 0;
}

ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& calls)
    : fPrevious(gCalls.exchange(&calls, std::memory_order_acq_rel)) {}

// Nested scopes must end in reverse order, or an outer object is put back after its scope is over.
ScopedSystemCalls::~ScopedSystemCalls() {
    gCalls.store(fPrevious, std::memory_order_release);
}

}  // namespace zorv::durable
