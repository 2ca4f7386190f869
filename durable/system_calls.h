// The system calls through which every durable-file step reaches the file system. The real
// ones by default; a test puts in its own to fail them as file systems people import onto do
// (NFS has no no-replace rename, FAT and exFAT have no hard links, a full disk fails a sync).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace zorv::durable {

// Each call is the libc one of its name: -1 (or a negative count) with errno set on failure.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;
    virtual int open(const char* path, int flags, mode_t mode) const;
    virtual int close(int fd) const;
    virtual ssize_t read(int fd, void* bytes, size_t size) const;
    virtual ssize_t write(int fd, const void* bytes, size_t size) const;
    virtual ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) const;
    virtual int fsync(int fd) const;
    virtual int fstat(int fd, struct stat* info) const;
    virtual int lstat(const char* path, struct stat* info) const;
    virtual int stat(const char* path, struct stat* info) const;
    virtual int fchmod(int fd, mode_t mode) const;
    virtual int futimens(int fd, const struct timespec times[2]) const;
    virtual int rename(const char* from, const char* to) const;
    // renameat2 with RENAME_NOREPLACE.
    virtual int renameNoReplace(const char* from, const char* to) const;
    virtual int link(const char* from, const char* to) const;
    virtual int unlink(const char* path) const;
    virtual int mkdir(const char* path, mode_t mode) const;
};

// The calls in force.
const SystemCalls& systemCalls();

// Writes all of the bytes through the calls in force, again after EINTR: where the file is,
// or from `offset` on when one is given. 0 or the errno.
int writeAll(int fd, const void* bytes, size_t size, off_t offset = -1);

// Puts `calls` in force while it lives (tests only; not while another thread writes files).
class ScopedSystemCalls {
public:
    explicit ScopedSystemCalls(const SystemCalls& calls);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
    const SystemCalls* fPrevious;
};

}  // namespace zorv::durable
