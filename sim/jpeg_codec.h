// Small JPEG helpers over libjpeg for making sample pictures and thumbnails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorv::sim::jpeg {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, rows top down
};

struct Marker {
    int code;                    // e.g. 0xFE for a comment, 0xE0 + n for APPn
    std::vector<uint8_t> bytes;  // at most 65533
};

// A baseline JPEG of `image`; empty on failure.
std::vector<uint8_t> encode(const Image& image, int quality,
                            const std::vector<Marker>& markers = {});

// Decodes `bytes`, scaled down by libjpeg to about `minWidth` x `minHeight` or a bit more;
// nullopt when they are no JPEG libjpeg can read as RGB.
std::optional<Image> decodeScaled(const std::vector<uint8_t>& bytes, int minWidth, int minHeight);

// `image` shrunk to fit within width x height, keeping its shape (box filter).
Image fit(const Image& image, int width, int height);

// A thumbnail JPEG of about 160x120 from `image`.
std::vector<uint8_t> thumbnail(const Image& image);
// `jpeg` with an EXIF segment (APP1, right after SOI) that holds `thumbnail` as its embedded
// thumbnail, as a camera writes it (at most some 65000 bytes of it).
std::vector<uint8_t> withExifThumbnail(const std::vector<uint8_t>& jpeg,
                                       const std::vector<uint8_t>& thumbnail);
// A plain grey thumbnail, for pictures that cannot be decoded.
std::vector<uint8_t> greyThumbnail();

}  // namespace zorv::sim::jpeg
