// System calls that fail as the file systems people import onto do, for the durable-file
// library: each call can be refused everywhere (a file system without hard links), and a test
// can act just before any call (a file appears at the final name, a disk fills up).
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "durable/system_calls.h"

namespace zorv::test {

enum class Call {
    Open,
    Close,
    Read,
    Write,  // and pwrite
    Fsync,
    Fstat,
    Lstat,
    Stat,
    Fchmod,
    Futimens,
    Rename,
    RenameNoReplace,
    Link,
    Unlink,
    Mkdir
};

// A file system by what it lacks.
struct FileSystemKind {
    const char* name;
    int renameNoReplace;  // the errno of a no-replace rename, 0: it has one
    int link;             // the errno of a hard link, 0: it has them
};

inline void PrintTo(const FileSystemKind& kind, std::ostream* out) {
    *out << kind.name;
}

inline const std::vector<FileSystemKind>& fileSystemKinds() {
    static const std::vector<FileSystemKind> kinds = {
        {"local", 0, 0},        {"nfs", EINVAL, 0},          {"old_kernel", ENOSYS, 0},
        {"fat", EINVAL, EPERM}, {"smb", EINVAL, EOPNOTSUPP}, {"fuse", EINVAL, ENOSYS},
    };
    return kinds;
}

class OddFileSystem : public durable::SystemCalls {
public:
    explicit OddFileSystem(const FileSystemKind& kind = fileSystemKinds()[0]);

    // Before each call, with the file it is on (by its path, or by the path its descriptor was
    // opened with) and, for a rename or a link, the new name: 0 lets the call through, an
    // errno fails it with that errno.
    std::function<int(Call, const std::string& path, const std::string& to)> before;

    // The calls made, with their files, in order.
    struct Seen {
        Call call;
        std::string path;
    };
    mutable std::vector<Seen> seen;
    // Where in `seen` the first `call` on `path` is; -1 when there is none.
    int firstIndex(Call call, const std::string& path) const;

    int open(const char* path, int flags, mode_t mode) const override;
    int close(int fd) const override;
    ssize_t read(int fd, void* bytes, size_t size) const override;
    ssize_t write(int fd, const void* bytes, size_t size) const override;
    ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) const override;
    int fsync(int fd) const override;
    int fstat(int fd, struct stat* info) const override;
    int lstat(const char* path, struct stat* info) const override;
    int stat(const char* path, struct stat* info) const override;
    int fchmod(int fd, mode_t mode) const override;
    int futimens(int fd, const struct timespec times[2]) const override;
    int rename(const char* from, const char* to) const override;
    int renameNoReplace(const char* from, const char* to) const override;
    int link(const char* from, const char* to) const override;
    int unlink(const char* path) const override;
    int mkdir(const char* path, mode_t mode) const override;

private:
    // Whether the call goes ahead; errno is set when it does not.
    bool allow(Call call, const std::string& path, const std::string& to = "") const;
    std::string pathOf(int fd) const;

    FileSystemKind fKind;
    // The calls are const, as the library sees them; what they note is the test's.
    mutable std::map<int, std::string> fOpen;
};

}  // namespace zorv::test
