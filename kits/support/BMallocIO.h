// A growable memory stream: writes at the position, growing the buffer as needed.
#pragma once

#include <vector>

#include "support/SupportDefs.h"

class BMallocIO {
public:
    BMallocIO();
    ~BMallocIO();

    ssize_t Write(const void* buffer, size_t size);
    ssize_t Read(void* buffer, size_t size);
    ssize_t WriteAt(off_t position, const void* buffer, size_t size);
    ssize_t ReadAt(off_t position, void* buffer, size_t size) const;
    off_t Seek(off_t position, uint32 seekMode);  // SEEK_SET, SEEK_CUR, SEEK_END
    off_t Position() const { return fPosition; }

    const void* Buffer() const { return fData.data(); }
    size_t BufferLength() const { return fData.size(); }
    status_t SetSize(off_t size);

private:
    std::vector<unsigned char> fData;
    off_t fPosition = 0;
};
