// The thumbnail fingerprint: copies of a picture stay within the bounds, other pictures fall
// outside, flat pictures and absurd arguments get none.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "record/fingerprint.h"

namespace zorv::test {

using namespace zorv::record;
namespace {

using fixtures::fingerprintOfImage;
using fixtures::Image;
using fixtures::scene;
using fixtures::throughJpeg;
namespace jpeg = sim::jpeg;

constexpr int kScenes = 40;

// The thumbnail a reader would send of scene `seed`: 160 x 120, JPEG quality 85.
Image readerThumbnail(const Image& picture) {
    return throughJpeg(jpeg::fit(picture, 160, 120), 85);
}

TEST(Fingerprint, CopiesStayCloseOtherPicturesFarApart) {
    std::vector<Fingerprint> prints;
    int worstCopy = 0;
    for (int seed = 1; seed <= kScenes; ++seed) {
        const Image picture = scene(320, 240, static_cast<uint64_t>(seed));
        const std::optional<Fingerprint> reader = fingerprintOfImage(readerThumbnail(picture));
        ASSERT_TRUE(reader) << seed;
        // What a file's EXIF thumbnail may be: another size, another quality, a pixel of crop.
        const Image copies[] = {
            throughJpeg(jpeg::fit(picture, 160, 120), 50),
            throughJpeg(jpeg::fit(picture, 160, 120), 98),
            throughJpeg(jpeg::fit(picture, 80, 60), 75),
            throughJpeg(jpeg::fit(picture, 120, 90), 90),
            throughJpeg(jpeg::fit(fixtures::shifted(picture, 2), 160, 120), 85),
            readerThumbnail(readerThumbnail(picture)),
        };
        for (const Image& copy : copies) {
            const std::optional<Fingerprint> print = fingerprintOfImage(copy);
            ASSERT_TRUE(print);
            const int distance = fingerprintDistance(*reader, *print);
            worstCopy = std::max(worstCopy, distance);
            EXPECT_TRUE(samePicture(*reader, *print, kSameExifDistance))
                << seed << ": " << distance << " copy " << (&copy - copies);
        }
        // The same thumbnail decoded again is the same fingerprint.
        EXPECT_EQ(fingerprintOfImage(readerThumbnail(picture)), reader);
        prints.push_back(*reader);
    }
    int nearestOther = 64 * 255;
    for (size_t i = 0; i < prints.size(); ++i)
        for (size_t j = i + 1; j < prints.size(); ++j)
            nearestOther = std::min(nearestOther, fingerprintDistance(prints[i], prints[j]));
    EXPECT_GT(nearestOther, kSameExifDistance);
    RecordProperty("worst_copy", worstCopy);
    RecordProperty("nearest_other", nearestOther);
    std::printf("copies within %d, other pictures %d or more apart\n", worstCopy, nearestOther);
}

Image flat(int width, int height, uint8_t grey) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(static_cast<size_t>(width) * height * 3, grey);
    return image;
}

TEST(Fingerprint, CellsAreMeansOfWhatTheyCover) {
    // 90 x 80: black left of x = 45, white from there. Cells are 11.25 pixels wide: the
    // fourth column covers 33.75 to 45, all black, the fifth all white.
    Image halves = flat(90, 80, 0);
    for (int y = 0; y < 80; ++y) std::fill_n(halves.rgb.begin() + (y * 90 + 45) * 3, 45 * 3, 255);
    Fingerprint expected;
    for (size_t i = 0; i < 64; ++i) expected[i] = i % 8 < 4 ? 0 : 255;
    EXPECT_EQ(fingerprintOfImage(halves), expected);
    // Shifted by 5 pixels, the fourth column is 5 / 11.25 white: 113.33, rounded.
    for (int y = 0; y < 80; ++y) std::fill_n(halves.rgb.begin() + (y * 90 + 40) * 3, 5 * 3, 255);
    for (size_t i = 3; i < 64; i += 8) expected[i] = 113;
    EXPECT_EQ(fingerprintOfImage(halves), expected);
}

TEST(Fingerprint, FlatPicturesGetNone) {
    EXPECT_FALSE(fingerprintOfImage(flat(160, 120, 0)));
    EXPECT_FALSE(fingerprintOfImage(flat(160, 120, 128)));
    EXPECT_FALSE(fingerprintOfImage(throughJpeg(flat(160, 120, 40), 30)));
    EXPECT_FALSE(fingerprintOfImage(flat(1, 1, 255)));
    // A faint gradient of 24 levels is still flat.
    Image faint = flat(160, 120, 100);
    for (size_t i = 0; i < faint.rgb.size(); ++i)
        faint.rgb[i] = static_cast<uint8_t>(100 + (i / 3 % 160) * 24 / 160);
    EXPECT_FALSE(fingerprintOfImage(faint));
}

TEST(Fingerprint, RowPaddingTinyPicturesAndAbsurdArguments) {
    const Image picture = readerThumbnail(scene(640, 480, 3));
    const fixtures::Bytes pixels = fixtures::bgra(picture);
    const std::optional<Fingerprint> tight = fingerprintOfImage(picture);
    ASSERT_TRUE(tight);
    // Rows 16 bytes longer than their pixels.
    const int stride = picture.width * 4 + 16;
    fixtures::Bytes padded(static_cast<size_t>(stride) * picture.height, 0xEE);
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(pixels.begin() + y * picture.width * 4, picture.width * 4,
                    padded.begin() + y * stride);
    EXPECT_EQ(fingerprintOf(picture.width, picture.height, stride, padded.data()), tight);

    // Fewer pixels than cells: each pixel spreads over several cells.
    const uint8_t twoByOne[] = {255, 255, 255, 255, 0, 0, 0, 255};
    Fingerprint halves;
    for (size_t i = 0; i < 64; ++i) halves[i] = i % 8 < 4 ? 255 : 0;
    EXPECT_EQ(fingerprintOf(2, 1, 8, twoByOne), halves);

    const uint8_t pixel[4] = {};
    EXPECT_FALSE(fingerprintOf(1, 1, 4, nullptr));
    EXPECT_FALSE(fingerprintOf(0, 1, 4, pixel));
    EXPECT_FALSE(fingerprintOf(1, -1, 4, pixel));
    EXPECT_FALSE(fingerprintOf(2, 1, 7, pixel));
    EXPECT_FALSE(fingerprintOf(kMaxFingerprintSide + 1, 1, (kMaxFingerprintSide + 1) * 4, pixel));
}

}  // namespace
}  // namespace zorv::test
