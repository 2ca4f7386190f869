// A file written beside its final name: whole at that name or not there, its old content kept
// when anything fails, no temporary file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "durable/new_file.h"
#include "odd_file_system.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

using durable::Existing;

TEST(DurableNewFile, ReplacesWholeAfterTheDataAndBeforeTheFolderIsSynced) {
    ScratchDir scratch("zorv-durable");
    const std::string path = scratch / "state";
    ASSERT_TRUE(writeText(path, "old"));
    OddFileSystem odd;
    std::string temporary;
    odd.before = [&](Call call, const std::string& from, const std::string&) {
        // The temporary name is not known beforehand, so it is picked up from the rename that ends
        // its use.
        if (call == Call::Rename) temporary = from;
        return 0;
    };
    durable::ScopedSystemCalls scoped(odd);
    // The umask belongs to the whole process, so it is fixed for this one call, where 0666 becomes
    // 0644, and then put back.
    const mode_t mask = umask(022);
    EXPECT_EQ(durable::writeFile(path, "new state\n", 0666, Existing::Replace), 0);
    umask(mask);
    EXPECT_EQ(readText(path), "new state\n");
    EXPECT_EQ(Entries(scratch.path()), (std::vector<std::string>{"state"}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);  // as open() gives a new file
    const int synced = odd.firstIndex(Call::Fsync, temporary);
    const int renamed = odd.firstIndex(Call::Rename, temporary);
    const int folderSynced = odd.firstIndex(Call::Fsync, scratch.path());
    // Needed before the comparison below, which an index of -1 for a missing sync would satisfy.
    ASSERT_GE(synced, 0);
    EXPECT_LT(synced, renamed);
    // The rename itself lasts through a crash only once the folder is synced, so that sync has to
    // follow it.
    EXPECT_GT(folderSynced, renamed);
}

// Whatever step fails, the old file stays as it was, nothing is left beside it, and the
// sentence names the step.
TEST(DurableNewFile, AFailedStepKeepsTheOldFileAndIsTold) {
    struct Case {
        Call call;
        int error;
        const char* told;
    } cases[] = {
        {Call::Open, EACCES, "cannot create a file in "},
        {Call::Write, ENOSPC, "cannot write "},
        {Call::Fsync, EIO, "cannot sync "},
        {Call::Close, EIO, "cannot close "},
        {Call::Rename, EXDEV, "cannot rename the new file into place as "},
    };
    for (const Case& c : cases) {
        ScratchDir scratch("zorv-durable");
        const std::string path = scratch / "state";
        SCOPED_TRACE(c.told);
        ASSERT_TRUE(writeText(path, "old"));
        OddFileSystem odd;
        odd.before = [&](Call call, const std::string& file, const std::string&) {
            // Only calls on the temporary file fail, known by its prefix; for a rename the path
            // compared is the old name.
            return call == c.call && file.rfind(scratch / ".state.", 0) == 0 ? c.error : 0;
        };
        durable::ScopedSystemCalls scoped(odd);
        durable::NewFile file(path);
        // The result of the write is not asked for: an error from creating or writing the file is
        // kept and comes out of place.
        file.write(std::string(70000, 'x'));  // more than one write may take
        EXPECT_EQ(file.place(Existing::Replace), c.error);
        EXPECT_FALSE(file.placed());
        EXPECT_TRUE(readText(path) == "old");
        // Checked while the NewFile still exists, so a failed place has removed the temporary file
        // itself and not left it to the destructor.
        EXPECT_EQ(Entries(scratch.path()), (std::vector<std::string>{"state"}));
        // rfind from position 0 is a test for a prefix; the path and the reason may follow it.
        EXPECT_EQ(file.problem().rfind(c.told, 0), 0u) << file.problem();
    }
}

TEST(DurableNewFile, AFolderThatCannotBeSyncedIsToldWithTheFileInPlace) {
    ScratchDir scratch("zorv-durable");
    OddFileSystem odd;
    odd.before = [&](Call call, const std::string& file, const std::string&) {
        return call == Call::Fsync && file == scratch.path() ? EIO : 0;
    };
    durable::ScopedSystemCalls scoped(odd);
    durable::NewFile file(scratch / "record");
    file.write("whole");
    EXPECT_EQ(file.place(Existing::Replace), EIO);
    // An error from place does not always mean that the file is missing: here the rename is done
    // and stays, and only its durability is in doubt, so callers have to ask placed as well.
    EXPECT_TRUE(file.placed());
    EXPECT_EQ(file.problem(),
              "cannot sync the folder " + scratch.path() + ": " + "Input/output error");
    EXPECT_EQ(readText(scratch / "record"), "whole");
}

TEST(DurableNewFile, KeepsAFileThatCameMeanwhile) {
    for (const FileSystemKind& kind : fileSystemKinds()) {
        SCOPED_TRACE(kind.name);
        ScratchDir scratch("zorv-durable");
        const std::string path = scratch / "sheet.png";
        OddFileSystem odd(kind);
        durable::ScopedSystemCalls scoped(odd);
        durable::NewFile file(path);
        file.write("ours");
        // The other file comes after ours was begun and before it is placed, so a check made only
        // at the start would miss it.
        ASSERT_TRUE(writeText(path, "theirs"));
        EXPECT_EQ(file.place(Existing::Keep), EEXIST);
        EXPECT_EQ(readText(path), "theirs");
        EXPECT_EQ(Entries(scratch.path()), (std::vector<std::string>{"sheet.png"}));
    }
}

TEST(DurableNewFile, OneNeverPlacedLeavesNothing) {
    ScratchDir scratch("zorv-durable");
    {
        durable::NewFile file(scratch / "a.png");
        ASSERT_EQ(file.error(), 0);
        file.write("half");
        // The one entry is the temporary file; leaving the scope without place has to remove it.
        EXPECT_EQ(Entries(scratch.path()).size(), 1u);
    }
    EXPECT_TRUE(Entries(scratch.path()).empty());
}

TEST(DurableNewFile, TemporaryNamesAreKnownForTheirFile) {
    ScratchDir scratch("zorv-durable");
    for (const std::string leaf : {"a.png", ".zorv-imported"}) {
        durable::NewFile file(scratch / leaf);
        // The file of the previous round is gone with its NewFile, so the first entry is the
        // current one.
        const std::string temporary = Entries(scratch.path()).at(0);
        EXPECT_TRUE(durable::isTemporaryName(temporary, leaf)) << temporary;
        EXPECT_EQ(temporary[0], '.');
        // A leaf that starts with a dot gets no second one: .zorv-imported leads to
        // .zorv-imported. and a random ending.
        EXPECT_NE(temporary[1], '.');
    }
    // A temporary name is a dot unless the leaf has one, the leaf, another dot and exactly six
    // letters or digits. Xy12Z has five and Xy12Zqq seven, Xy-2Zq has a hyphen, and damage has the
    // right form but belongs to a.png, not b.png.
    struct Case {
        const char* name;
        const char* leaf;
        bool temporary;
    } cases[] = {
        {".a.png.Xy12Zq", "a.png", true},  {".zorv-imported.Xy12Zq", ".zorv-imported", true},
        {".a.png.Xy12Z", "a.png", false},  {".a.png.Xy12Zqq", "a.png", false},
        {".a.png.damage", "b.png", false}, {".zorv-imported.damaged", ".zorv-imported", false},
        {"a.png.Xy12Zq", "a.png", false},  {".a.png.Xy-2Zq", "a.png", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(durable::isTemporaryName(c.name, c.leaf), c.temporary) << c.name;
}

}  // namespace
}  // namespace zorv::test
