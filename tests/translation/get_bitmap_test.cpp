/*
 * Tests BTranslationUtils::GetBitmap against JPEGs made on the spot, so no picture files are
 * needed. encode() draws the four-quadrant pattern with libjpeg, GetBitmap decodes it from memory
 * or from a BMallocIO, and expectPattern() compares the middle of each quadrant with the colour
 * that went in. The later tests cut, overwrite or patch those same bytes, using findMarker() to
 * reach a header, and check whether a bitmap or null comes back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "interface/BBitmap.h"
#include "support/BMallocIO.h"
#include "translation/BTranslationUtils.h"

namespace {

struct Rgb {
    int r, g, b;
};

// The test picture: four quadrants of flat colour, so that chroma subsampling and the DCT
// only blur the edges between them.
const Rgb kQuadrants[4] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {240, 240, 240}};

// The index is 2 for the lower half plus 1 for the right half. Halves round down, so in a 37 x 23
// picture the right half starts at x = 18 and the lower one at y = 11.
Rgb patternAt(int x, int y, int width, int height) {
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// The weights add up to 1000, so the result stays within 0 to 255 and a grey keeps its value;
// {220, 30, 30} gives 86810 / 1000 = 86.
int grayOf(const Rgb& c) {
    return (c.r * 299 + c.g * 587 + c.b * 114) / 1000;
}

enum class Kind { kRgb, kProgressive, kGray, kCmyk };

// Encodes the pattern with libjpeg.
std::vector<uint8_t> encode(Kind kind, int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // Set before the compressor is created, since creating it can already report an error. The
    // standard handler ends the process on a fatal one.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Given a null buffer, libjpeg allocates one itself and enlarges it as needed; it belongs to
    // the caller, hence the free() at the end.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    switch (kind) {
        case Kind::kGray:
            cinfo.input_components = 1;
            cinfo.in_color_space = JCS_GRAYSCALE;
            break;
        case Kind::kCmyk:
            cinfo.input_components = 4;
            cinfo.in_color_space = JCS_CMYK;
            break;
        default:
            cinfo.input_components = 3;
            cinfo.in_color_space = JCS_RGB;
    }
    // The defaults depend on in_color_space, so that is set first; quality and progression come
    // after, or this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (kind == Kind::kProgressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; x++) {
            const Rgb c = patternAt(x, y, width, height);
            JSAMPLE* p = &row[size_t(x) * cinfo.input_components];
            if (kind == Kind::kGray) {
                p[0] = static_cast<JSAMPLE>(grayOf(c));
            } else if (kind == Kind::kCmyk) {
                // Stored inverted, as Adobe's programs write CMYK. The colours have no
                // black, so the inks are the colour itself; the light grey is black alone.
                const bool grey = c.r == c.g && c.g == c.b;
                // 255 means no ink here. Red is stored as 220, 30, 30, 255 and the light grey as
                // 255, 255, 255, 240, so colour times black over 255 gives back the RGB value in
                // both cases.
                p[0] = static_cast<JSAMPLE>(grey ? 255 : c.r);
                p[1] = static_cast<JSAMPLE>(grey ? 255 : c.g);
                p[2] = static_cast<JSAMPLE>(grey ? 255 : c.b);
                p[3] = static_cast<JSAMPLE>(grey ? c.r : 255);
            } else {
                p[0] = static_cast<JSAMPLE>(c.r);
                p[1] = static_cast<JSAMPLE>(c.g);
                p[2] = static_cast<JSAMPLE>(c.b);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        // This call advances next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied only after jpeg_finish_compress(), which writes out the last bytes and sets the final
    // out and outSize.
    std::vector<uint8_t> jpeg(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return jpeg;
}

// Offset of the first marker FF `code`, or npos.
size_t findMarker(const std::vector<uint8_t>& jpeg, uint8_t code) {
    // A plain byte search, not a walk over segments. Inside the compressed data an FF byte is
    // followed by 00 or a restart marker, so DA and C0 are not matched there.
    for (size_t i = 0; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    return std::string::npos;
}

void expectPixel(const BBitmap& bitmap, int x, int y, Rgb want, int tolerance) {
    // B_RGB32 pixels lie in memory as blue, green, red, alpha. Alpha does not come from the JPEG,
    // so it gets no tolerance.
    const uint8_t* p = static_cast<const uint8_t*>(bitmap.Bits()) +
                       size_t(y) * bitmap.BytesPerRow() + size_t(x) * 4;
    SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
    EXPECT_NEAR(p[0], want.b, tolerance);
    EXPECT_NEAR(p[1], want.g, tolerance);
    EXPECT_NEAR(p[2], want.r, tolerance);
    EXPECT_EQ(p[3], 255);
}

void expectPattern(const BBitmap& bitmap, int width, int height, bool gray) {
    // A failed ASSERT leaves only this helper, which is enough to keep the pixel reads below from
    // running on a missing or short buffer.
    ASSERT_TRUE(bitmap.IsValid());
    EXPECT_EQ(bitmap.ColorSpace(), B_RGB32);
    EXPECT_EQ(bitmap.Bounds(), BRect(0, 0, width - 1, height - 1));
    EXPECT_EQ(bitmap.BytesPerRow(), width * 4);
    ASSERT_EQ(bitmap.BitsLength(), width * height * 4);
    // The middle of each quadrant.
    for (int q = 0; q < 4; q++) {
        // For 160 x 120 and q = 1 this is (120, 30), for q = 3 (120, 90). These points lie far
        // from the blurred edges, so the tolerance of 12 only has to absorb compression and
        // rounding loss.
        const int x = (q % 2) * width / 2 + width / 4;
        const int y = (q / 2) * height / 2 + height / 4;
        Rgb want = kQuadrants[q];
        if (gray) want = {grayOf(want), grayOf(want), grayOf(want)};
        expectPixel(bitmap, x, y, want, 12);
    }
}

TEST(GetBitmapTest, DecodesJpegIntoThirtyTwoBitPixels) {
    struct Case {
        const char* name;
        Kind kind;
        int width, height;
    };
    const Case cases[] = {
        {"thumbnail", Kind::kRgb, 160, 120},
        {"odd size", Kind::kRgb, 37, 23},
        {"progressive", Kind::kProgressive, 160, 120},
        {"grayscale", Kind::kGray, 160, 120},
        {"cmyk", Kind::kCmyk, 64, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = encode(c.kind, c.width, c.height);
        std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(jpeg.data(), jpeg.size()));
        ASSERT_NE(bitmap, nullptr);
        expectPattern(*bitmap, c.width, c.height, c.kind == Kind::kGray);
    }
}

TEST(GetBitmapTest, DecodesAMemoryStreamFromItsFirstByte) {
    const std::vector<uint8_t> jpeg = encode(Kind::kRgb, 160, 120);
    // Built as a thumbnail is: the start-of-image marker and one FF, then the rest.
    BMallocIO stream;
    // These are the first three bytes of the encoded picture too, so continuing at offset 3
    // rebuilds it exactly. Nothing seeks back before the decode: GetBitmap has to start at the
    // first byte by itself.
    stream.Write("\xFF\xD8\xFF", 3);
    stream.Write(jpeg.data() + 3, jpeg.size() - 3);
    std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(&stream));
    ASSERT_NE(bitmap, nullptr);
    expectPattern(*bitmap, 160, 120, false);

    EXPECT_EQ(BTranslationUtils::GetBitmap(static_cast<BMallocIO*>(nullptr)), nullptr);
    BMallocIO empty;
    EXPECT_EQ(BTranslationUtils::GetBitmap(&empty), nullptr);
}

TEST(GetBitmapTest, WhatIsNotAJpegGivesNull) {
    // The fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::vector<uint8_t> garbage(5000);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    const std::vector<uint8_t> jpeg = encode(Kind::kRgb, 160, 120);
    // Everything up to the start of the image data: tables and frame, no pixels.
    const std::vector<uint8_t> headerOnly(jpeg.begin(), jpeg.begin() + findMarker(jpeg, 0xDA));

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"one byte", {0xFF}},
        {"start of image only", {0xFF, 0xD8}},
        {"the thumbnail prefix only", {0xFF, 0xD8, 0xFF}},
        {"start then end of image", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"random bytes", garbage},
        {"a PNG signature", png},
        {"headers without image data", headerOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(BTranslationUtils::GetBitmap(c.second.data(), c.second.size()), nullptr);
    }
    // Each argument is made bad alone: a null pointer with a size, then good data with size 0.
    EXPECT_EQ(BTranslationUtils::GetBitmap(nullptr, 10), nullptr);
    EXPECT_EQ(BTranslationUtils::GetBitmap(jpeg.data(), 0), nullptr);
}

// A stream cut inside the image data still decodes: the rows that came are there, the rest
// is what the decoder fills in (flat grey).
TEST(GetBitmapTest, ATruncatedJpegGivesWhatItHas) {
    const std::vector<uint8_t> jpeg = encode(Kind::kRgb, 160, 120);
    const size_t scan = findMarker(jpeg, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    // The scan header of a three-component picture takes 14 bytes with its marker, so the shortest
    // cut keeps 6 bytes of image data. Every cut must still give the full 160 x 120 bounds.
    for (size_t length = scan + 20; length < jpeg.size(); length += 97) {
        SCOPED_TRACE(length);
        std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(jpeg.data(), length));
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Bounds(), BRect(0, 0, 159, 119));
    }
    // Most of the stream: the top half is already right.
    const size_t most = jpeg.size() * 3 / 4;
    std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(jpeg.data(), most));
    ASSERT_NE(bitmap, nullptr);
    // Baseline data runs from top to bottom, so the missing quarter costs the lower rows; only the
    // two upper quadrants are checked.
    expectPixel(*bitmap, 40, 30, kQuadrants[0], 12);
    expectPixel(*bitmap, 120, 30, kQuadrants[1], 12);
}

// Overwrites every third byte with each of four values in turn. A progressive file has several
// scans, so the damage also reaches headers and tables between them. Either result is accepted,
// null or a bitmap, but a bitmap must be consistent; a crash would end the test program itself.
TEST(GetBitmapTest, DamagedBytesNeverCrashTheDecoder) {
    const std::vector<uint8_t> jpeg = encode(Kind::kProgressive, 48, 32);
    const uint8_t values[] = {0x00, 0xFF, 0x7F, 0xD9};
    for (size_t at = 0; at < jpeg.size(); at += 3) {
        for (uint8_t value : values) {
            std::vector<uint8_t> damaged = jpeg;
            damaged[at] = value;
            std::unique_ptr<BBitmap> bitmap(
                BTranslationUtils::GetBitmap(damaged.data(), damaged.size()));
            if (bitmap) {
                EXPECT_TRUE(bitmap->IsValid());
                // IntegerHeight() is the last row's distance from the first, one less than the
                // number of rows: 31 for 32 rows.
                EXPECT_EQ(bitmap->BitsLength(),
                          bitmap->BytesPerRow() * (bitmap->Bounds().IntegerHeight() + 1));
            }
        }
    }
}

TEST(GetBitmapTest, ImpossibleSizesAreRefused) {
    const std::vector<uint8_t> jpeg = encode(Kind::kRgb, 16, 16);
    // C0 starts the frame header of a baseline file, which Kind::kRgb gives; a progressive one
    // uses another marker.
    const size_t frame = findMarker(jpeg, 0xC0);
    ASSERT_NE(frame, std::string::npos);
    struct Case {
        unsigned width, height;
    };
    // Height and width sit at bytes 5-6 and 7-8 of the frame header, big-endian.
    const Case cases[] = {{20000, 16}, {16, 20000}, {16384, 16384}, {0, 16}, {65535, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<uint8_t> patched = jpeg;
        // High byte first, and the cast keeps the low eight bits: 20000 is 0x4E20, stored as 4E
        // 20. Only the header changes; the image data is still that of 16 x 16.
        patched[frame + 5] = static_cast<uint8_t>(c.height >> 8);
        patched[frame + 6] = static_cast<uint8_t>(c.height);
        patched[frame + 7] = static_cast<uint8_t>(c.width >> 8);
        patched[frame + 8] = static_cast<uint8_t>(c.width);
        EXPECT_EQ(BTranslationUtils::GetBitmap(patched.data(), patched.size()), nullptr);
    }
}

// The bound is inclusive: 2048 passes and 2049 fails, whichever side it is. The accepted case has
// a header claiming far more pixels than the data holds, and like a truncated file it still gives
// a bitmap.
TEST(GetBitmapTest, ACallersTighterSideBoundIsCheckedFromTheHeader) {
    const std::vector<uint8_t> jpeg = encode(Kind::kRgb, 16, 16);
    const size_t frame = findMarker(jpeg, 0xC0);
    ASSERT_NE(frame, std::string::npos);
    struct Case {
        unsigned width, height, maxSide;
        bool decoded;
    };
    // A bound above the kit's own does not widen it.
    const Case cases[] = {{2048, 16, 2048, true},
                          {2049, 16, 2048, false},
                          {16, 2049, 2048, false},
                          {8192, 8192, 2048, false},
                          {20000, 16, 100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " within " << c.maxSide);
        std::vector<uint8_t> patched = jpeg;
        patched[frame + 5] = static_cast<uint8_t>(c.height >> 8);
        patched[frame + 6] = static_cast<uint8_t>(c.height);
        patched[frame + 7] = static_cast<uint8_t>(c.width >> 8);
        patched[frame + 8] = static_cast<uint8_t>(c.width);
        // A new stream for each case, so no bytes or position carry over from the one before.
        BMallocIO stream;
        stream.Write(patched.data(), patched.size());
        std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(&stream, nullptr, c.maxSide));
        EXPECT_EQ(bitmap != nullptr, c.decoded);
    }
}

}  // namespace
