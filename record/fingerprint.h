// A thumbnail's fingerprint: a 64-bit difference hash. The picture is shrunk to 9 x 8 grey
// cells (each the mean of the pixels it covers); bit 63 - (8 * row + column) is set when a cell
// is brighter than its right-hand neighbour (by more than kFingerprintTieLevels). JPEG
// re-encoding and small scaling differences move few bits, another picture many.
#pragma once

#include <cstdint>
#include <optional>

#include "record/record_entry.h"

class BBitmap;

namespace zorv::record {

// Two fingerprints at most this many bits apart are taken as the same picture. A wrong
// "same" skips a picture, so the bounds are tight. The reader's thumbnail of a picture is the
// same bytes every time, and so is its fingerprint: compared with the record, only a decoder's
// rounding may differ. A file's EXIF thumbnail is another encoding, maybe at another size:
// such copies of the test pictures (quality 50 to 98, half size, a 2-pixel crop) stay within
// 2 bits, while 40 different test scenes are 9 or more bits apart from one another.
constexpr int kSameRecordedBits = 2;
constexpr int kSameExifBits = 4;
// Cells closer together than this (of 255) say too little: such a thumbnail gets no
// fingerprint rather than one that matches every other flat picture.
constexpr uint64_t kMinFingerprintContrast = 8;
// A cell is taken as brighter than its neighbour only by more than this (of 255).
constexpr uint64_t kFingerprintTieLevels = 1;
// Sides the fingerprint takes (a reader's thumbnail is 2048 at most).
constexpr int kMaxFingerprintSide = 16384;

// From `height` rows of `width` pixels, 4 bytes each (blue, green, red, alpha; alpha is not
// looked at), `bytesPerRow` apart. nullopt for absurd arguments and flat pictures.
std::optional<Fingerprint> FingerprintOf(int width, int height, int bytesPerRow,
                                         const uint8_t* bgra);
// The same from a B_RGB32 or B_RGBA32 bitmap; nullopt for an invalid one or another space.
std::optional<Fingerprint> FingerprintOf(const BBitmap& bitmap);

int FingerprintDistance(Fingerprint a, Fingerprint b);
inline bool SamePicture(Fingerprint a, Fingerprint b, int maxBits) {
    return FingerprintDistance(a, b) <= maxBits;
}

}  // namespace zorv::record
