/*
 * Each override asks allow() whether its call may go ahead, then hands it to the real one in
 * SystemCalls or returns -1 with errno set. allow() first notes the call in `seen`, then asks the
 * kind and after it the test's `before`. Calls on a descriptor go under the path that open()
 * stored for it in fOpen, which lasts until close() drops it. close() is the one call that reaches
 * the system before it asks.
 */
#include "odd_file_system.h"

#include <cerrno>

namespace zorv::test {

OddFileSystem::OddFileSystem(const FileSystemKind& kind) : fKind(kind) {}

// Scans from the front, so a repeated call gives its earliest place. Refused calls count too:
// allow() notes them before it decides.
int OddFileSystem::firstIndex(Call call, const std::string& path) const {
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i].call == call && seen[i].path == path) return static_cast<int>(i);
    return -1;
}

bool OddFileSystem::allow(Call call, const std::string& path, const std::string& to) const {
    seen.push_back({call, path});
    int error = 0;
    if (call == Call::RenameNoReplace) error = fKind.renameNoReplace;
    if (call == Call::Link) error = fKind.link;
    // The kind's refusal comes first and the hook is then not asked: on "fat" a link fails with
    // EPERM without `before` running.
    if (error == 0 && before) error = before(call, path, to);
    if (error == 0) return true;
    // Set last, so that nothing the hook did can change the errno the caller sees.
    errno = error;
    return false;
}

// A descriptor not opened here, or closed already, gives an empty path; its call is still noted
// and still put to the hook.
std::string OddFileSystem::pathOf(int fd) const {
    const auto found = fOpen.find(fd);
    return found == fOpen.end() ? std::string() : found->second;
}

int OddFileSystem::open(const char* path, int flags, mode_t mode) const {
    if (!allow(Call::Open, path)) return -1;
    const int fd = SystemCalls::open(path, flags, mode);
    if (fd >= 0) fOpen[fd] = path;
    return fd;
}

int OddFileSystem::close(int fd) const {
    // Taken before the erase, because allow() needs it below.
    const std::string path = pathOf(fd);
    fOpen.erase(fd);
    // The descriptor goes even when closing fails, as close(2) says.
    const int closed = SystemCalls::close(fd);
    // A refusal here reports a failed close of a descriptor that is already gone.
    if (!allow(Call::Close, path)) return -1;
    return closed;
}

ssize_t OddFileSystem::read(int fd, void* bytes, size_t size) const {
    return allow(Call::Read, pathOf(fd)) ? SystemCalls::read(fd, bytes, size) : -1;
}
ssize_t OddFileSystem::write(int fd, const void* bytes, size_t size) const {
    return allow(Call::Write, pathOf(fd)) ? SystemCalls::write(fd, bytes, size) : -1;
}
ssize_t OddFileSystem::pwrite(int fd, const void* bytes, size_t size, off_t offset) const {
    return allow(Call::Write, pathOf(fd)) ? SystemCalls::pwrite(fd, bytes, size, offset) : -1;
}
int OddFileSystem::fsync(int fd) const {
    return allow(Call::Fsync, pathOf(fd)) ? SystemCalls::fsync(fd) : -1;
}
int OddFileSystem::fstat(int fd, struct stat* info) const {
    return allow(Call::Fstat, pathOf(fd)) ? SystemCalls::fstat(fd, info) : -1;
}
int OddFileSystem::lstat(const char* path, struct stat* info) const {
    return allow(Call::Lstat, path) ? SystemCalls::lstat(path, info) : -1;
}
int OddFileSystem::stat(const char* path, struct stat* info) const {
    return allow(Call::Stat, path) ? SystemCalls::stat(path, info) : -1;
}
int OddFileSystem::fchmod(int fd, mode_t mode) const {
    return allow(Call::Fchmod, pathOf(fd)) ? SystemCalls::fchmod(fd, mode) : -1;
}
int OddFileSystem::futimens(int fd, const struct timespec times[2]) const {
    return allow(Call::Futimens, pathOf(fd)) ? SystemCalls::futimens(fd, times) : -1;
}
int OddFileSystem::rename(const char* from, const char* to) const {
    return allow(Call::Rename, from, to) ? SystemCalls::rename(from, to) : -1;
}
int OddFileSystem::renameNoReplace(const char* from, const char* to) const {
    return allow(Call::RenameNoReplace, from, to) ? SystemCalls::renameNoReplace(from, to) : -1;
}
int OddFileSystem::link(const char* from, const char* to) const {
    return allow(Call::Link, from, to) ? SystemCalls::link(from, to) : -1;
}
int OddFileSystem::unlink(const char* path) const {
    return allow(Call::Unlink, path) ? SystemCalls::unlink(path) : -1;
}
int OddFileSystem::mkdir(const char* path, mode_t mode) const {
    return allow(Call::Mkdir, path) ? SystemCalls::mkdir(path, mode) : -1;
}

}  // namespace zorv::test
