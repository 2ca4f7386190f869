/*
 * Checks how a BBitmap is sized from its bounds and what it reports when it cannot be made. Good
 * bounds must give four bytes a pixel without row padding, all zero. Bad ones must give an error
 * status, no pixels and zero sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "interface/BBitmap.h"

namespace {

TEST(BitmapTest, SizeFollowsTheBoundsAndPixelsStartCleared) {
    struct Case {
        BRect bounds;
        color_space space;
        int width, height;
    };
    // Both edges count as pixels: 10 to 19 is 10 wide and 20 to 24 is 5 high, so that bitmap has
    // 40 bytes a row and 200 in all.
    const Case cases[] = {
        {BRect(0, 0, 159, 119), B_RGB32, 160, 120},
        {BRect(0, 0, 0, 0), B_RGB32, 1, 1},
        {BRect(10, 20, 19, 24), B_RGBA32, 10, 5},
    };
    for (const Case& c : cases) {
        BBitmap bitmap(c.bounds, c.space);
        ASSERT_EQ(bitmap.InitCheck(), B_OK);
        EXPECT_EQ(bitmap.Bounds(), c.bounds);
        EXPECT_EQ(bitmap.ColorSpace(), c.space);
        EXPECT_EQ(bitmap.BytesPerRow(), c.width * 4);
        ASSERT_EQ(bitmap.BitsLength(), c.width * c.height * 4);
        const uint8* bits = static_cast<const uint8*>(bitmap.Bits());
        ASSERT_NE(bits, nullptr);
        for (int i = 0; i < bitmap.BitsLength(); i++) ASSERT_EQ(bits[i], 0) << i;
    }
}

TEST(BitmapTest, AbsurdBoundsOrSpacesLeaveAnEmptyFailedBitmap) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        BRect bounds;
        color_space space;
    };
    // The gigabyte case keeps each side at 32768 or less: 32768 x 8193 x 4 is 1073872896 bytes,
    // just above 1073741824.
    const Case cases[] = {
        {BRect(), B_RGB32},  // right/bottom -1: no pixels
        {BRect(0, 0, -5, 10), B_RGB32},
        {BRect(0, 0, nan, 10), B_RGB32},
        {BRect(0, 0, 10, inf), B_RGB32},
        {BRect(-inf, 0, 10, 10), B_RGB32},
        {BRect(0, 0, 1e9f, 1e9f), B_RGB32},
        {BRect(0, 0, 40000, 0), B_RGB32},     // one side too long
        {BRect(0, 0, 32767, 8192), B_RGB32},  // over a gigabyte
        {BRect(0, 0, 9, 9), B_NO_COLOR_SPACE},
        {BRect(0, 0, 9, 9), static_cast<color_space>(0x1234)},
    };
    for (const Case& c : cases) {
        BBitmap bitmap(c.bounds, c.space);
        // Errors are negative status codes; which one comes back is left open.
        EXPECT_LT(bitmap.InitCheck(), 0);
        EXPECT_FALSE(bitmap.IsValid());
        EXPECT_EQ(bitmap.Bits(), nullptr);
        EXPECT_EQ(bitmap.BitsLength(), 0);
        EXPECT_EQ(bitmap.BytesPerRow(), 0);
    }
}

}  // namespace
