/*
 * Wraps one file descriptor that is open only while fStatus is B_OK. SetTo closes the previous
 * file, translates the open mode to flags, opens the path and accepts the result only if it is a
 * regular file. The other methods work on that descriptor and return B_NO_INIT without one. Counts
 * and offsets share their return value with negative error codes, so callers must test the sign.
 */
#include "storage/BFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr uint32 kAccessMask = 0x0003;
// A mode with a bit outside this set is refused by SetTo instead of being silently ignored.
constexpr uint32 kKnownModes = kAccessMask | B_FAIL_IF_EXISTS | B_CREATE_FILE | B_ERASE_FILE |
                               B_OPEN_AT_END | B_OPEN_NO_FOLLOW;

}  // namespace

BFile::BFile() : fStatus(B_NO_INIT) {}

BFile::BFile(const BEntry* entry, uint32 openMode) : fStatus(B_NO_INIT) {
    SetTo(entry, openMode);
}

BFile::BFile(const char* path, uint32 openMode) : fStatus(B_NO_INIT) {
    SetTo(path, openMode);
}

BFile::~BFile() {
    Unset();
}

status_t BFile::SetTo(const BEntry* entry, uint32 openMode) {
    if (entry == nullptr || entry->InitCheck() != B_OK) {
        Unset();
        return fStatus = B_BAD_VALUE;
    }
    return SetTo(entry->Path(), openMode);
}

status_t BFile::SetTo(const char* path, uint32 openMode) {
    // The old file is closed first, so a failed SetTo leaves no file open.
    Unset();
    if (path == nullptr || path[0] == '\0' || (openMode & ~kKnownModes) != 0)
        return fStatus = B_BAD_VALUE;

    int flags = O_CLOEXEC | O_NOCTTY;
    switch (openMode & kAccessMask) {
        case B_READ_ONLY:
            flags |= O_RDONLY;
            break;
        case B_WRITE_ONLY:
            flags |= O_WRONLY;
            break;
        case B_READ_WRITE:
            flags |= O_RDWR;
            break;
        // The two access bits can hold four values, and one of them names no access mode.
        default:
            return fStatus = B_BAD_VALUE;
    }
    if (openMode & B_CREATE_FILE) flags |= O_CREAT;
    if (openMode & B_FAIL_IF_EXISTS) flags |= O_EXCL;
    if (openMode & B_ERASE_FILE) flags |= O_TRUNC;
    if (openMode & B_OPEN_AT_END) flags |= O_APPEND;
    if (openMode & B_OPEN_NO_FOLLOW) flags |= O_NOFOLLOW;

    // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below anyway, and on a
    // regular file the flag changes nothing, but we clear it all the same.
    int fd;
    do {
        // The umask still takes bits away from 0666 when a file is created.
        fd = open(path, flags | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fStatus = status_from_errno(errno);

    struct stat info;
    status_t status = B_OK;
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // was opened even if the name has since been given to another.
    if (fstat(fd, &info) != 0)
        status = status_from_errno(errno);
    else if (S_ISDIR(info.st_mode))
        status = B_IS_A_DIRECTORY;
    else if (!S_ISREG(info.st_mode))
        status = B_BAD_VALUE;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        status = status_from_errno(errno);
    if (status != B_OK) {
        close(fd);
        return fStatus = status;
    }
    // Stored only after all checks have passed; on the failure path above, the descriptor is
    // closed and fFd stays -1.
    fFd = fd;
    return fStatus = B_OK;
}

void BFile::Unset() {
    if (fFd >= 0) close(fFd);
    fFd = -1;
    fStatus = B_NO_INIT;
}

// One successful read is enough, so the count may be smaller than size; 0 means the end of the
// file. Only an interrupted call is repeated.
ssize_t BFile::Read(void* buffer, size_t size) {
    if (fFd < 0) return B_NO_INIT;
    if (buffer == nullptr && size > 0) return B_BAD_VALUE;
    ssize_t result;
    do {
        result = read(fFd, buffer, size);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? status_from_errno(errno) : result;
}

ssize_t BFile::Write(const void* buffer, size_t size) {
    if (fFd < 0) return B_NO_INIT;
    if (buffer == nullptr && size > 0) return B_BAD_VALUE;
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    // If 10 bytes are asked for and the first write takes 4, the next starts at byte 4 and asks
    // for 6. A size of 0 skips the loop and returns 0.
    while (done < size) {
        ssize_t result = write(fFd, bytes + done, size - done);
        if (result < 0) {
            if (errno == EINTR) continue;
            // Part of the data may be in the file already; the caller must know it is not all.
            return status_from_errno(errno);
        }
        // No progress and no error: going on could loop forever.
        if (result == 0) return B_IO_ERROR;
        done += static_cast<size_t>(result);
    }
    return static_cast<ssize_t>(done);
}

off_t BFile::Seek(off_t offset, uint32 seekMode) {
    if (fFd < 0) return B_NO_INIT;
    if (seekMode != SEEK_SET && seekMode != SEEK_CUR && seekMode != SEEK_END) return B_BAD_VALUE;
    off_t result = lseek(fFd, offset, static_cast<int>(seekMode));
    return result < 0 ? status_from_errno(errno) : result;
}

off_t BFile::Position() const {
    if (fFd < 0) return B_NO_INIT;
    // Moving by 0 from the current position reports it without changing it.
    off_t result = lseek(fFd, 0, SEEK_CUR);
    return result < 0 ? status_from_errno(errno) : result;
}

status_t BFile::GetSize(off_t* size) const {
    if (fFd < 0) return B_NO_INIT;
    if (size == nullptr) return B_BAD_VALUE;
    struct stat info;
    if (fstat(fFd, &info) != 0) return status_from_errno(errno);
    *size = info.st_size;
    return B_OK;
}

// Growing the file adds bytes that read as zero. The file position does not move, so after
// shrinking it may lie beyond the end.
status_t BFile::SetSize(off_t size) {
    if (fFd < 0) return B_NO_INIT;
    if (size < 0) return B_BAD_VALUE;
    int result;
    do {
        result = ftruncate(fFd, size);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? B_OK : status_from_errno(errno);
}

status_t BFile::Sync() {
    if (fFd < 0) return B_NO_INIT;
    return fsync(fFd) == 0 ? B_OK : status_from_errno(errno);
}

status_t BFile::SetPermissions(mode_t permissions) {
    if (fFd < 0) return B_NO_INIT;
    // The mask drops the file type bits, so a whole st_mode can be passed: 0100644 becomes 0644.
    return fchmod(fFd, permissions & 07777) == 0 ? B_OK : status_from_errno(errno);
}
