// zorv get --backup as a process against the virtual reader: a second copy of each picture,
// checked, with its own import record; a backup folder that fills up while the import goes
// on; paths that cannot be a backup refused before the reader is asked.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>

#include "sim/virtual_reader.h"
#include "zorv_fixture.h"

namespace zorv::test {
namespace {

// Holds what the program says about its backups against what is on the disk. SetUp() starts a
// virtual reader with four pictures of 300 KiB and keeps their bytes in fPictures; get() runs an
// import from that reader into out() with the test's own arguments added, and returns the exit
// status and the output. wholePictures() then compares the files of a folder with the kept bytes,
// so a message about checked copies is not taken at its word.
class Backup : public ZorvUser {
protected:
    void SetUp() override {
        sim::Options options;
        for (int i = 1; i <= 4; ++i)
            options.store.pictures.push_back(sim::PictureStore::synthetic(
                "DSC0000" + std::to_string(i) + ".JPG", 300 * 1024, static_cast<uint32_t>(i)));
        // Copied before options is moved into the reader on the next line.
        fPictures = options.store.pictures;
        fReader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        // A fatal failure in SetUp() keeps the test's body from running, so no test meets a reader
        // that did not start.
        ASSERT_TRUE(fReader->start(&error)) << error;
    }
    ProcessResult get(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"--port", fReader->devicePath(), "--speed", "115200", "get", "--out", out()});
        return zorv(args);
    }
    std::string out() const { return fHome / "out"; }
    // Every picture file in `folder` is one of the stick's, whole; the number of them.
    int wholePictures(const std::string& folder) {
        int count = 0;
        for (const std::string& name : Entries(folder)) {
            if (name[0] == '.') continue;  // the import record
            const auto picture =
                std::find_if(fPictures.begin(), fPictures.end(),
                             [&](const sim::Picture& p) { return p.name == name; });
            EXPECT_NE(picture, fPictures.end()) << name;
            // EXPECT_NE only records the unknown name; without this the end iterator would be
            // dereferenced below.
            if (picture == fPictures.end()) continue;
            EXPECT_EQ(readText(folder + "/" + name),
                      std::string(picture->data.begin(), picture->data.end()))
                << folder << "/" << name << " is not whole";
            // A file with wrong bytes is counted too, but the comparison above has already failed
            // the test.
            ++count;
        }
        return count;
    }

    std::vector<sim::Picture> fPictures;
    std::unique_ptr<sim::VirtualReader> fReader;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(Backup, EachPictureIsCopiedIntoEachFolderWithItsOwnRecord) {
    // Neither folder exists yet, and the first lies two levels deep, so the program has to make
    // the whole path.
    const std::string first = fHome / "disk1/stick", second = fHome / "disk2";
    ProcessResult r = get({"--backup", first, "--backup", second, "1-3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Backup " + first + ": 3 of 3 pictures copied and checked.")) << r.err;
    EXPECT_TRUE(has(r.err, "Backup " + second + ": 3 of 3 pictures copied and checked.")) << r.err;
    for (const std::string& folder : {out(), first, second}) {
        EXPECT_EQ(wholePictures(folder), 3) << folder;
        ProcessResult verified = zorv({"verify", folder});
        EXPECT_EQ(verified.status, 0) << folder << ": " << verified.err;
    }

    // Pictures imported before get their copy on a later run; nothing is fetched for them.
    const std::string third = fHome / "disk3";
    // No numbers, so all four pictures are chosen: 1 to 3 are in out() from the run above, only 4
    // is new, and the new folder still gets 4 of 4.
    r = get({"--backup", third});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Backup " + third + ": 4 of 4 pictures copied and checked.")) << r.err;
    EXPECT_EQ(wholePictures(third), 4);
}

TEST_F(Backup, AFolderThatFillsUpIsToldOnceAndTheImportGoesOn) {
    const std::string small = fHome / "small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // Room for two of the four pictures.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=700k") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << errno << "): needs root";
    // Runs when the test's locals go, before the fixture's members, so the mount is gone by the
    // time fHome is. MNT_DETACH takes it away even if a file in it is still open.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};

    ProcessResult r = get({"--backup", small});
    // Two pictures take 600 of the 700 KiB, and a third would need 900. The import itself is
    // complete, but the backup is not, hence 3 and not 0.
    EXPECT_EQ(r.status, 3) << "the backup does not hold them all: " << r.err;
    // Pictures 3 and 4 both find no room, so a failure told for each picture would appear twice.
    EXPECT_EQ(occurrences(r.err, "The backup folder " + small + " failed: "), 1u) << r.err;
    EXPECT_TRUE(has(r.err, "No space left on device")) << r.err;
    EXPECT_TRUE(has(r.err, "Saved 4, already there 0,")) << r.err;
    EXPECT_TRUE(has(r.err, "Backup " + small + ": 2 of 4 pictures copied and checked; it failed"))
        << r.err;
    EXPECT_EQ(wholePictures(out()), 4);
    EXPECT_EQ(wholePictures(small), 2) << "nothing partial under a final name";
}

TEST_F(Backup, APathThatCannotBeABackupIsRefusedBeforeTheReaderIsAsked) {
    ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
    writeText(fHome / "a-file", "x");
    const struct {
        std::string path;
        const char* sentence;
    } cases[] = {
        {out(), "is the folder imported into"},
        {out() + "/backup", "is the folder imported into, or inside it"},
        {fHome.path(), "or around it"},
        {fHome / "a-file", "is not a folder"},
        {"", "give a folder"},
    };
    // The rows share one reader and nothing here clears its log, so a request made in one row
    // would also show in the rows after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ProcessResult r = get({"--backup", c.path});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(oneSentence(r.err));
        EXPECT_TRUE(has(r.err, c.sentence)) << r.err;
        EXPECT_TRUE(fReader->log().empty()) << "the reader was asked";
    }
    const std::string twice = fHome / "twice";
    // The same folder spelled in two ways: comparing the bare texts would miss it.
    ProcessResult r = get({"--backup", twice, "--backup", twice + "/."});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "is given twice")) << r.err;
}

}  // namespace
}  // namespace zorv::test
