// zorv as a process against a virtual reader on a pseudo-terminal: check, list, thumbnails
// and imports, with hostile names, a reader that goes away and folders that cannot be used.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "reader_fixture.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ZorvWithReader, CheckSaysTheReaderAnsweredAndPrintsEveryDiagnosticInOrder) {
    startReader({picture("A.JPG", 100, 1)});
    ProcessResult r = onReader({"-v", "check"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("answered"), std::string::npos) << r.out;
    // Told after the close: the reader takes the speed in a session only.
    EXPECT_EQ(r.out.find("The reader answered on "), 0u) << r.out;
    EXPECT_NE(r.out.find("; it takes 115200 bps in a session and is back at 9600 bps now.\n"),
              std::string::npos)
        << r.out;
    std::vector<std::string> err = lines(r.err);
    // Gives the index of the first line that equals the text as a whole, or -1. Checking the first
    // index against 0 is enough: the comparisons below rise from it, so a later line that is
    // absent, at -1, fails them.
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < err.size(); ++i)
            if (err[i] == text) return static_cast<long>(i);
        return -1L;
    };
    // Marked as the plugin's own words.
    long made = at("plugin: MSAC_SR1 instantiated");
    long greeted = at("plugin: Attempting to contact reader 0");
    long ready = at("plugin: Leaving openCamera - no errors");
    long closed = at("plugin: closeCamera complete");
    ASSERT_GE(made, 0) << r.err;
    EXPECT_LT(made, greeted);
    EXPECT_LT(greeted, ready);
    EXPECT_LT(ready, closed) << "the last diagnostic reaches stderr before zorv exits";
    EXPECT_FALSE(exists(settingsFile())) << "the one-off port is not saved";
}

// The listing shows names as the reader gives them, so "../evil" is not cleaned as it is for a
// saved file. The newline is written as \x0a because a raw one would break the rule of one line
// for each picture.
TEST_F(ZorvWithReader, ListGivesNumberTabName) {
    startReader(
        {picture("DSC00001.JPG", 100, 1), picture("../evil", 50, 2), picture("two\nlines", 10, 3)});
    ProcessResult r = onReader({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\tDSC00001.JPG\n2\t../evil\n3\ttwo\\x0alines\n");
}

// One folder is taken through three runs, each building on what the last one left: a first import,
// a repeat that skips, and a forced import of one picture.
TEST_F(ZorvWithReader, GetImportsIdenticalFilesThenSkipsThemUnlessForced) {
    startReader({picture("DSC00001.JPG", 5000, 1), picture("../evil", 3000, 2),
                 picture(".hidden", 700, 3), picture("DSC00001.JPG", 1500, 4)});
    // In the order of the pictures, since the loop below pairs each name with the picture at the
    // same index. The fourth picture repeats the first one's name and gets the number 2.
    const std::vector<std::string> names = {"DSC00001.JPG", "evil", "hidden", "DSC00001-2.JPG"};

    ProcessResult first = onReader({"get", "--out", out()});
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> saved = lines(first.out);
    ASSERT_EQ(saved.size(), 4u) << first.out;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(saved[i], out() + "/" + names[i]);
        EXPECT_EQ(readText(saved[i]), bytesOf(fPictures[i])) << names[i];
    }
    std::vector<std::string> expected = names;
    expected.push_back(".zorv-imported");  // the import record
    // The vectors are compared position by position, so the expected names have to be in sorted
    // order as well.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(out()), expected) << "nothing else, no staging folder left";
    EXPECT_FALSE(exists(fHome / "evil")) << "a name with .. stays inside the folder";

    // A repeat run is incremental: every file is there, so each is skipped.
    ProcessResult again = onReader({"get", "--out", out()});
    EXPECT_EQ(again.status, 0) << again.err;
    // Standard output carries only the paths of files saved in this run; skipped pictures are told
    // on standard error.
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("skipped picture 4: " + out() + "/DSC00001-2.JPG already exists"),
              std::string::npos)
        << again.err;

    // --force replaces, here only picture 2.
    writeText(out() + "/evil", "changed by the user");
    // Changed as well but not asked for: it shows that --force reaches only the pictures named on
    // the command line.
    writeText(out() + "/hidden", "kept");
    ProcessResult forced = onReader({"get", "--out", out(), "--force", "2"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, out() + "/evil\n");
    EXPECT_EQ(readText(out() + "/evil"), bytesOf(fPictures[1]));
    EXPECT_EQ(readText(out() + "/hidden"), "kept");
}

// The listing has two pictures, so 3 is the first number past its end. Zero gets a message of its
// own, while the others are told the range. The status is 2 for these, against 1 for a run that
// fails.
TEST_F(ZorvWithReader, PictureNumbersOutsideTheListingAreUsageErrors) {
    startReader({picture("A.JPG", 100, 1), picture("B.JPG", 100, 2)});
    const std::pair<const char*, const char*> cases[] = {
        {"0", "pictures count from 1"}, {"9999", "1 to 2"}, {"3", "1 to 2"}};
    for (const auto& [number, told] : cases) {
        ProcessResult r = onReader({"get", "--out", out(), number});
        EXPECT_EQ(r.status, 2) << number << r.err;
        EXPECT_TRUE(oneSentence(r.err)) << number;
        EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out())) << "nothing is written, the new folder goes again";
    }
}

TEST_F(ZorvWithReader, AnOutputFolderThatCannotBeWrittenStopsBeforeAnything) {
    startReader({picture("A.JPG", 100, 1)});
    writeText(fHome / "file", "a regular file");
    // Two ways to fail: the path is itself a regular file, or it would need a folder beneath one.
    for (const std::string& folder : {fHome / "file", fHome / "file/sub"}) {
        for (const char* command : {"get", "thumbs"}) {
            ProcessResult r = onReader({command, "--out", folder});
            EXPECT_EQ(r.status, 1) << command << " " << folder << r.err;
            EXPECT_TRUE(oneSentence(r.err));
            EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(readText(fHome / "file"), "a regular file");
    // The count of zero pins the order: the folder is tried before anything is sent to the reader.
    EXPECT_EQ(fReader->stats().commands, 0u) << "the reader was not even asked";
}

TEST_F(ZorvWithReader, AReaderGoneMidDownloadLeavesNoFileAtTheFinalName) {
    // Replies: 8 to the importer's own greeting (the greeting and the empty exchanges that
    // bring the sequence back), 3 to open, 3 to count, 1 name; then SelectImage,
    // InitImageStore and SelectDownload; the line goes two blocks later.
    startReader({picture("BIG.JPG", 20000, 7)}, {{sim::Fault::HangUp, 8 + 13}});
    ProcessResult r = onReader({"get", "--out", out()});
    EXPECT_EQ(r.status, 1) << r.err;
    // The error, then what became of the pictures.
    std::vector<std::string> err = lines(r.err);
    // An exact count, so a further message on this path, however useful, breaks the test.
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_TRUE(oneSentence(err[0]));
    EXPECT_NE(err[0].find("stopped answering"), std::string::npos) << r.err;
    EXPECT_NE(err[0].find(fReader->devicePath()), std::string::npos) << r.err;
    // Only the start of the line is compared; what follows the semicolon is left open.
    EXPECT_EQ(err[1].rfind(
                  "Saved 0, already there 0, saved under a new name 0, failed 1, not tried 0; ", 0),
              0u)
        << err[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Entries(out()), std::vector<std::string>{}) << "no file, no staging folder";
}

// Reads just the PNG's header for its size, so the pixels are not checked. When the file cannot be
// opened or is no PNG, the result is false and both sizes stay as they were.
bool pngSize(const std::string& path, unsigned* width, unsigned* height) {
    png_image image;
    // libpng requires the struct to be zeroed and its version set before the read begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    *width = image.width;
    *height = image.height;
    // Needed because the read is never finished, which would otherwise release what libpng holds
    // for it.
    png_image_free(&image);
    return true;
}

TEST_F(ZorvWithReader, ThumbsWritesAPngPerThumbnailAndAContactSheet) {
    sim::Picture broken = picture("BROKEN.JPG", 100, 3);
    // Bytes that do not decode, put in the middle picture so that the run has to carry on past the
    // failure to reach the third.
    broken.thumbnail = {0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34};
    startReader({picture("A.JPG", 100, 1), broken, picture("C.JPG", 100, 2)});
    ProcessResult r = onReader({"thumbs", "--out", out()});
    // One bad thumbnail makes the status 1, yet the other two and the contact sheet are still
    // written and printed.
    EXPECT_EQ(r.status, 1) << "one thumbnail did not decode";
    EXPECT_TRUE(oneSentence(r.err));
    EXPECT_NE(r.err.find("picture 2 (BROKEN.JPG)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out,
              out() + "/A-thumb.png\n" + out() + "/C-thumb.png\n" + out() + "/contact-sheet.png\n");
    unsigned width = 0, height = 0;
    for (const char* leaf : {"A-thumb.png", "C-thumb.png"}) {
        ASSERT_TRUE(pngSize(out() + "/" + leaf, &width, &height)) << leaf;
        EXPECT_GT(width, 0u);
        EXPECT_GT(height, 0u);
    }
    ASSERT_TRUE(pngSize(out() + "/contact-sheet.png", &width, &height));
    // Only two thumbnails decoded, so a width above 480 means that the broken one keeps its place
    // in the sheet.
    EXPECT_GT(width, 3 * 160u) << "three thumbnails side by side";
    // Unlike an import, this leaves no .zorv-imported record in the folder.
    EXPECT_EQ(Entries(out()),
              (std::vector<std::string>{"A-thumb.png", "C-thumb.png", "contact-sheet.png"}));

    // Some pictures: their own sheet, and the thumbnail already there is kept.
    ProcessResult one = onReader({"thumbs", "--out", out(), "3"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, out() + "/contact-sheet-3.png\n");
    EXPECT_NE(one.err.find(out() + "/C-thumb.png already exists (--force replaces it)"),
              std::string::npos)
        << one.err;
}

// The reader here is a zorv process of its own, so the fixture's reader is not started and the
// port is passed by hand.
TEST_F(ZorvWithReader, SimServesUntilInterrupted) {
    ProcessOptions options;
    options.env = {{"HOME", fHome.path()}, {"XDG_CONFIG_HOME", config()}};
    Process sim({zorvPath(), "sim", "--link", fHome / "reader", "--block-size", "512"}, options);
    // The first line printed is the link's path. Waiting for it keeps the listing below from
    // starting before the simulator has announced its port.
    std::optional<std::string> path = sim.firstLine(30s);
    ASSERT_TRUE(path) << sim.err();
    EXPECT_EQ(*path, fHome / "reader");
    ProcessResult list = zorv({"--port", *path, "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_FALSE(list.out.empty());
    // An interrupt is the normal way to end the simulator, so it must exit with status 0 rather
    // than die of the signal.
    EXPECT_TRUE(sim.stop(SIGINT, 30s).exited(0)) << sim.err();
}

}  // namespace
}  // namespace zorv::test
