/*
 * Opens, writes, renames and removes real files through BFile and BEntry and compares the returned
 * status, and often the bytes on disk, with fixed expectations. The fixture hands each test a
 * fresh folder as root, and its Write and Read helpers reach files by path, apart from the objects
 * under test. A BFile or BEntry reports a failed setup through InitCheck, so tests look at that
 * before they use the object further. Tests that change process-wide state, such as the umask or a
 * resource limit, put it back before the assertions that follow.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "storage/BEntry.h"
#include "storage/BFile.h"
#include "support/config_home_test.h"

namespace {

// The tests below write some modes as plain hex numbers, so a changed flag value stops the build
// here instead of quietly opening files in another mode.
static_assert(B_READ_ONLY == 0 && B_WRITE_ONLY == 1 && B_READ_WRITE == 2 &&
                  B_FAIL_IF_EXISTS == 0x100 && B_CREATE_FILE == 0x200 && B_ERASE_FILE == 0x400 &&
                  B_OPEN_AT_END == 0x800,
              "open modes have the platform's values");
// 0x001 to write, 0x200 to create and 0x400 to erase add up to 0x601; the read-write mode below
// differs only in its lowest digit.
static_assert((B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE) == 0x601, "download mode");
static_assert((B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE) == 0x602, "settings mode");

using Storage = zorv::test::ConfigHomeTest;

struct OpenCase {
    uint32 mode;
    bool exists;        // the file is there beforehand, holding "old"
    status_t status;    // InitCheck
    const char* after;  // content after writing "new" (when open), or after the attempt
};

// A null last column means that no file may exist afterwards. "old" beside B_OK means the file
// opened but refused the write. "old" and "new" have the same length, so overwriting from the
// start leaves exactly "new" even without the erase flag.
const OpenCase kOpenCases[] = {
    {B_READ_ONLY, true, B_OK, "old"},
    {B_READ_ONLY, false, B_ENTRY_NOT_FOUND, nullptr},
    {B_WRITE_ONLY, true, B_OK, "new"},  // overwrites from the start
    {B_WRITE_ONLY, false, B_ENTRY_NOT_FOUND, nullptr},
    {0x601, true, B_OK, "new"},
    {0x601, false, B_OK, "new"},
    {0x602, true, B_OK, "new"},
    {B_READ_WRITE | B_CREATE_FILE, true, B_OK, "new"},
    {B_WRITE_ONLY | B_OPEN_AT_END, true, B_OK, "oldnew"},
    {B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS, true, B_FILE_EXISTS, "old"},
    {B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS, false, B_OK, "new"},
    {3, true, B_BAD_VALUE, "old"},
    {0x1000, true, B_BAD_VALUE, "old"},
};

TEST_F(Storage, OpenModesMapToTheirFlags) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "mode 0x" << c.mode << " exists " << c.exists);
        // All rows share one path, so what the row before left behind has to go first; removing a
        // missing file is no error.
        std::filesystem::path path = root / "f";
        std::filesystem::remove(path);
        if (c.exists) Write(path, "old");
        {
            // The inner block ends the BFile's life before the content is read back by path.
            BFile file(path.c_str(), c.mode);
            ASSERT_EQ(file.InitCheck(), c.status);
            if (file.InitCheck() == B_OK) {
                // Read-only is zero and can't be tested as a bit, so the two access bits are
                // masked out and compared: 0x602 & 3 gives 2, which is read-write.
                if ((c.mode & 3) == B_READ_ONLY) {
                    EXPECT_LT(file.Write("new", 3), 0);
                } else {
                    EXPECT_EQ(file.Write("new", 3), 3);
                }
            }
        }
        EXPECT_EQ(std::filesystem::exists(path), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(Read(path), c.after);
        }
    }
}

TEST_F(Storage, NewFilesGetTheUmaskedDefaultMode) {
    // A mask of 022 turns 0666 into 0644, and 077 turns it into 0600.
    for (mode_t mask : {022, 077}) {
        std::filesystem::path path = root / ("m" + std::to_string(mask));
        // The umask belongs to the whole process, so it is put back right after the constructor,
        // before an assertion can leave the test.
        mode_t old = umask(mask);
        BFile file(path.c_str(), 0x601);
        umask(old);
        ASSERT_EQ(file.InitCheck(), B_OK);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask 07777 drops the file type bits that st_mode also carries.
        EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
        // With close-on-exec set, a program started through exec does not inherit the descriptor.
        int flags = fcntl(file.FileDescriptor(), F_GETFD);
        EXPECT_TRUE(flags & FD_CLOEXEC);
    }
}

TEST_F(Storage, SpecialFilesAreRefused) {
    std::filesystem::create_directory(root / "dir");
    // The directory is refused for reading as well, although a plain read-only open of a directory
    // succeeds on POSIX systems.
    for (uint32 mode : {uint32(B_READ_ONLY), uint32(0x601), uint32(0x602)}) {
        BFile file((root / "dir").c_str(), mode);
        EXPECT_EQ(file.InitCheck(), B_IS_A_DIRECTORY) << mode;
    }
    // Opening a FIFO would block until a writer came; it is refused at once.
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    BFile fifo((root / "fifo").c_str(), B_READ_ONLY);
    EXPECT_EQ(fifo.InitCheck(), B_BAD_VALUE);
    BFile none;
    EXPECT_EQ(none.InitCheck(), B_NO_INIT);
    char byte;
    EXPECT_EQ(none.Read(&byte, 1), B_NO_INIT);
    EXPECT_EQ(none.Write(&byte, 1), B_NO_INIT);
    // The cast picks the BEntry constructor; a bare nullptr would fit the path constructor just as
    // well.
    EXPECT_EQ(BFile(static_cast<const BEntry*>(nullptr), B_READ_ONLY).InitCheck(), B_BAD_VALUE);
}

TEST_F(Storage, ReadWriteSeekAndSize) {
    BEntry entry((root / "data").c_str());
    BFile file(&entry, B_READ_WRITE | B_CREATE_FILE);
    ASSERT_EQ(file.InitCheck(), B_OK);
    EXPECT_EQ(file.Write("hello world", 11), 11);
    // Starts at a value no file can have, so a GetSize that left it alone would show.
    off_t size = -1;
    EXPECT_EQ(file.GetSize(&size), B_OK);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(file.Position(), 11);
    EXPECT_EQ(file.Seek(6, SEEK_SET), 6);
    // Zero-filled and larger than the five bytes expected, so the text read ends in a null for the
    // string comparison.
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "world");
    // At the end of the file a read gives 0, not an error.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
    // Five back from the end of 11 bytes is position 6.
    EXPECT_EQ(file.Seek(-5, SEEK_END), 6);
    // A target before the start and an unknown seek origin both give B_BAD_VALUE.
    EXPECT_EQ(file.Seek(-100, SEEK_SET), B_BAD_VALUE);
    EXPECT_EQ(file.Seek(0, 7), B_BAD_VALUE);
    EXPECT_EQ(file.SetSize(5), B_OK);
    EXPECT_EQ(file.Sync(), B_OK);
    EXPECT_EQ(Read(root / "data"), "hello");
}

TEST_F(Storage, AFailedWriteIsAnError) {
    // A file size limit stands in for a full disk: the write stops part-way.
    struct sigaction ignore = {}, old = {};
    // By default SIGXFSZ ends the process; when it is ignored, a write beyond the limit fails with
    // EFBIG instead.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    BFile file((root / "big").c_str(), 0x601);
    ASSERT_EQ(file.InitCheck(), B_OK);
    struct rlimit small = saved;
    // Only the soft limit goes down, since a lowered hard limit could not be raised again without
    // privilege.
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    // Four bytes fit under the limit and the other six do not. The caller must get the negative
    // error code, not a short count of 4.
    ssize_t result = file.Write("0123456789", 10);
    // The limit counts for every file the process writes, so it is lifted before the result is
    // checked and perhaps reported.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(result, -EFBIG);
}

TEST_F(Storage, EntryExistsWithoutFollowingLinks) {
    // The link's target is never created, so the link itself exists while following it leads to
    // nothing.
    std::filesystem::create_symlink(root / "nowhere", root / "dangling");
    Write(root / "file", "x");
    std::filesystem::create_symlink(root / "file", root / "link");
    std::filesystem::create_directory(root / "dir");
    struct {
        const char* name;
        bool traverse;
        bool exists, isFile, isDirectory;
    } cases[] = {
        {"dangling", false, true, false, false}, {"dangling", true, false, false, false},
        {"link", false, true, false, false},     {"link", true, true, true, false},
        {"file", false, true, true, false},      {"dir", false, true, false, true},
        {"missing", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " traverse " << c.traverse);
        BEntry entry((root / c.name).c_str(), c.traverse);
        // A missing name still makes a valid entry; whether something is there is for Exists to
        // say.
        ASSERT_EQ(entry.InitCheck(), B_OK);
        EXPECT_EQ(entry.Exists(), c.exists);
        EXPECT_EQ(entry.IsFile(), c.isFile);
        EXPECT_EQ(entry.IsDirectory(), c.isDirectory);
    }
    // Traversing replaces the link by its target, so the leaf is "file" and not "link".
    BEntry followed((root / "link").c_str(), true);
    BPath path;
    ASSERT_EQ(followed.GetPath(&path), B_OK);
    EXPECT_STREQ(path.Leaf(), "file");
    EXPECT_EQ(BEntry("").InitCheck(), B_BAD_VALUE);
}

TEST_F(Storage, NoFollowRefusesASymbolicLinkAndWritesNothingThroughIt) {
    Write(root / "target", "old");
    std::filesystem::create_symlink(root / "target", root / "link");
    std::filesystem::create_symlink(root / "nowhere", root / "dangling");
    // Create and erase are both set, so following a link here would empty its target or create the
    // missing one.
    const uint32 mode = B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE | B_OPEN_NO_FOLLOW;
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        BFile file((root / name).c_str(), mode);
        EXPECT_EQ(file.InitCheck(), -ELOOP);
        // The link has to survive the refusal, neither replaced by a plain file nor removed.
        EXPECT_TRUE(std::filesystem::is_symlink(root / name));
    }
    EXPECT_EQ(Read(root / "target"), "old");
    EXPECT_FALSE(std::filesystem::exists(root / "nowhere"));

    // A plain file or a new one opens as without the flag.
    BFile plain((root / "target").c_str(), mode);
    ASSERT_EQ(plain.InitCheck(), B_OK);
    EXPECT_EQ(plain.Write("new", 3), 3);
    BFile fresh((root / "fresh").c_str(), mode);
    EXPECT_EQ(fresh.InitCheck(), B_OK);
}

TEST_F(Storage, EntryRemoveAndRename) {
    Write(root / "a", "A");
    Write(root / "b", "B");
    BEntry a((root / "a").c_str());
    // Without clobber an existing target stays.
    EXPECT_EQ(a.Rename("b", false), B_FILE_EXISTS);
    EXPECT_EQ(Read(root / "b"), "B");
    // A relative name is taken in the entry's directory; the entry follows the file.
    EXPECT_EQ(a.Rename("b", true), B_OK);
    EXPECT_EQ(Read(root / "b"), "A");
    EXPECT_FALSE(std::filesystem::exists(root / "a"));
    // The entry keeps a full path even when the new name was given as a bare leaf.
    EXPECT_STREQ(a.Path(), (root / "b").c_str());
    EXPECT_EQ(a.Rename((root / "c").c_str()), B_OK);
    EXPECT_TRUE(std::filesystem::exists(root / "c"));
    EXPECT_EQ(a.Remove(), B_OK);
    EXPECT_FALSE(a.Exists());
    EXPECT_EQ(a.Remove(), B_ENTRY_NOT_FOUND);

    std::filesystem::create_directory(root / "d");
    // Remove takes an empty directory as well as a file.
    BEntry directory((root / "d").c_str());
    EXPECT_EQ(directory.Remove(), B_OK);
    EXPECT_FALSE(std::filesystem::exists(root / "d"));
}

}  // namespace
