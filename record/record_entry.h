// One imported picture as the import record keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zorv::record {

using Sha256 = std::array<uint8_t, 32>;
// A thumbnail's 8 x 8 grey cells, row by row (see fingerprint.h).
using Fingerprint = std::array<uint8_t, 64>;

struct RecordEntry {
    std::string readerName;  // as the reader sent it: any bytes
    std::string fileName;    // relative to the output folder, '/' between subfolders
    uint64_t size = 0;       // bytes
    Sha256 sha256{};
    std::optional<Fingerprint> thumbnail;  // none when the thumbnail could not tell pictures apart
    // The fingerprint is of the file's own EXIF thumbnail, not of the reader's: another
    // encoding of the picture maybe, so it is compared with the looser bound.
    bool thumbnailFromFile = false;

    bool operator==(const RecordEntry& other) const {
        return readerName == other.readerName && fileName == other.fileName && size == other.size &&
               sha256 == other.sha256 && thumbnail == other.thumbnail &&
               thumbnailFromFile == other.thumbnailFromFile;
    }
    bool operator!=(const RecordEntry& other) const { return !(*this == other); }
};

// Longest names the record takes (after decoding).
constexpr size_t kMaxReaderNameBytes = 1024;
constexpr size_t kMaxRecordFileNameBytes = 4096;
constexpr size_t kMaxNamePartBytes = 255;

// A file name the record can hold: not empty, relative, parts of 1..255 bytes that are
// neither "." nor "..", no NUL. Anything else could point outside the output folder.
bool validRecordFileName(const std::string& fileName);

}  // namespace zorv::record
