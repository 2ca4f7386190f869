// A thumbnail as the plugin hands it over, a bitmap of the kits: its fingerprint is that of its
// pixels, and an invalid bitmap has none.
#include <gtest/gtest.h>

#include <algorithm>

#include "importer/output_folder/images.h"
#include "record/fingerprint.h"
#include "record/fixtures.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

using test::fixtures::Image;

TEST(ThumbnailFingerprint, FromBitmaps) {
    const Image picture = test::fixtures::throughJpeg(
        sim::jpeg::fit(test::fixtures::scene(640, 480, 5), 160, 120), 85);
    BBitmap bitmap(BRect(0, 0, picture.width - 1, picture.height - 1), B_RGB32);
    ASSERT_TRUE(bitmap.IsValid());
    const test::fixtures::Bytes pixels = test::fixtures::bgra(picture);
    std::copy(pixels.begin(), pixels.end(), static_cast<uint8_t*>(bitmap.Bits()));
    EXPECT_EQ(thumbnailFingerprint(bitmap), test::fixtures::fingerprintOfImage(picture));
    BBitmap invalid(BRect(0, 0, -1, -1), B_RGB32);
    EXPECT_FALSE(thumbnailFingerprint(invalid));
}

}  // namespace
}  // namespace zorv::test
