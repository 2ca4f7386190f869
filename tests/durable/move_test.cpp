// Giving a file its final name on every file system people import onto: never over another
// file, whatever the file system lacks and whenever the other file comes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "durable/move.h"
#include "odd_file_system.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

using durable::Existing;

constexpr time_t kTaken = 981173106;  // the date the picture was taken, as its file's time

// A picture waiting in a folder of ours, and the final name it is to get.
struct Move {
    ScratchDir scratch{"zorv-durable"};
    std::string from = scratch / "staged";
    std::string to = scratch / "picture.jpg";
    std::string bytes;

    Move() {
        for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);  // several blocks
        EXPECT_TRUE(writeText(from, bytes));
        EXPECT_EQ(chmod(from.c_str(), 0640), 0);
        const struct timespec times[2] = {{kTaken, 0}, {kTaken, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    }
    // Another file at the final name, put there whole in one step.
    void intrude() const {
        const std::string other = scratch / "other";
        EXPECT_TRUE(writeText(other, "another file"));
        EXPECT_EQ(::rename(other.c_str(), to.c_str()), 0);
    }
    void expectUntouched() const {
        EXPECT_EQ(readText(to), "another file");
        EXPECT_EQ(readText(from), bytes);
        EXPECT_EQ(Entries(scratch.path()), (std::vector<std::string>{"picture.jpg", "staged"}));
    }
};

class EveryFileSystem : public testing::TestWithParam<FileSystemKind> {};

TEST_P(EveryFileSystem, MovesWholeWithItsModeAndTime) {
    Move move;
    OddFileSystem odd(GetParam());
    durable::ScopedSystemCalls scoped(odd);
    ASSERT_EQ(durable::renameNoReplace(move.from, move.to), 0);
    EXPECT_EQ(readText(move.to), move.bytes);
    EXPECT_EQ(Entries(move.scratch.path()), (std::vector<std::string>{"picture.jpg"}));
    struct stat info {};
    ASSERT_EQ(::stat(move.to.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, kTaken);
}

TEST_P(EveryFileSystem, NeverOverAFileThereBefore) {
    Move move;
    move.intrude();
    OddFileSystem odd(GetParam());
    durable::ScopedSystemCalls scoped(odd);
    EXPECT_EQ(durable::renameNoReplace(move.from, move.to), EEXIST);
    move.expectUntouched();
    EXPECT_EQ(durable::moveIntoPlace(move.from, move.to, Existing::Keep), EEXIST);
    move.expectUntouched();
}

INSTANTIATE_TEST_SUITE_P(DurableMove, EveryFileSystem, testing::ValuesIn(fileSystemKinds()),
                         [](const testing::TestParamInfo<FileSystemKind>& info) {
                             return std::string(info.param.name);
                         });

// A file that comes at the final name just before a step of the move, on the file system
// whose chain reaches that step, stays untouched; the picture stays where it was.
TEST(DurableMove, NeverOverAFileThatComesAtAnyStep) {
    const FileSystemKind& local = fileSystemKinds()[0];
    const FileSystemKind& nfs = fileSystemKinds()[1];
    const FileSystemKind& fat = fileSystemKinds()[3];
    struct Case {
        const char* when;
        const FileSystemKind& kind;
        Call call;
        bool onTarget;  // the call is on the final name (else on the picture)
        int nth;        // the how-manieth such call
    } cases[] = {
        {"before the no-replace rename", local, Call::RenameNoReplace, false, 1},
        {"before the hard link", nfs, Call::Link, false, 1},
        {"before the exclusive create", fat, Call::Open, true, 1},
        {"while the copy is written", fat, Call::Write, true, 2},
        {"before the copy is synced", fat, Call::Fsync, true, 1},
        {"before the copy is closed", fat, Call::Close, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Move move;
        OddFileSystem odd(c.kind);
        int count = 0;
        odd.before = [&](Call call, const std::string& path, const std::string&) {
            if (call == c.call && path == (c.onTarget ? move.to : move.from) && ++count == c.nth)
                move.intrude();
            return 0;
        };
        durable::ScopedSystemCalls scoped(odd);
        EXPECT_EQ(durable::renameNoReplace(move.from, move.to), EEXIST);
        EXPECT_EQ(count >= c.nth, true) << "the step was not reached";
        move.expectUntouched();
    }
}

// A copy that fails half-way leaves nothing at the final name, and the picture where it was.
TEST(DurableMove, AFailedCopyLeavesNothingAtTheFinalName) {
    struct Case {
        const char* what;
        Call call;
        bool onTarget;
        int error;
    } cases[] = {
        {"the card is full", Call::Write, true, ENOSPC},
        {"the picture cannot be read", Call::Read, false, EIO},
        {"the time cannot be set", Call::Futimens, true, EPERM},
        {"the sync fails", Call::Fsync, true, EIO},
        {"the share tells a lost write when the file is closed", Call::Close, true, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Move move;
        OddFileSystem odd(fileSystemKinds()[3]);
        odd.before = [&](Call call, const std::string& path, const std::string&) {
            return call == c.call && path == (c.onTarget ? move.to : move.from) ? c.error : 0;
        };
        durable::ScopedSystemCalls scoped(odd);
        EXPECT_EQ(durable::renameNoReplace(move.from, move.to), c.error);
        EXPECT_FALSE(exists(move.to));
        EXPECT_EQ(readText(move.from), move.bytes);
    }
}

// Where the copy has its final name while it is written, a crash at any step leaves either the
// whole picture, synced, or a file that does not start like it (a cut-off JPEG whose EXIF
// block is whole would pass for the picture at the next import).
TEST(DurableMove, ACopyCutOffAnywhereDoesNotStartLikeThePicture) {
    Move move;
    OddFileSystem odd(fileSystemKinds()[3]);
    int syncs = 0;
    int seenWhole = 0;
    odd.before = [&](Call call, const std::string& path, const std::string&) {
        if (path != move.to) return 0;
        const std::string now = readText(move.to);
        if (now.compare(0, 16, move.bytes, 0, 16) == 0) {
            ++seenWhole;
            EXPECT_TRUE(now == move.bytes) << "starts like the picture with " << now.size()
                                           << " of its " << move.bytes.size() << " bytes";
            EXPECT_GE(syncs, 1) << "starts like the picture before the rest is on disk";
        }
        if (call == Call::Fsync) ++syncs;
        return 0;
    };
    durable::ScopedSystemCalls scoped(odd);
    ASSERT_EQ(durable::renameNoReplace(move.from, move.to), 0);
    EXPECT_GE(seenWhole, 1);
    EXPECT_EQ(readText(move.to), move.bytes);
}

TEST(DurableMove, AnErrorOfTheChainThatNoFileSystemMeansAsMissingIsTold) {
    Move move;
    OddFileSystem odd(fileSystemKinds()[1]);
    odd.before = [](Call call, const std::string&, const std::string&) {
        return call == Call::Link ? EACCES : 0;
    };
    durable::ScopedSystemCalls scoped(odd);
    EXPECT_EQ(durable::renameNoReplace(move.from, move.to), EACCES);
    EXPECT_EQ(odd.firstIndex(Call::Open, move.to), -1) << "no copy where a link was refused";
    EXPECT_EQ(readText(move.from), move.bytes);
    EXPECT_FALSE(exists(move.to));
}

// NFS may answer a retried link that went through with EEXIST.
TEST(DurableMove, ALinkDoneButAnsweredAsTakenIsAMove) {
    Move move;
    OddFileSystem odd(fileSystemKinds()[1]);
    odd.before = [](Call call, const std::string& from, const std::string& to) {
        if (call != Call::Link) return 0;
        EXPECT_EQ(::link(from.c_str(), to.c_str()), 0);
        return EEXIST;
    };
    durable::ScopedSystemCalls scoped(odd);
    EXPECT_EQ(durable::renameNoReplace(move.from, move.to), 0);
    EXPECT_EQ(readText(move.to), move.bytes);
    EXPECT_FALSE(exists(move.from));
}

TEST(DurableMove, MoveIntoPlaceSyncsTheDataBeforeTheName) {
    for (const Existing existing : {Existing::Keep, Existing::Replace}) {
        Move move;
        ASSERT_TRUE(writeText(move.to, "old"));
        {
            OddFileSystem odd(fileSystemKinds()[3]);
            odd.before = [&](Call call, const std::string& path, const std::string&) {
                return call == Call::Fsync && path == move.from ? EIO : 0;
            };
            durable::ScopedSystemCalls scoped(odd);
            EXPECT_EQ(durable::moveIntoPlace(move.from, move.to, existing), EIO);
            EXPECT_EQ(readText(move.to), "old");
            EXPECT_EQ(readText(move.from), move.bytes);
        }
        OddFileSystem odd;
        durable::ScopedSystemCalls scoped(odd);
        const int error = durable::moveIntoPlace(move.from, move.to, existing);
        if (existing == Existing::Keep) {
            EXPECT_EQ(error, EEXIST);
            EXPECT_EQ(readText(move.to), "old");
            continue;
        }
        EXPECT_EQ(error, 0);
        EXPECT_EQ(readText(move.to), move.bytes);
        EXPECT_FALSE(exists(move.from));
        EXPECT_LT(odd.firstIndex(Call::Fsync, move.from), odd.firstIndex(Call::Rename, move.from));
    }
}

TEST(DurableMove, RenameNeverReplaces) {
    ScratchDir folder("zorv-durable");
    ASSERT_TRUE(writeText(folder / "a", "A"));
    ASSERT_TRUE(writeText(folder / "b", "B"));
    EXPECT_EQ(durable::renameNoReplace(folder / "a", folder / "b"), EEXIST);
    EXPECT_EQ(readText(folder / "b"), "B");
    EXPECT_EQ(durable::renameNoReplace(folder / "a", folder / "c"), 0);
    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(durable::renameNoReplace(folder / "a", folder / "d"), ENOENT);
}

TEST(DurableMove, AMissingPictureIsTold) {
    ScratchDir scratch("zorv-durable");
    for (const FileSystemKind& kind : fileSystemKinds()) {
        SCOPED_TRACE(kind.name);
        OddFileSystem odd(kind);
        durable::ScopedSystemCalls scoped(odd);
        EXPECT_EQ(durable::renameNoReplace(scratch / "gone", scratch / "to"), ENOENT);
        EXPECT_EQ(durable::moveIntoPlace(scratch / "gone", scratch / "to", Existing::Keep), ENOENT);
        EXPECT_FALSE(exists(scratch / "to"));
    }
}

}  // namespace
}  // namespace zorv::test
