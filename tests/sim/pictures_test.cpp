// The pictures the reader serves: real JPEGs with real thumbnails.
#include <cstdlib>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>

#include "support/scratch_dir.h"
#include "sim/virtual_reader.h"

using zorv::sim::Picture;
using zorv::sim::PictureStore;

namespace {

// Only ok tells of success: decodeInto sets the size and pixels as it goes, so a decode that fails
// midway can leave them filled with ok still false.
struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// mgr must stay the first member: libjpeg hands back a pointer to it alone, and jumpOut casts that
// to the whole Jump.
struct Jump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and with it the test run. A replacement must not
// return either, so this one jumps back into decodeInto, which then returns false.
void jumpOut(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Jump*>(info->err)->jump, 1);
}
void silence(j_common_ptr, int) {}

// A full decode, so that a JPEG cut short or malformed shows.
bool decodeInto(const std::vector<uint8_t>& bytes, Decoded* out) {
    jpeg_decompress_struct info;
    Jump errors;
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jumpOut;
    errors.mgr.emit_message = silence;
    // A fatal error comes back here with a nonzero value. The jump runs no destructors, so add no
    // local below that owns memory; the pixels belong to the caller's Decoded.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Set after the header is read, which picks a default, and before the start, which fixes the
    // format. The buffer counts on three bytes a pixel: 160 by 120 takes 57600.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out->width = static_cast<int>(info.output_width);
    out->height = static_cast<int>(info.output_height);
    out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines moves output_scanline on, so the pointer is worked out anew for each
        // row; at width 160, row 2 starts at byte 960.
        JSAMPROW row = out->rgb.data() + info.output_scanline * out->width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    const bool clean = info.err->num_warnings == 0;
    // libjpeg treats finishing before all rows are read as an error, so this must follow the loop.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return clean;
}

Decoded decode(const std::vector<uint8_t>& bytes) {
    Decoded d;
    if (!bytes.empty()) d.ok = decodeInto(bytes, &d);
    return d;
}

bool startsAsJpeg(const std::vector<uint8_t>& b) {
    return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

TEST(PictureStore, BuiltInPicturesAreRealJpegsOfManySizes) {
    const PictureStore store = PictureStore::builtIn();
    // The reader tests count on five as well: they ask for picture 6 as one that does not exist.
    ASSERT_EQ(store.pictures.size(), 5u);
    size_t smallest = SIZE_MAX, largest = 0;
    bool richInStuffing = false;
    for (size_t i = 0; i < store.pictures.size(); ++i) {
        const Picture& p = store.pictures[i];
        SCOPED_TRACE(p.name);
        char name[32];
        std::snprintf(name, sizeof name, "DSC%05d.JPG", static_cast<int>(i + 1));
        EXPECT_EQ(p.name, name);
        const Decoded picture = decode(p.data);
        EXPECT_TRUE(picture.ok);
        const Decoded thumb = decode(p.thumbnail);
        EXPECT_TRUE(thumb.ok);
        EXPECT_TRUE(startsAsJpeg(p.thumbnail));
        EXPECT_EQ(thumb.width, 160);
        EXPECT_EQ(thumb.height, 120);
        smallest = std::min(smallest, p.data.size());
        largest = std::max(largest, p.data.size());
        size_t counts[3] = {0, 0, 0};
        for (uint8_t b : p.data) {
            counts[0] += b == 0x7D;
            counts[1] += b == 0xC0;
            counts[2] += b == 0xC1;
        }
        // These are the line's escape, start and end bytes. One picture must hold more than 10000
        // of each; counts spread over several pictures do not add up.
        richInStuffing |= counts[0] > 10000 && counts[1] > 10000 && counts[2] > 10000;
    }
    EXPECT_GE(smallest, 20u * 1024);
    EXPECT_LE(smallest, 64u * 1024);
    EXPECT_GE(largest, 2u * 1024 * 1024);
    EXPECT_TRUE(richInStuffing);
}

TEST(PictureStore, ThumbnailShowsThePicture) {
    // The thumbnail is the picture shrunk: their average colours agree.
    const Picture p = PictureStore::builtIn().pictures[1];
    const Decoded picture = decode(p.data);
    const Decoded thumb = decode(p.thumbnail);
    ASSERT_TRUE(picture.ok && thumb.ok);
    for (int c = 0; c < 3; ++c) {
        double a = 0, b = 0;
        // The channels are interleaved, so channel c is every third byte from index c. Dividing by
        // the pixel count, size / 3, makes pictures of different sizes comparable.
        for (size_t i = c; i < picture.rgb.size(); i += 3) a += picture.rgb[i];
        for (size_t i = c; i < thumb.rgb.size(); i += 3) b += thumb.rgb[i];
        EXPECT_NEAR(a / (picture.rgb.size() / 3), b / (thumb.rgb.size() / 3), 6.0) << c;
    }
}

class FolderTest : public ::testing::Test {
protected:
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a test calls fromFolder.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    // A folder of this run's own: parallel runs of the suite must not share it.
    zorv::test::ScratchDir scratch{"zorv-sim-folder"};
    // Built from scratch, so it must be declared after it: members are initialised in order of
    // declaration.
    std::filesystem::path dir = scratch.path();
};

TEST_F(FolderTest, ServesTheJpegsInNameOrder) {
    const auto built = PictureStore::builtIn().pictures;
    write("b.jpg", built[0].data);
    write("A.JPEG", built[1].data);
    write("notes.txt", {1, 2, 3});
    write("d.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00});  // cut short: cannot be decoded
    // A folder with a picture's name must not be taken for a picture.
    std::filesystem::create_directories(dir / "e.jpg");

    std::string error;
    const auto store = PictureStore::fromFolder(dir.string(), &error);
    ASSERT_TRUE(store) << error;
    // The two good JPEGs and the cut one: a file that cannot be decoded is still listed, with a
    // grey thumbnail in place of its own.
    ASSERT_EQ(store->pictures.size(), 3u);
    EXPECT_EQ(store->pictures[0].name, "A.JPEG");
    EXPECT_EQ(store->pictures[1].name, "b.jpg");
    EXPECT_EQ(store->pictures[2].name, "d.jpg");
    EXPECT_EQ(store->pictures[0].data, built[1].data);
    EXPECT_EQ(store->pictures[1].data, built[0].data);

    const Decoded made = decode(store->pictures[1].thumbnail);
    EXPECT_TRUE(made.ok);
    EXPECT_EQ(made.width, 160);
    EXPECT_EQ(made.height, 120);

    const Decoded grey = decode(store->pictures[2].thumbnail);
    ASSERT_TRUE(grey.ok);
    EXPECT_EQ(grey.width, 160);
    // 97 is no multiple of 3, so the samples pass through all the channels: bytes 0, 97 and 194
    // are red, green and blue.
    for (size_t i = 0; i < grey.rgb.size(); i += 97) EXPECT_NEAR(grey.rgb[i], 0x80, 3);
}

TEST_F(FolderTest, SaysWhyAFolderCannotServe) {
    const std::string missing = (dir / "missing").string();
    // Empty of JPEGs only: the readme written next is in it.
    const std::string empty = dir.string();
    write("readme.txt", {1});
    for (const std::string& folder : {missing, empty}) {
        std::string error;
        EXPECT_FALSE(PictureStore::fromFolder(folder, &error));
        EXPECT_NE(error.find(folder), std::string::npos) << error;
    }
}

TEST(PictureStore, PhotosAreRealJpegsNearTheSizeAsked) {
    struct Case {
        size_t size;
        uint32_t seed;
    };
    for (const Case& c : {Case{40 * 1024, 1}, Case{300 * 1024, 7}, Case{1536 * 1024, 20}}) {
        SCOPED_TRACE(c.size);
        const Picture p = PictureStore::photo("DSC00009.JPG", c.size, c.seed);
        EXPECT_EQ(p.name, "DSC00009.JPG");
        EXPECT_TRUE(decode(p.data).ok);
        // For 40 KB, 40960 bytes, the limits are 34816 and 47104.
        EXPECT_GE(p.data.size(), c.size * 85 / 100);
        EXPECT_LE(p.data.size(), c.size * 115 / 100);
        const Decoded thumb = decode(p.thumbnail);
        EXPECT_TRUE(thumb.ok);
        EXPECT_EQ(thumb.width, 160);
    }
}

TEST(PictureStore, SyntheticPicturesRepeat) {
    for (size_t size : {size_t{0}, size_t{13}, size_t{1 << 20}}) {
        const Picture a = PictureStore::synthetic("BIG.JPG", size, 5);
        const Picture b = PictureStore::synthetic("BIG.JPG", size, 5);
        const Picture c = PictureStore::synthetic("BIG.JPG", size, 6);
        EXPECT_EQ(a.data.size(), size);
        EXPECT_EQ(a.data, b.data);
        // At size 0 both pictures are empty, so different seeds cannot show.
        if (size > 0) {
            EXPECT_NE(a.data, c.data);
        }
        EXPECT_EQ(a.name, "BIG.JPG");
        EXPECT_TRUE(decode(a.thumbnail).ok);
    }
}

}  // namespace
