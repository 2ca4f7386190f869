// What the import needs from a JPEG file's EXIF data: its embedded thumbnail's fingerprint and
// the moment it was taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "record/record_entry.h"

namespace zorv::record {

// The EXIF data sits in the first segments of a file; only this much of a file is read.
constexpr size_t kExifReadBytes = 256u << 10;
// An embedded thumbnail larger than this a side is refused before it is decoded.
constexpr int kMaxExifThumbnailSide = 2048;

// The thumbnail JPEG in the EXIF data of the JPEG `data` (or of bare EXIF data starting
// "Exif\0\0"); empty when there is none.
std::vector<uint8_t> exifThumbnail(const uint8_t* data, size_t size);

// The fingerprint of that thumbnail; nullopt when there is none, it does not decode, or it is
// too flat to tell (see FingerprintOf).
std::optional<Fingerprint> exifThumbnailFingerprint(const uint8_t* data, size_t size);
std::optional<Fingerprint> exifThumbnailFingerprint(const std::string& path);

// DateTimeOriginal ("YYYY:MM:DD HH:MM:SS", the camera's local time): the fields of a real
// date and time, tm_wday and tm_yday filled in, tm_isdst -1. nullopt when the tag is missing,
// blank ("0000:00:00 00:00:00") or not such a date.
std::optional<std::tm> exifDateTimeOriginal(const uint8_t* data, size_t size);
std::optional<std::tm> exifDateTimeOriginal(const std::string& path);

}  // namespace zorv::record
