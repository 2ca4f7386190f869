// EXIF reading on JPEG files made here: with and without EXIF data, with and without a
// thumbnail in it, and with dates good and bad.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "record/exif.h"
#include "record/fingerprint.h"

namespace zorv::test {

using namespace zorv::record;
namespace {

using fixtures::Bytes;
using fixtures::exifBlock;
using fixtures::Image;
using fixtures::jpegWithExif;
using fixtures::scene;
namespace jpeg = sim::jpeg;

// The range copy keeps NUL bytes inside the JPEG, which building from a C string would cut off at
// the first one.
std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(Exif, ThumbnailFingerprintMatchesTheReadersThumbnail) {
    const Image picture = scene(640, 480, 21);
    // The thumbnail bytes are kept apart from the file, so that the test can ask for exactly these
    // bytes back and reuse them below in files laid out differently.
    const Bytes exifThumbnail = jpeg::encode(jpeg::fit(picture, 160, 120), 70);
    const Bytes file = jpegWithExif(picture, exifBlock(exifThumbnail, "2024:02:29 13:45:07"));
    EXPECT_EQ(record::exifThumbnail(file.data(), file.size()), exifThumbnail);

    // The reader's copy is compressed at quality 85, the one in the file at 70. The two need not
    // be equal, only within kSameExifDistance of each other.
    const std::optional<Fingerprint> reader =
        fixtures::fingerprintOfImage(fixtures::throughJpeg(jpeg::fit(picture, 160, 120), 85));
    const std::optional<Fingerprint> exif = exifThumbnailFingerprint(file.data(), file.size());
    ASSERT_TRUE(reader && exif);
    EXPECT_TRUE(samePicture(*reader, *exif, kSameExifDistance));
    // Another seed gives another picture, which has to fall outside the same bound; a bound that
    // let everything through would pass the check above.
    const std::optional<Fingerprint> other = fixtures::fingerprintOfImage(
        fixtures::throughJpeg(jpeg::fit(scene(640, 480, 22), 160, 120), 85));
    EXPECT_FALSE(samePicture(*other, *exif, kSameExifDistance));

    // From a file, and from bare EXIF data.
    fixtures::ScratchDir folder;
    fixtures::writeText(folder / "DSC00001.JPG", text(file));
    EXPECT_EQ(exifThumbnailFingerprint(folder / "DSC00001.JPG"), exif);
    // Without a date and without a JPEG around it, the block still holds the same thumbnail bytes,
    // so the fingerprint has to be equal and not just close.
    const Bytes bare = exifBlock(exifThumbnail, nullptr);
    EXPECT_EQ(exifThumbnailFingerprint(bare.data(), bare.size()), exif);
    // An edited file may put the EXIF data after a JFIF segment.
    const Bytes jfifFirst = jpeg::encode(picture, 85, {{0xE1, bare}});
    EXPECT_EQ(exifThumbnailFingerprint(jfifFirst.data(), jfifFirst.size()), exif);
}

TEST(Exif, NoThumbnailNoFingerprint) {
    const Image picture = scene(320, 240, 23);
    // This one is a sound JPEG, but all its pixels are grey 90, so there is no light and shade to
    // tell pictures apart by.
    const Bytes flatThumbnail =
        jpeg::encode(jpeg::fit(Image{8, 8, Bytes(8 * 8 * 3, 90)}, 8, 8), 80);
    Bytes hugeThumbnail = jpeg::encode(jpeg::fit(picture, 16, 16), 80);
    // Its frame header claims 4096 x 16 (SOF0: FF C0, length, precision, height, width).
    for (size_t i = 0; i + 8 < hugeThumbnail.size(); ++i)
        if (hugeThumbnail[i] == 0xFF && hugeThumbnail[i + 1] == 0xC0) {
            // From the marker at i, the width is at i + 7 and i + 8, high byte first: 0x10 0x00 is
            // 4096. The loop's bound keeps both writes inside the file, and only the first frame
            // header found is changed.
            hugeThumbnail[i + 7] = 0x10;
            hugeThumbnail[i + 8] = 0x00;
            break;
        }
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"no EXIF data", jpegWithExif(picture, {})},
        {"EXIF data without thumbnail",
         jpegWithExif(picture, exifBlock({}, "2020:01:01 00:00:00"))},
        {"a thumbnail that is no JPEG",
         jpegWithExif(picture, exifBlock(Bytes(500, 0x55), nullptr))},
        {"a flat thumbnail", jpegWithExif(picture, exifBlock(flatThumbnail, nullptr))},
        {"a thumbnail over 2048 pixels wide",
         jpegWithExif(picture, exifBlock(hugeThumbnail, nullptr))},
        {"no JPEG at all", Bytes{'n', 'o', 'p', 'e'}},
        {"nothing", Bytes{}},
    };
    // The row's text is printed on failure, as the line number is the same for all of them.
    for (const auto& c : cases)
        EXPECT_FALSE(exifThumbnailFingerprint(c.file.data(), c.file.size())) << c.what;
    EXPECT_FALSE(exifThumbnailFingerprint(std::string("/nonexistent/DSC00001.JPG")));
}

TEST(Exif, DateTimeOriginal) {
    const Image picture = scene(64, 48, 24);
    // All rows are 19 characters long, so none can be refused for its length. 29 February is good
    // in 2024, a leap year, and bad in 2023; the last row has a one-digit month and makes up for
    // it with a space at the end.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"2024:02:29 13:45:07", true},  {"1999:12:31 23:59:59", true},
        {"0000:00:00 00:00:00", false}, {"    :  :     :  :  ", false},
        {"2023:02:29 12:00:00", false}, {"2024:13:01 12:00:00", false},
        {"2024:04:31 12:00:00", false}, {"2024:01:01 24:00:00", false},
        {"2024-01-01 12:00:00", false}, {"2024:01:01T12:00:00", false},
        {"2024:1:01 12:00:00 ", false},
    };
    // These files carry a date and no thumbnail, so reading the date must not depend on finding a
    // thumbnail.
    for (const auto& c : cases) {
        const Bytes file = jpegWithExif(picture, exifBlock({}, c.text));
        const std::optional<std::tm> when = exifDateTimeOriginal(file.data(), file.size());
        EXPECT_EQ(when.has_value(), c.valid) << c.text;
    }
    const Bytes file = jpegWithExif(picture, exifBlock({}, "2024:02:29 13:45:07"));
    fixtures::ScratchDir folder;
    fixtures::writeText(folder / "a.jpg", text(file));
    const std::optional<std::tm> when = exifDateTimeOriginal(folder / "a.jpg");
    ASSERT_TRUE(when);
    // std::tm counts years from 1900 and months from 0: 2024 is 124 and February is 1.
    EXPECT_EQ(when->tm_year, 124);
    EXPECT_EQ(when->tm_mon, 1);
    EXPECT_EQ(when->tm_mday, 29);
    EXPECT_EQ(when->tm_hour, 13);
    EXPECT_EQ(when->tm_min, 45);
    EXPECT_EQ(when->tm_sec, 7);
    EXPECT_EQ(when->tm_wday, 4);  // a Thursday
    // Days of the year count from 0: 31 in January and 28 before the 29th make 59.
    EXPECT_EQ(when->tm_yday, 59);
    // A negative tm_isdst says that it is unknown whether summer time was in force, which the text
    // of the date does not tell.
    EXPECT_EQ(when->tm_isdst, -1);

    // No date is made up where the camera wrote none.
    const Bytes undated = jpegWithExif(picture, exifBlock(jpeg::encode(picture, 80), nullptr));
    // Here the EXIF data is present and holds a thumbnail, but no date; the plain file below has
    // no EXIF data at all.
    EXPECT_FALSE(exifDateTimeOriginal(undated.data(), undated.size()));
    const Bytes plain = jpegWithExif(picture, {});
    EXPECT_FALSE(exifDateTimeOriginal(plain.data(), plain.size()));
}

}  // namespace
}  // namespace zorv::test
