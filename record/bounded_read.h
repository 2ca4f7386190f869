// Reading a file the import record's folder holds, bounded: never through a link, never
// waiting on a pipe, never more than asked.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::record {

struct BoundedRead {
    enum class Status { Ok, Missing, TooLarge, NotRegular, Failed };
    Status status = Status::Failed;
    std::string bytes;  // with Ok
    int error = 0;      // with Failed: the errno
};

// Reads the regular file at `path` without following a symbolic link and without waiting on
// a pipe; a file over `maxBytes` is refused unread.
BoundedRead readBounded(const std::string& path, size_t maxBytes);
// The first `maxBytes` of the file (all of a shorter one), on the same terms.
BoundedRead readStart(const std::string& path, size_t maxBytes);

}  // namespace zorv::record
