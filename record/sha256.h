// SHA-256 of bytes and of files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "record/record_entry.h"

namespace zorv::record {

Sha256 sha256Of(const void* data, size_t size);

struct FileDigest {
    uint64_t size = 0;
    Sha256 sha256{};
};

// Reads the file at `path` through (not following a symbolic link); nullopt with a sentence
// in `error` when it cannot.
std::optional<FileDigest> digestFile(const std::string& path, std::string* error);

// 64 lower-case hex digits.
std::string sha256Hex(const Sha256& sha256);

}  // namespace zorv::record
