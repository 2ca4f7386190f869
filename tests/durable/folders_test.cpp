// Making folders whose names are on disk, and the links that may not be followed inside the
// folder the user chose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "durable/folders.h"
#include "odd_file_system.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

TEST(DurableFolders, EachFolderMadeIsSyncedIntoItsParent) {
    ScratchDir scratch("zorv-durable");
    // Made outside the recorded calls, so that a counts as a folder that was there before.
    ASSERT_EQ(::mkdir((scratch / "a").c_str(), 0755), 0);
    OddFileSystem odd;
    durable::ScopedSystemCalls scoped(odd);
    std::vector<std::string> made;
    // The doubled and the trailing slash must not show up in the names listed as made.
    ASSERT_EQ(durable::makeFolders(scratch / "a/b//c/", 0700, &made), 0);
    EXPECT_EQ(made, (std::vector<std::string>{scratch / "a/b", scratch / "a/b/c"}));
    for (const std::string& folder : made) {
        SCOPED_TRACE(folder);
        const int madeAt = odd.firstIndex(Call::Mkdir, folder);
        const int parentSynced = odd.firstIndex(Call::Fsync, durable::folderOf(folder));
        // A new folder's name is stored in its parent, so only a sync of the parent after the
        // mkdir keeps it through a crash. A missing sync has index -1 and fails here as well.
        EXPECT_GT(parentSynced, madeAt);
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(odd.firstIndex(Call::Fsync, scratch.path()), -1) << "a was there already";
    made.clear();
    // Folders that exist already are a success, and none is listed as made.
    EXPECT_EQ(durable::makeSubfolders(scratch.path(), "a/b/c", 0755, &made), 0);
    EXPECT_TRUE(made.empty());
}

TEST(DurableFolders, WhatIsInTheWayIsTold) {
    ScratchDir scratch("zorv-durable");
    ASSERT_TRUE(writeText(scratch / "file", ""));
    ASSERT_EQ(::mkdir((scratch / "real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", (scratch / "link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (scratch / "dangling").c_str()), 0);
    struct Case {
        const char* relative;
        int folders;     // makeFolders of scratch/relative
        int subfolders;  // makeSubfolders(scratch, relative)
    } cases[] = {
        {"file/x", ENOTDIR, ENOTDIR},
        {"link/x", 0, ENOTDIR},  // the folder the user named may be a link, never one inside
        {"dangling/x", EEXIST, ENOTDIR},
        {"real/x", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(durable::makeFolders(scratch / c.relative, 0755), c.folders);
        // Both link/x and real/x create real/x, which must go before the second call starts
        // afresh; for the other cases there is nothing to remove.
        ASSERT_EQ(::rmdir((scratch / "real/x").c_str()) == 0 || errno == ENOENT, true);
        EXPECT_EQ(durable::makeSubfolders(scratch.path(), c.relative, 0755), c.subfolders);
        ::rmdir((scratch / "real/x").c_str());
    }
    // The dangling link's target must be created neither in the working directory nor beside the
    // link.
    EXPECT_FALSE(exists("nowhere"));
    EXPECT_FALSE(exists(scratch / "nowhere"));
}

TEST(DurableFolders, AFailedSyncOrAFolderMadeMeanwhile) {
    ScratchDir scratch("zorv-durable");
    OddFileSystem odd;
    odd.before = [&](Call call, const std::string& path, const std::string&) {
        // Another process is played here: the folder appears just before the mkdir under test,
        // which then finds it taken. The value returned below is the error the call fails with, 0
        // letting it through.
        if (call == Call::Mkdir && path == scratch / "other") ::mkdir(path.c_str(), 0755);
        return call == Call::Fsync && path == scratch / "full" ? EIO : 0;
    };
    durable::ScopedSystemCalls scoped(odd);
    std::vector<std::string> made;
    EXPECT_EQ(durable::makeFolders(scratch / "full/x/y", 0755, &made), EIO);
    // The sync of full comes after x was made in it, so x is listed despite the error and y is
    // never tried.
    EXPECT_EQ(made, (std::vector<std::string>{scratch / "full", scratch / "full/x"}));
    made.clear();
    EXPECT_EQ(durable::makeSubfolders(scratch.path(), "other/z", 0755, &made), 0);
    // Only z is listed, because other was made by someone else.
    EXPECT_EQ(made, (std::vector<std::string>{scratch / "other/z"}));
}

}  // namespace
}  // namespace zorv::test
