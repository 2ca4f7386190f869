/*
 * Holds a stream as a byte vector plus one position. Write and Read go through WriteAt and ReadAt
 * and then advance by the count returned, so an error leaves the position alone. Seek does not
 * resize the data and SetSize does not move the position, which may therefore lie past the end:
 * reads there give 0, and a write first fills the gap with zeros.
 */
#include "support/BMallocIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

BMallocIO::BMallocIO() = default;

BMallocIO::~BMallocIO() = default;

ssize_t BMallocIO::Write(const void* buffer, size_t size) {
    ssize_t written = WriteAt(fPosition, buffer, size);
    if (written > 0) fPosition += written;
    return written;
}

ssize_t BMallocIO::Read(void* buffer, size_t size) {
    ssize_t read = ReadAt(fPosition, buffer, size);
    if (read > 0) fPosition += read;
    return read;
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size) {
    if (buffer == nullptr || position < 0) return B_BAD_VALUE;
    if (size == 0) return 0;
    const size_t start = static_cast<size_t>(position);
    // Subtracting from the limit avoids the wrap that start + size could suffer, and keeps the
    // count within ssize_t.
    if (size > static_cast<size_t>(std::numeric_limits<ssize_t>::max()) - start) return B_BAD_VALUE;
    try {
        // Grows but never shrinks, so overwriting early bytes keeps the tail. With 4 bytes held,
        // writing 2 at position 6 resizes to 8 and leaves bytes 4 and 5 zero.
        if (fData.size() < start + size) fData.resize(start + size);
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    memcpy(fData.data() + start, buffer, size);
    return static_cast<ssize_t>(size);
}

ssize_t BMallocIO::ReadAt(off_t position, void* buffer, size_t size) const {
    if (buffer == nullptr || position < 0) return B_BAD_VALUE;
    const size_t start = static_cast<size_t>(position);
    if (start >= fData.size()) return 0;
    // A read across the end is cut short: with 10 bytes held, asking for 8 at position 6 copies 4.
    const size_t count = std::min(size, fData.size() - start);
    memcpy(buffer, fData.data() + start, count);
    return static_cast<ssize_t>(count);
}

off_t BMallocIO::Seek(off_t position, uint32 seekMode) {
    off_t target;
    switch (seekMode) {
        case SEEK_SET:
            target = position;
            break;
        case SEEK_CUR:
            target = fPosition + position;
            break;
        case SEEK_END:
            target = static_cast<off_t>(fData.size()) + position;
            break;
        default:
            return B_BAD_VALUE;
    }
    if (target < 0) return B_BAD_VALUE;
    fPosition = target;
    return fPosition;
}

status_t BMallocIO::SetSize(off_t size) {
    if (size < 0) return B_BAD_VALUE;
    try {
        fData.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return B_OK;
}
