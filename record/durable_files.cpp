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

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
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

BoundedRead ReadBounded(const std::string& path, size_t maxBytes) {
    BoundedRead result;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        result.status = errno == ENOENT  ? BoundedRead::Status::Missing
                        : errno == ELOOP ? BoundedRead::Status::NotRegular
                                         : BoundedRead::Status::Failed;
        return result;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        result.error = errno;
        close(fd);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        result.status = BoundedRead::Status::NotRegular;
        return result;
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        close(fd);
        result.status = BoundedRead::Status::TooLarge;
        return result;
    }
    // The file may grow while it is read: read one byte past the bound at most.
    std::string bytes(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() > maxBytes) {
                close(fd);
                result.status = BoundedRead::Status::TooLarge;
                return result;
            }
            bytes.resize(std::min(maxBytes + 1, bytes.size() * 2));
        }
        const ssize_t got = read(fd, &bytes[have], bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.error = errno;
            close(fd);
            return result;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    bytes.resize(have);
    result.bytes = std::move(bytes);
    result.status = BoundedRead::Status::Ok;
    return result;
}

int SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

bool ReplaceDurably(const std::string& folder, const std::string& leaf, const std::string& bytes,
                    std::string* error) {
    const std::string target = folder + "/" + leaf;
    std::string temp = folder + "/" + leaf + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot create a file in " + folder + ": " + ErrnoText(errno);
        return false;
    }
    const char* step = nullptr;
    if (!WriteAll(fd, bytes))
        step = "cannot write";
    else if (fchmod(fd, 0644) != 0)
        step = "cannot set the permissions of";
    else if (fsync(fd) != 0)
        step = "cannot sync";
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
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: link() refuses a taken name just as well.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    if (unlink(from.c_str()) != 0) return errno;
    return 0;
}

}  // namespace zorv::record
