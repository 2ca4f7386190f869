// The contact sheet is drawn a cell at a time and its PNG written a band of cells at a time:
// every cell reaches the file with its own thumbnail, in a full band, a band left part-empty
// and one band alone, and a sheet that cannot be written says why and leaves nothing.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "importer/output_folder/images.h"
#include "support/scratch_dir.h"

namespace zorv::importer {
namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// A 160x120 thumbnail of one colour, told apart by `k`.
std::unique_ptr<BBitmap> solid(int k) {
    auto bitmap = std::make_unique<BBitmap>(BRect(0, 0, 159, 119), B_RGB32);
    auto* bits = static_cast<uint8_t*>(bitmap->Bits());
    for (int i = 0; i < 160 * 120; ++i) {
        bits[4 * i + 0] = static_cast<uint8_t>(200 - 9 * k);  // B, G, R, unused
        bits[4 * i + 1] = static_cast<uint8_t>(17 * k % 256);
        bits[4 * i + 2] = static_cast<uint8_t>(40 + 11 * k);
        bits[4 * i + 3] = 255;
    }
    return bitmap;
}
Rgb colourOf(int k) {
    return {40 + 11 * k, 17 * k % 256, 200 - 9 * k};
}

struct Decoded {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(unsigned x, unsigned y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};
bool decode(const std::string& path, Decoded* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out->width = image.width;
    out->height = image.height;
    out->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

// The middle of cell `i`'s thumbnail: five cells a row, 176 px apart across and 160 down,
// the first thumbnail's corner at (16, 44).
unsigned middleX(int i) {
    return 16 + (i % 5) * 176 + 80;
}
unsigned middleY(int i) {
    return 44 + (i / 5) * 160 + 60;
}

TEST(ContactSheet, EveryCellReachesTheFileInEachBand) {
    test::ScratchDir scratch("zorv-sheet");
    for (int count : {1, 5, 7, 10, 13}) {
        SCOPED_TRACE(count);
        std::vector<std::unique_ptr<BBitmap>> bitmaps;
        std::vector<SheetItem> items;
        for (int k = 0; k < count; ++k) {
            bitmaps.push_back(solid(k));
            items.push_back(SheetItem{k + 1, "P" + std::to_string(k + 1), bitmaps.back().get()});
        }
        const std::string path = scratch.path() + "/sheet-" + std::to_string(count) + ".png";
        std::string error;
        ASSERT_TRUE(writeContactSheet(items, path, &error)) << error;
        Decoded sheet;
        ASSERT_TRUE(decode(path, &sheet));
        const int rows = (count + 4) / 5;
        EXPECT_EQ(sheet.height, 44u + rows * 160u + 16u);
        ASSERT_EQ(sheet.width, 16u + std::min(count, 5) * 176u);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(sheet.at(middleX(i), middleY(i)), colourOf(i)) << "cell " << i + 1;
        // Where a cell would follow in a part-empty band (the grid five cells wide): the
        // background.
        if (count > 5 && count % 5 != 0) {
            const Rgb empty = sheet.at(middleX(count), middleY(count));
            for (int i = 0; i < count; ++i) EXPECT_FALSE(empty == colourOf(i));
        }
    }
}

TEST(ContactSheet, UnwritableSaysWhyAndLeavesNothing) {
    test::ScratchDir scratch("zorv-sheet");
    auto bitmap = solid(1);
    const std::string folder = scratch.path() + "/gone";
    std::string error;
    EXPECT_FALSE(
        writeContactSheet({SheetItem{1, "A", bitmap.get()}}, folder + "/sheet.png", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

}  // namespace
}  // namespace zorv::importer
