/*
 * Builds the record tests' input in memory, from a seed or a few numbers, so that no sample
 * photographs are needed. A picture starts in scene() as packed RGB, may be cropped or sent
 * through the JPEG codec, and is turned into four-byte pixels before it is fingerprinted. For
 * whole files, libexif writes the EXIF data and jpegWithExif() splices it into an encoded picture.
 * The functions share no state, but some check their own work with EXPECT, so they belong inside a
 * running test.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include <libexif/exif-data.h>

#include "record/fingerprint.h"

namespace zorv::test::fixtures {

using namespace zorv::record;
Image scene(int width, int height, uint64_t seed) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    // The order of the draws is part of the result: one more or one fewer changes the scenes of
    // all seeds. The shapes are drawn before the noise, so a seed gives the same layout at other
    // sizes.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> level(0, 255);
    // A background shading from one colour to another in some direction, then discs.
    const double angle = unit(random) * 6.283185307179586;
    const double dirX = std::cos(angle), dirY = std::sin(angle);
    int from[3], to[3];
    for (int k = 0; k < 3; ++k) {
        from[k] = level(random);
        to[k] = level(random);
    }
    // Enough light and shade to get a fingerprint, as most photographs have.
    from[1] = from[1] / 4;
    // Green starts at 63 at most and ends at 192 at least, so the two ends of the shading differ
    // by 129 levels or more.
    to[1] = 255 - to[1] / 4;
    struct Disc {
        double x, y, r;
        int c[3];
    };
    std::vector<Disc> discs(3 + random() % 6);
    for (Disc& d : discs) {
        d.x = unit(random);
        d.y = unit(random);
        // The radius is a share of the picture's width, from 0.05 to 0.35.
        d.r = 0.05 + unit(random) * 0.3;
        for (int& c : d.c) c = level(random);
    }
    uint8_t* p = image.rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            // The centre has t = 0.5. In a slanting direction the corners can pass 0 or 1, hence
            // the clamp.
            const double t = std::clamp(0.5 + ((u - 0.5) * dirX + (v - 0.5) * dirY), 0.0, 1.0);
            int c[3];
            for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(from[k] + (to[k] - from[k]) * t);
            for (const Disc& d : discs) {
                // Scaling by height / width measures dy in picture widths like dx, which keeps the
                // discs round: at 320 x 240 the factor is 0.75. Where discs overlap, the later one
                // wins.
                const double dx = u - d.x, dy = (v - d.y) * height / width;
                if (dx * dx + dy * dy < d.r * d.r)
                    for (int k = 0; k < 3; ++k) c[k] = d.c[k];
            }
            for (int k = 0; k < 3; ++k) {
                // The noise runs from -8 to 8 and is clamped before the cast, as 255 + 3 would
                // otherwise wrap to 2.
                const int noise = static_cast<int>(random() % 17) - 8;
                p[k] = static_cast<uint8_t>(std::clamp(c[k] + noise, 0, 255));
            }
        }
    }
    return image;
}

Image shifted(const Image& image, int shift) {
    Image out;
    // The margin comes off all four sides: 320 x 240 with a shift of 2 becomes 316 x 236. Both
    // sides must be longer than twice the shift.
    out.width = image.width - 2 * shift;
    out.height = image.height - 2 * shift;
    for (int y = shift; y < image.height - shift; ++y) {
        const auto row = image.rgb.begin() + (static_cast<ptrdiff_t>(y) * image.width + shift) * 3;
        out.rgb.insert(out.rgb.end(), row, row + out.width * 3);
    }
    return out;
}

Fingerprint print(int start, int step) {
    Fingerprint print;
    for (size_t i = 0; i < print.size(); ++i)
        print[i] = static_cast<uint8_t>(start + step * static_cast<int>(i));
    return print;
}

Fingerprint nudged(Fingerprint print, int total) {
    // After the last cell it starts again at the first. A cell at 255 goes down to 254, so that it
    // changes by one level instead of wrapping to 0; in a second round it would return to 255.
    for (size_t i = 0; total > 0; i = (i + 1) % print.size(), --total)
        print[i] = static_cast<uint8_t>(print[i] < 255 ? print[i] + 1 : 254);
    return print;
}

Bytes bgra(const Image& image) {
    Bytes out;
    out.reserve(image.rgb.size() / 3 * 4);
    for (size_t i = 0; i < image.rgb.size(); i += 3) {
        out.push_back(image.rgb[i + 2]);
        out.push_back(image.rgb[i + 1]);
        out.push_back(image.rgb[i]);
        out.push_back(255);
    }
    return out;
}

std::optional<Fingerprint> fingerprintOfImage(const Image& image) {
    const Bytes pixels = bgra(image);
    return fingerprintOf(image.width, image.height, image.width * 4, pixels.data());
}

Image throughJpeg(const Image& image, int quality) {
    const std::optional<Image> decoded =
        sim::jpeg::decodeScaled(sim::jpeg::encode(image, quality), image.width, image.height);
    // A failed decode fails the test but does not end it, so an empty picture is returned instead
    // of reading an empty optional.
    EXPECT_TRUE(decoded.has_value());
    return decoded ? *decoded : Image{};
}

Bytes exifBlock(const Bytes& thumbnail, const char* dateTimeOriginal) {
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    if (dateTimeOriginal != nullptr) {
        ExifEntry* entry = exif_entry_new();
        // The entry is added before it is initialized because libexif takes the byte order from
        // the data it belongs to. The content holds its own reference, so ours is dropped below.
        exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], entry);
        exif_entry_initialize(entry, EXIF_TAG_DATE_TIME_ORIGINAL);
        EXPECT_EQ(entry->size, 20u);
        std::memcpy(entry->data, dateTimeOriginal,
                    std::min<size_t>(20, strlen(dateTimeOriginal) + 1));
        exif_entry_unref(entry);
    }
    if (!thumbnail.empty()) {
        // The copy comes from malloc because the EXIF data owns it from here on and frees it in
        // exif_data_unref().
        exif->data = static_cast<unsigned char*>(malloc(thumbnail.size()));
        std::memcpy(exif->data, thumbnail.data(), thumbnail.size());
        exif->size = static_cast<unsigned int>(thumbnail.size());
    }
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &saved, &size);
    Bytes block(saved, saved + size);
    free(saved);
    exif_data_unref(exif);
    EXPECT_GT(block.size(), 6u);
    return block;
}

Bytes jpegWithExif(const Image& picture, const Bytes& exif) {
    const Bytes plain = sim::jpeg::encode(picture, 85);
    if (exif.empty()) return plain;
    Bytes out(plain.begin(), plain.begin() + 2);  // SOI
    // The segment length counts its own two bytes and is stored high byte first: 1000 bytes of
    // EXIF data give 1002, or 03 EA. Being 16 bits, it leaves room for 65533 bytes.
    const size_t length = exif.size() + 2;
    EXPECT_LE(length, 0xFFFFu);
    out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), plain.begin() + 2, plain.end());
    return out;
}

}  // namespace zorv::test::fixtures
