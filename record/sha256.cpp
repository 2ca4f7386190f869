/*
 * Hashes memory or a file with SHA-256 through nettle, each time as init, update and digest on a
 * fresh context. A file is fed in blocks of up to 65536 bytes, so memory use does not grow with
 * its size.
 */
#include "record/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <nettle/sha2.h>

#include "durable/errno_text.h"
#include "record/record_text.h"

namespace zorv::record {

Sha256 sha256Of(const void* data, size_t size) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, static_cast<const uint8_t*>(data));
    Sha256 digest;
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

// `error` is written only on failure. The returned size counts the bytes hashed, not what the file
// system reports.
std::optional<FileDigest> digestFile(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = "Cannot open " + path + ": " + durable::errnoText(errno) + ".";
        return std::nullopt;
    }
    sha256_ctx context;
    sha256_init(&context);
    std::vector<uint8_t> buffer(1 << 16);
    FileDigest result;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        // A signal may interrupt the read before data arrives; that is no failure, so read again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = "Cannot read " + path + ": " + durable::errnoText(errno) + ".";
            // Closed after the message is built, because close may change errno.
            close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        sha256_update(&context, static_cast<size_t>(got), buffer.data());
        result.size += static_cast<uint64_t>(got);
    }
    close(fd);
    sha256_digest(&context, result.sha256.size(), result.sha256.data());
    return result;
}

std::string sha256Hex(const Sha256& sha256) {
    return lowerHex(sha256.data(), sha256.size());
}

}  // namespace zorv::record
