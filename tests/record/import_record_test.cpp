// The record on disk: loading, what an import does with a damaged record, saving, and the
// entries' bookkeeping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixtures.h"
#include "record/bounded_read.h"
#include "record/import_record.h"
#include "record/record_text.h"
#include "record/sha256.h"

namespace zorv::test {

using namespace zorv::record;
namespace {

using fixtures::ScratchDir;

// Size and digest are taken from the file name, not from a file, so entries need nothing on disk
// and a test can work out the digest of any entry from its name.
RecordEntry Entry(const std::string& reader, const std::string& file,
                  std::optional<Fingerprint> thumbnail = std::nullopt) {
    RecordEntry entry;
    entry.readerName = reader;
    entry.fileName = file;
    entry.size = file.size();
    entry.sha256 = sha256Of(file.data(), file.size());
    entry.thumbnail = thumbnail;
    return entry;
}

// The first two entries share a reader name but not a file name. The third has no thumbnail, and
// its reader name holds a tab, a line end and a byte that is not valid UTF-8, which the record's
// text has to carry through saving and loading.
ImportRecord sampleRecord() {
    ImportRecord record;
    EXPECT_TRUE(record.put(Entry("DSC00001.JPG", "DSC00001.JPG", fixtures::print(1))));
    EXPECT_TRUE(record.put(Entry("DSC00001.JPG", "DSC00001-2.JPG", fixtures::print(2))));
    EXPECT_TRUE(record.put(Entry("a\tb\n\xff", "2026/12/a_b.JPG")));
    return record;
}

TEST(ImportRecord, LookupsAndReplacing) {
    ImportRecord record = sampleRecord();
    ASSERT_NE(record.findFile("DSC00001-2.JPG"), nullptr);
    EXPECT_EQ(record.findFile("DSC00001-2.JPG")->thumbnail, fixtures::print(2));
    EXPECT_EQ(record.findFile("DSC00002.JPG"), nullptr);
    const auto byReader = record.findReaderName("DSC00001.JPG");
    // One reader name may stand for several files, and they come back in the order in which they
    // were put.
    ASSERT_EQ(byReader.size(), 2u);
    EXPECT_EQ(byReader[0]->fileName, "DSC00001.JPG");
    EXPECT_EQ(byReader[1]->fileName, "DSC00001-2.JPG");
    EXPECT_EQ(record.findReaderName("a\tb\n\xff").size(), 1u);
    // The digest is that of the 15 characters of the file name, as Entry() makes it.
    const Sha256 sha = sha256Of("2026/12/a_b.JPG", 15);
    ASSERT_NE(record.findSha256(sha), nullptr);
    EXPECT_EQ(record.findSha256(sha)->fileName, "2026/12/a_b.JPG");

    // The same file again replaces its entry in place.
    ASSERT_TRUE(record.put(Entry("other", "DSC00001.JPG", fixtures::print(9))));
    // Still three entries, and the new one stands at index 0 where the old one was. Its former
    // reader name now finds only the second file, so the lookup by reader name must have let go of
    // the replaced entry.
    ASSERT_EQ(record.entries().size(), 3u);
    EXPECT_EQ(record.entries()[0].readerName, "other");
    EXPECT_EQ(record.findReaderName("DSC00001.JPG").size(), 1u);

    // What could not be written back is refused whole.
    EXPECT_FALSE(record.put(Entry("x", "../x")));
    // One byte over the limit is refused, as is the name above that climbs out of the folder.
    // Neither attempt may leave part of an entry behind.
    EXPECT_FALSE(record.put(Entry(std::string(kMaxReaderNameBytes + 1, 'x'), "x")));
    EXPECT_EQ(record.entries().size(), 3u);

    EXPECT_TRUE(record.forget("DSC00001.JPG"));
    // The second call finds nothing to remove and says so.
    EXPECT_FALSE(record.forget("DSC00001.JPG"));
    EXPECT_EQ(record.findFile("DSC00001.JPG"), nullptr);
    ASSERT_NE(record.findFile("2026/12/a_b.JPG"), nullptr);  // the index follows the erase
    EXPECT_EQ(record.findFile("2026/12/a_b.JPG")->readerName, "a\tb\n\xff");
}

TEST(ImportRecord, ForgetsOnlyFilesThatAreGone) {
    ScratchDir folder;
    ImportRecord record = sampleRecord();
    ASSERT_TRUE(record.put(Entry("link", "link.JPG")));
    // This path runs through DSC00001.JPG, which is a plain file on disk. Looking it up fails with
    // ENOTDIR rather than ENOENT, and that has to count as gone too.
    ASSERT_TRUE(record.put(Entry("under a file", "DSC00001.JPG/x")));
    fixtures::writeText(folder / "DSC00001.JPG", "x");
    // The link points nowhere, yet its own name is in the folder. Following it would wrongly
    // report the file as missing.
    ASSERT_EQ(symlink("nowhere", (folder / "link.JPG").c_str()), 0);
    // Of five entries, two have a name on disk: DSC00001.JPG and the link. The other three go:
    // DSC00001-2.JPG, the one under 2026/12 and the one below a plain file.
    EXPECT_EQ(record.forgetMissing(folder.path()), 3u);
    std::vector<std::string> left;
    for (const RecordEntry& entry : record.entries()) left.push_back(entry.fileName);
    EXPECT_EQ(left, (std::vector<std::string>{"DSC00001.JPG", "link.JPG"}));
    // Erasing moves the entries that stay, so the lookup by file name is checked as well as the
    // list.
    EXPECT_NE(record.findFile("link.JPG"), nullptr);
    EXPECT_EQ(record.findFile("DSC00001-2.JPG"), nullptr);

    // No folder: nothing can be told, nothing is forgotten.
    EXPECT_EQ(record.forgetMissing(folder / "missing"), 0u);
    EXPECT_EQ(record.entries().size(), 2u);
}

TEST(ImportRecord, SavesAndLoadsBack) {
    ScratchDir folder;
    ImportRecord record;
    // A folder without a record is a state of its own, not an error, and leaves the record empty.
    EXPECT_EQ(loadRecord(folder.path(), &record).status, LoadStatus::Missing);
    EXPECT_TRUE(record.empty());

    const ImportRecord sample = sampleRecord();
    std::string error;
    ASSERT_TRUE(saveRecord(folder.path(), sample, &error)) << error;
    EXPECT_EQ(fixtures::Entries(folder.path()),
              std::vector<std::string>{kRecordFileName});  // no temporary left
    EXPECT_EQ(fixtures::readText(folder / kRecordFileName), sample.text());
    struct stat info {};
    ASSERT_EQ(stat((folder / kRecordFileName).c_str(), &info), 0);
    // The mask leaves the permission bits, as st_mode holds the file type too.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    const LoadResult loaded = loadRecord(folder.path(), &record);
    EXPECT_EQ(loaded.status, LoadStatus::Loaded);
    EXPECT_TRUE(loaded.message.empty());
    // Comparing whole entries covers the odd reader name and the missing thumbnail of the third.
    // The lookup after it shows that loading fills the index as well as the list.
    EXPECT_EQ(record.entries(), sample.entries());
    ASSERT_NE(record.findFile("2026/12/a_b.JPG"), nullptr);

    // A second save replaces the first.
    ASSERT_TRUE(record.forget("DSC00001.JPG"));
    ASSERT_TRUE(saveRecord(folder.path(), record, &error)) << error;
    EXPECT_EQ(fixtures::readText(folder / kRecordFileName), record.text());
    EXPECT_EQ(fixtures::Entries(folder.path()).size(), 1u);
}

TEST(ImportRecord, SaveFailureIsToldAndKeepsTheOldRecord) {
    ScratchDir folder;
    std::string error;
    // The folder itself is missing, so there is nowhere to write, and the message has to name that
    // folder.
    EXPECT_FALSE(saveRecord(folder / "missing", sampleRecord(), &error));
    EXPECT_NE(error.find("Cannot save the import record in " + folder / "missing"),
              std::string::npos)
        << error;

    // A record that cannot be renamed over (a folder in its place) stays, and so does no
    // temporary file.
    ASSERT_EQ(mkdir((folder / kRecordFileName).c_str(), 0755), 0);
    // With something inside, the folder in the record's place can be neither replaced by a rename
    // nor removed by rmdir().
    ASSERT_EQ(mkdir((folder / (std::string(kRecordFileName) + "/x")).c_str(), 0755), 0);
    // Cleared so that the text checked next can only come from the second failure.
    error.clear();
    EXPECT_FALSE(saveRecord(folder.path(), sampleRecord(), &error));
    EXPECT_NE(error.find("rename"), std::string::npos) << error;
    // The listing shows both halves: the folder is still in its place, and nothing else was left
    // beside it.
    EXPECT_EQ(fixtures::Entries(folder.path()), std::vector<std::string>{kRecordFileName});
}

// A record file of these bytes, opened for an import.
struct Opened {
    OpenResult result;
    ImportRecord record;
};
// Writes over whatever stands under the record's name, then opens it as an import would. The
// result and the record come back together, since the tests look at both.
Opened openWith(const ScratchDir& folder, const std::string& bytes) {
    fixtures::writeText(folder / kRecordFileName, bytes);
    Opened opened;
    opened.result = openRecord(folder.path(), &opened.record);
    return opened;
}

TEST(ImportRecord, DamagedRecordIsKeptAsideNeverOverwritten) {
    ScratchDir folder;
    const std::string sampleText = sampleRecord().text();
    // Dropping four bytes takes the final line end along with the end of the last line, as when
    // writing was cut short.
    const std::string cut = sampleText.substr(0, sampleText.size() - 4);
    ImportRecord record;
    const LoadResult loaded =
        (fixtures::writeText(folder / kRecordFileName, cut), loadRecord(folder.path(), &record));
    EXPECT_EQ(loaded.status, LoadStatus::Damaged);
    EXPECT_EQ(loaded.message, "The import record " + folder / kRecordFileName +
                                  " is damaged: line 5: the last line has no line end (cut off?).");
    EXPECT_EQ(fixtures::readText(folder / kRecordFileName), cut);  // loading alone touches nothing

    Opened first = openWith(folder, cut);
    // Damage does not stop an import: the old bytes are moved to another name and the import
    // starts from an empty record.
    EXPECT_TRUE(first.result.usable);
    EXPECT_TRUE(first.record.empty());
    EXPECT_EQ(first.result.asidePath, folder / ".zorv-imported.damaged");
    EXPECT_NE(first.result.message.find("It was kept as " + first.result.asidePath),
              std::string::npos)
        << first.result.message;
    EXPECT_EQ(fixtures::readText(folder / ".zorv-imported.damaged"), cut);
    // The record's own name is free again, so a later save cannot write over the damaged bytes.
    EXPECT_FALSE(fixtures::exists(folder / kRecordFileName));

    // A second damaged record goes beside the first, which stays.
    Opened second = openWith(folder, "garbage");
    EXPECT_TRUE(second.result.usable);
    // The plain name is taken by the first damaged record, so the second gets the suffix -2
    // instead of replacing it.
    EXPECT_EQ(second.result.asidePath, folder / ".zorv-imported.damaged-2");
    EXPECT_EQ(fixtures::readText(folder / ".zorv-imported.damaged"), cut);
    EXPECT_EQ(fixtures::readText(folder / ".zorv-imported.damaged-2"), "garbage");
}

TEST(ImportRecord, OversizedRecordIsNotRead) {
    ScratchDir folder;
    const std::string path = folder / kRecordFileName;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The file is one byte over the limit and reads as zeros. Its size alone has to decide, before
    // its content is looked at.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMaxRecordBytes) + 1), 0);  // sparse: no disk
    close(fd);
    ImportRecord record;
    const LoadResult loaded = loadRecord(folder.path(), &record);
    EXPECT_EQ(loaded.status, LoadStatus::TooLarge);
    EXPECT_NE(loaded.message.find("larger than 64 MiB"), std::string::npos) << loaded.message;

    const OpenResult opened = openRecord(folder.path(), &record);
    // A record that is too large is handled like a damaged one: moved aside, with the import going
    // on from an empty record.
    EXPECT_TRUE(opened.usable);
    EXPECT_EQ(opened.asidePath, folder / ".zorv-imported.damaged");

    // The bound itself is read.
    fixtures::writeText(folder / "ten", "0123456789");
    EXPECT_EQ(readBounded(folder / "ten", 10).status, BoundedRead::Status::Ok);
    EXPECT_EQ(readBounded(folder / "ten", 10).bytes, "0123456789");
    // With a limit of 9, the ten bytes are reported as too large rather than cut to nine.
    EXPECT_EQ(readBounded(folder / "ten", 9).status, BoundedRead::Status::TooLarge);
}

TEST(ImportRecord, OtherVersionsAndOddFilesAreRefused) {
    ScratchDir folder;
    // The second line is no entry in any form, so the refusal has to come from the version in the
    // first line and not from reading on.
    const std::string newer = "zorv import record 4\nwhatever comes\n";
    Opened opened = openWith(folder, newer);
    // Unlike a damaged record, one of a newer version is sound and may still be wanted by the zorv
    // that wrote it. It stays where it is and the import does not go ahead.
    EXPECT_FALSE(opened.result.usable);
    EXPECT_EQ(opened.result.message,
              "The import record " + folder / kRecordFileName +
                  " is of version 4, written by another zorv; this one reads versions 1 to 3. "
                  "Move it "
                  "away to start a new record; nothing was imported.");
    EXPECT_EQ(fixtures::readText(folder / kRecordFileName), newer);
    EXPECT_EQ(fixtures::Entries(folder.path()).size(), 1u);

    ASSERT_EQ(unlink((folder / kRecordFileName).c_str()), 0);
    // The link's target is a good record, so the refusal can only be due to the link itself.
    fixtures::writeText(folder / "elsewhere", sampleRecord().text());
    ASSERT_EQ(symlink("elsewhere", (folder / kRecordFileName).c_str()), 0);
    ImportRecord record;
    EXPECT_EQ(loadRecord(folder.path(), &record).status, LoadStatus::Unreadable);
    EXPECT_FALSE(openRecord(folder.path(), &record).usable);
    EXPECT_TRUE(record.empty());

    // A pipe is not waited on.
    ASSERT_EQ(unlink((folder / kRecordFileName).c_str()), 0);
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a plain open would hang the test.
    ASSERT_EQ(mkfifo((folder / kRecordFileName).c_str(), 0644), 0);
    EXPECT_EQ(loadRecord(folder.path(), &record).status, LoadStatus::Unreadable);
}

// Two imports into one folder at once: each adds its pictures under the record's lock to the
// record as the other left it, so neither's entries are lost.
TEST(UpdateRecord, TwoWritersAtOnceKeepEachOthersEntries) {
    ScratchDir folder;
    constexpr int kEach = 150;
    pid_t children[2];
    for (int writer = 0; writer < 2; ++writer) {
        // Separate processes stand for the two imports. The parent goes on to the next fork, while
        // each child runs the loop below and never leaves it except through _exit().
        children[writer] = fork();
        ASSERT_GE(children[writer], 0);
        if (children[writer] != 0) continue;
        for (int i = 0; i < kEach; ++i) {
            // The names hold the writer's number and a counter, so no entry replaces another and
            // the final count shows a loss at once.
            const std::string name = "W" + std::to_string(writer) + "-" + std::to_string(i);
            std::string error;
            // Each call is a full round of loading, adding and saving, 150 times per child, which
            // gives the two writers many chances to get in each other's way. A failed EXPECT in a
            // child would not reach the parent, so failure is passed on through the exit status.
            if (!updateRecord(
                    folder.path(),
                    [&](ImportRecord& record) { return record.put(Entry(name, name + ".JPG")); },
                    &error))
                _exit(1);
        }
        // _exit() ends the child on the spot. Returning instead would run the destructors of
        // objects copied from the parent and go on with the remaining tests a second time.
        _exit(0);
    }
    // Both children have to be done before the record is read, or the count would be taken
    // halfway.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ImportRecord record;
    ASSERT_EQ(loadRecord(folder.path(), &record).status, LoadStatus::Loaded);
    // 2 x 150 = 300 entries; if one writer had saved over the other's work, there would be fewer.
    EXPECT_EQ(record.entries().size(), 2u * kEach);
}

TEST(UpdateRecord, WaitsForALockLetGoAndLeavesWhatItCannotReadAlone) {
    ScratchDir folder;
    std::string error;
    ASSERT_TRUE(saveRecord(folder.path(), sampleRecord(), &error)) << error;

    // Another import holds the lock for a moment: this one waits, then adds to what is there.
    const int held = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The lock is taken on the folder itself. flock() locks belong to the open file description,
    // so this one holds off another open of the folder even within the same process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::thread letGo([&] {
        // Closing the only descriptor lets the lock go, after 200 ms. This runs in a thread
        // because the main one is by then waiting inside updateRecord().
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(held);
    });
    EXPECT_TRUE(updateRecord(
        folder.path(), [](ImportRecord& record) { return record.put(Entry("new", "new.JPG")); },
        &error))
        << error;
    letGo.join();
    ImportRecord record;
    ASSERT_EQ(loadRecord(folder.path(), &record).status, LoadStatus::Loaded);
    // One more than the sample: the entries saved before the wait are still there beside the new
    // one.
    EXPECT_EQ(record.entries().size(), sampleRecord().entries().size() + 1);

    // Nothing to write: the file is left as it is.
    const std::string before = fixtures::readText(folder / kRecordFileName);
    // A callback that returns false has changed nothing. That is a success, not a failure, and the
    // file keeps its bytes.
    EXPECT_TRUE(updateRecord(
        folder.path(), [](ImportRecord&) { return false; }, &error));
    EXPECT_EQ(fixtures::readText(folder / kRecordFileName), before);

    // Damaged under us: told, and not written over.
    const std::string damaged = "zorv import record 1\nnot an entry\n";
    fixtures::writeText(folder / kRecordFileName, damaged);
    EXPECT_FALSE(updateRecord(
        folder.path(), [](ImportRecord& record) { return record.put(Entry("x", "x.JPG")); },
        &error));
    EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
    // openRecord() would have moved the damaged file aside; updateRecord() gives up and leaves it
    // under its own name.
    EXPECT_EQ(fixtures::readText(folder / kRecordFileName), damaged);
}

TEST(Sha256, KnownDigestsOfBytesAndFiles) {
    // The digests of no bytes and of "abc" are well-known SHA-256 values, so they check the hash
    // against something other than itself.
    EXPECT_EQ(sha256Hex(sha256Of("", 0)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(sha256Of("abc", 3)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ScratchDir folder;
    std::string big(200000, '\0');
    // The cast keeps the low byte. As 131 is odd, each run of 256 bytes holds every byte value
    // once, NUL and line end included, so a reader that treated the file as text would get another
    // digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131);
    fixtures::writeText(folder / "big", big);
    std::string error;
    const std::optional<FileDigest> digest = digestFile(folder / "big", &error);
    ASSERT_TRUE(digest) << error;
    EXPECT_EQ(digest->size, big.size());
    // The digest of the file has to equal that of the same bytes hashed in one go from memory.
    EXPECT_EQ(digest->sha256, sha256Of(big.data(), big.size()));
    // A file that cannot be opened gives no digest at all, and the reason goes into the error
    // text.
    EXPECT_FALSE(digestFile(folder / "missing", &error));
    EXPECT_NE(error.find("Cannot open"), std::string::npos);
}

}  // namespace
}  // namespace zorv::test
