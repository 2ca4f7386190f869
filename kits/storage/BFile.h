// A regular file opened with one of the platform's open modes (storage/StorageDefs.h).
// Anything that is not a regular file is refused: a directory with B_IS_A_DIRECTORY, other
// kinds (FIFOs, devices) with B_BAD_VALUE, so a read never blocks on a special file.
#pragma once

#include <sys/types.h>

#include "storage/BEntry.h"
#include "storage/StorageDefs.h"
#include "support/SupportDefs.h"

class BFile {
public:
    BFile();
    BFile(const BEntry* entry, uint32 openMode);
    BFile(const char* path, uint32 openMode);
    BFile(const BFile&) = delete;
    BFile& operator=(const BFile&) = delete;
    ~BFile();  // closes

    status_t SetTo(const BEntry* entry, uint32 openMode);
    status_t SetTo(const char* path, uint32 openMode);
    void Unset();
    status_t InitCheck() const { return fStatus; }

    ssize_t Read(void* buffer, size_t size);
    // Writes all of `size` bytes (retrying short writes); the count, or a negative error.
    ssize_t Write(const void* buffer, size_t size);
    off_t Seek(off_t offset, uint32 seekMode);  // SEEK_SET, SEEK_CUR, SEEK_END
    off_t Position() const;
    status_t GetSize(off_t* size) const;
    status_t SetSize(off_t size);
    // Flushes the file's data to the device.
    status_t Sync();
    // Sets the permission bits (chmod of the open file).
    status_t SetPermissions(mode_t permissions);

    int FileDescriptor() const { return fFd; }

private:
    int fFd = -1;
    status_t fStatus;
};
