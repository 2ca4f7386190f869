// The JPEG decoding behind BTranslationUtils, on plain pixels: for what decodes pictures but
// must not link the windowing kits (the import record). Bytes B, G, R, 255 a pixel; greyscale
// and CMYK pictures converted. Never ends the program and prints nothing, whatever the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace jpeg_pixels {

// Sides and pixels above these are refused before anything is allocated for the picture.
constexpr uint32_t kMaxSide = 16384;
constexpr unsigned long long kMaxPixels = 64ull * 1024 * 1024;

// Where the rows go, asked once the picture's size is known: the first row's bytes and the
// distance between rows (at least width * 4), or null to give up.
using Target = std::function<uint8_t*(uint32_t width, uint32_t height, size_t* bytesPerRow)>;

// Decodes the whole stream, from its first byte, into `target`. False when the bytes are not
// a decodable JPEG image, the picture is over `maxSide` (at most kMaxSide) pixels a side or
// kMaxPixels, or the target gave up. A stream cut off inside the image data still decodes:
// the rows that came, the rest as the decoder fills it in (flat grey).
bool Decode(const void* data, size_t size, uint32_t maxSide, const Target& target);

// A decoded picture: `height` rows of width * 4 bytes.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;
};
std::optional<Pixels> DecodeToPixels(const void* data, size_t size, uint32_t maxSide = kMaxSide);

}  // namespace jpeg_pixels
