// Integer types, status codes and the few platform constants shared by every kit.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int64 bigtime_t;  // microseconds
typedef int32 thread_id;

// Status codes. Errors are negative; where a POSIX errno says the same thing we use its
// negation, so strerror(-status) explains a failure.
enum : status_t {
    B_OK = 0,
    B_NO_ERROR = 0,
    B_ERROR = -1,
    B_NO_MEMORY = -ENOMEM,
    B_IO_ERROR = -EIO,
    B_BAD_VALUE = -EINVAL,
    B_TIMED_OUT = -ETIMEDOUT,
    B_ENTRY_NOT_FOUND = -ENOENT,
    B_PERMISSION_DENIED = -EACCES,
    B_FILE_EXISTS = -EEXIST,
    B_BUSY = -EBUSY,
    B_NOT_A_DIRECTORY = -ENOTDIR,
    B_IS_A_DIRECTORY = -EISDIR,
    B_NAME_TOO_LONG = -ENAMETOOLONG,
    B_DEVICE_NOT_FOUND = -ENODEV,
    B_NO_INIT = -EBADF,
    B_NOT_ALLOWED = -EPERM,
    B_FILE_ERROR = -EBADFD,
    B_INTERRUPTED = -EINTR,
};

// Converts an errno value into a status (errno 0 becomes B_ERROR: something failed).
inline status_t status_from_errno(int error) {
    return error > 0 ? -error : B_ERROR;
}

#define B_OS_NAME_LENGTH 32
