// A thumbnail's fingerprint: the picture shrunk to 8 x 8 grey cells, each the mean of the
// pixels it covers (0 to 255), compared by the sum of the cells' differences. JPEG
// re-encoding and small scaling differences move the cells by a level or two; another
// picture by tens. (A difference hash of such a grid, one bit per neighbour pair, tells flat
// pictures badly apart: the bits of nearly equal cells flip with each encoding, and all flat
// pictures share their zero bits.)
#pragma once

#include <cstdint>
#include <optional>

#include "record/record_entry.h"

namespace zorv::record {

// Two fingerprints at most this far apart (the sum over the 64 cells of their difference)
// are taken as the same picture. A wrong "same" skips a picture, so the bounds are tight.
// The reader's thumbnail of a picture is the same bytes every time, and so is its
// fingerprint: compared with the record, only a decoder's rounding may differ. A file's EXIF
// thumbnail is another encoding, maybe at another size: such copies of 40 noisy test scenes
// (quality 50 to 98, half size, a 2-pixel crop) measure at most 118, while the scenes are 915
// or more apart from one another.
constexpr int kSameRecordedDistance = 64;
constexpr int kSameExifDistance = 192;
// A thumbnail whose cells lie closer together than this (of 255) is too flat to tell from
// other flat pictures (fog, night, a wall): it gets no fingerprint.
constexpr int kMinFingerprintContrast = 32;
// Sides the fingerprint takes (a reader's thumbnail is 2048 at most).
constexpr int kMaxFingerprintSide = 16384;

// From `height` rows of `width` pixels, 4 bytes each (blue, green, red, alpha; alpha is not
// looked at), `bytesPerRow` apart. nullopt for absurd arguments and flat pictures.
std::optional<Fingerprint> fingerprintOf(int width, int height, int bytesPerRow,
                                         const uint8_t* bgra);

int fingerprintDistance(const Fingerprint& a, const Fingerprint& b);
inline bool samePicture(const Fingerprint& a, const Fingerprint& b, int maxDistance) {
    return fingerprintDistance(a, b) <= maxDistance;
}

}  // namespace zorv::record
