// The port's claim in this process (session/port_claim.h, session/lock_file.h): the lock files
// of the terminal programs' convention, read strictly, removed when stale and never through a
// link, zorv's own while the claim lives; and what the sentences say of the programs that take
// serial ports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/BSerialPort.h"
#include "device/pty_fixture.h"
#include "importer/errors.h"
#include "importer/session/lock_file.h"
#include "importer/session/port_claim.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/wait_until.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

using zorv::test::exists;
using zorv::test::readText;
using zorv::test::ScopedEnv;
using zorv::test::ScratchDir;
using zorv::test::writeText;

// Checks how a serial port is claimed through lock files, from reading one up to the sentences a
// user is told, all within the test process. The LockFiles fixture supplies a pseudo-terminal as
// the port and points ZORV_LOCK_DIR at a scratch folder, so the files a test plants and those a
// PortClaim writes meet in one place. claim() collects notices in fNotices and refusal() turns a
// thrown CommandError into text to compare. A claim's lock file lasts as long as the object, so
// tests hold the claim in a local for as long as the file should exist. The sentence tests need no
// port and pass plain values.
TEST(LockFilePid, OnlyDigitsAfterSpacesAndOneNewlineAreAProcessNumber) {
    struct Case {
        const char* contents;
        pid_t pid;  // 0: none
    };
    // Leading spaces are allowed and at most one newline may follow the digits. 2147483647 is the
    // largest value a signed 32-bit number holds, so 2147483648 must be refused and not wrap
    // round. Ten zeros have a proper length but name no process.
    const Case cases[] = {
        {"      4242\n", 4242},
        {"4242\n", 4242},
        {"4242", 4242},
        {"2147483647\n", 2147483647},
        {"", 0},
        {"\n", 0},
        {"          \n", 0},
        {"0000000000\n", 0},
        {"2147483648\n", 0},   // no pid is that large
        {"12345678901\n", 0},  // eleven digits
        {"-42\n", 0},
        {"+42\n", 0},
        {"42 \n", 0},
        {"42\n\n", 0},
        {"42\nrm -rf /\n", 0},
        {"\t42\n", 0},
        {"0x2a\n", 0},
        {"\x2a\x00\x00\x00", 0},  // the binary form of old systems
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        const std::optional<pid_t> pid = parseLockPid(c.contents);
        EXPECT_EQ(pid.value_or(0), c.pid);
    }
    // A long run of digits must come back as no number, not as an overflowed one that might match
    // some process.
    EXPECT_FALSE(parseLockPid(std::string(100, '1')).has_value());
}

// A process number that names no process: a child of ours, ended and reaped.
pid_t gonePid() {
    const pid_t child = fork();
    // _exit leaves without running the exit handlers or flushing the output buffers copied from
    // the test, which would otherwise print twice.
    if (child == 0) _exit(0);
    // Reaping is needed: until then the child stays a zombie, and its number still counts as a
    // process to kill() and /proc.
    waitpid(child, nullptr, 0);
    return child;
}

class LockFiles : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a
    // pseudo-terminal that failed to open.
    void SetUp() override { ASSERT_TRUE(fPty.Ok()); }
    std::string device() const { return fPty.slavePath; }
    std::string lockPath() const { return fLocks / lockFileName(device()); }
    void writeLock(const std::string& contents) { ASSERT_TRUE(writeText(lockPath(), contents)); }
    // Claims the port; the notices heard go to fNotices.
    std::unique_ptr<PortClaim> claim() {
        // The callback keeps a pointer to the fixture, so a claim must not outlive the test; the
        // tests here hold theirs in locals.
        return std::make_unique<PortClaim>(
            device(), [this](const std::string& sentence) { fNotices.push_back(sentence); });
    }
    // Tries a claim and gives the refusal's text. If the claim succeeds, the temporary is
    // destroyed at once and "(claimed)" comes back, which matches none of the expected sentences.
    // Exceptions of other types pass through and fail the test.
    std::string refusal() {
        try {
            claim();
        } catch (const CommandError& error) {
            return error.what();
        }
        return "(claimed)";
    }

    PtyPair fPty;
    ScratchDir fLocks{"zorv-locks"};
    // Declared after fLocks because it is built from that folder's path; members are destroyed in
    // reverse, so this one goes before the folder does.
    ScopedEnv fFolder{"ZORV_LOCK_DIR", fLocks.path()};
    std::vector<std::string> fNotices;
};

TEST_F(LockFiles, TheNameIsTheDevicesNodeAfterLinksAreResolved) {
    EXPECT_EQ(lockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    const std::string link = fLocks / "by-id-link";
    ASSERT_EQ(symlink(device().c_str(), link.c_str()), 0);
    EXPECT_EQ(lockFileName(link), lockFileName(device()));
    // Only the part after the last slash counts: /dev/pts/5 gives LCK..5.
    EXPECT_EQ(lockFileName(device()), "LCK.." + device().substr(device().rfind('/') + 1));
}

TEST_F(LockFiles, ZorvsOwnIsItsPidInTenCharactersWhileTheClaimLives) {
    std::unique_ptr<PortClaim> held = claim();
    EXPECT_EQ(held->lockFile(), lockPath());
    char expected[16];
    // %10d pads on the left, so pid 4242 becomes six spaces, 4242 and a newline: eleven bytes,
    // which fit the buffer with the terminating null.
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(readText(lockPath()), expected);
    struct stat info;
    ASSERT_EQ(stat(lockPath().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "every program that looks may read it";
    EXPECT_TRUE(fNotices.empty());
    held.reset();
    EXPECT_FALSE(exists(lockPath()));
}

TEST_F(LockFiles, ASecondClaimInThisProcessIsRefusedAndTheFirstKeepsItsFile) {
    std::unique_ptr<PortClaim> held = claim();
    const std::string mine = readText(lockPath());
    // The comparison stops just before the program's name, which here would be that of the test
    // binary.
    EXPECT_EQ(refusal().rfind("The port " + device() + " is in use by another program (pid " +
                                  std::to_string(getpid()) + ", ",
                              0),
              0u);
    // The refused claim must leave the file alone when it is cleaned up; otherwise the port would
    // look free while the first claim still holds it.
    EXPECT_EQ(readText(lockPath()), mine);
    EXPECT_TRUE(fNotices.empty()) << "our own is not stale";
}

TEST_F(LockFiles, AStaleOneIsRemovedSayingSoAndZorvsOwnTakesItsPlace) {
    const pid_t gone = gonePid();
    writeLock("      " + std::to_string(gone) + "\n");
    std::unique_ptr<PortClaim> held = claim();
    EXPECT_EQ(fNotices, std::vector<std::string>{"Removed the stale lock file " + lockPath() +
                                                 ": its program (pid " + std::to_string(gone) +
                                                 ") is gone."});
    // The path is the same as the stale file's, so the pid inside is what shows that the file was
    // replaced.
    EXPECT_EQ(parseLockPid(readText(lockPath())).value_or(0), getpid());
}

TEST_F(LockFiles, ALiveOneRefusesThePortNamingItsProgramAndStays) {
    zorv::test::ProcessOptions options;
    options.searchPath = true;
    options.capture = false;
    zorv::test::Process sleeper({"sleep", "30"}, options);
    // Until the child has executed sleep, /proc shows it under this test's own name, and the
    // refusal below would then name the wrong program.
    ASSERT_TRUE(zorv::test::waitUntil(
        [&] { return readText("/proc/" + std::to_string(sleeper.pid()) + "/comm") == "sleep\n"; },
        std::chrono::seconds(5), std::chrono::milliseconds(5)));
    const std::string contents = "      " + std::to_string(sleeper.pid()) + "\n";
    writeLock(contents);
    EXPECT_EQ(refusal(), "The port " + device() + " is in use by another program (pid " +
                             std::to_string(sleeper.pid()) + ", sleep).");
    EXPECT_EQ(readText(lockPath()), contents);
}

TEST_F(LockFiles, OneThatIsNoLockFileRefusesAndIsLeftAsItIs) {
    // A link to a file holding a stale pid: neither followed nor removed.
    const std::string target = fLocks / "elsewhere";
    // A stale pid makes the target a file that would be removed if it were the lock itself, so
    // following the link would show in the checks below.
    const std::string staleContents = std::to_string(gonePid()) + "\n";
    ASSERT_TRUE(writeText(target, staleContents));
    struct Case {
        const char* name;
        std::string contents;  // empty with `link`: the link above
        bool link;
        const char* why;
    };
    // All four cases get the same sentence with a different reason in the brackets. Contents that
    // hold no pid say nothing about whether the owner lives, so the claim refuses instead of
    // treating the file as stale.
    const Case cases[] = {
        {"words", "minicom\n", false, "it holds no process number"},
        {"empty", "", false, "it holds no process number"},
        {"too long", std::string(200, '7'), false, "it holds no process number"},
        {"a link", "", true, "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link)
            ASSERT_EQ(symlink(target.c_str(), lockPath().c_str()), 0);
        else
            writeLock(c.contents);
        EXPECT_EQ(refusal(), "The port " + device() +
                                 " is locked by another program: its lock "
                                 "file " +
                                 lockPath() + " cannot be read as one (" + c.why +
                                 "); remove it if no program uses the port.");
        struct stat info;
        // lstat looks at the entry itself; stat would follow the link and report the target,
        // hiding whether the link is still there.
        ASSERT_EQ(lstat(lockPath().c_str(), &info), 0) << "left in place";
        EXPECT_EQ(S_ISLNK(info.st_mode), c.link);
        if (!c.link) {
            EXPECT_EQ(readText(lockPath()), c.contents);
        }
        EXPECT_EQ(readText(target), staleContents);
        // Clears the name for the next case, since symlink fails where an entry already exists.
        ASSERT_EQ(unlink(lockPath().c_str()), 0);
    }
    EXPECT_TRUE(fNotices.empty());
}

TEST_F(LockFiles, WhereTheFolderDoesNotLetItThereIsNoneAndNothingIsSaid) {
    for (const std::string& folder : {fLocks / "missing", std::string()}) {
        SCOPED_TRACE(folder);
        // Overrides the fixture's setting for one pass of the loop.
        ScopedEnv chosen("ZORV_LOCK_DIR", folder);
        std::unique_ptr<PortClaim> held = claim();
        // The claim still succeeds; an empty path is how it tells that it has no lock file.
        EXPECT_EQ(held->lockFile(), "");
        EXPECT_TRUE(fNotices.empty());
    }
    // The scratch folder stays empty, so the "missing" folder was not created and no lock file was
    // put here instead.
    EXPECT_EQ(zorv::test::Entries(fLocks.path()), std::vector<std::string>{});
}

TEST(PortTakerSentences, SayWhatTheProgramIsAndHowToKeepItOff) {
    // The service name takes the node without /dev/, so /dev/ttyS1 gives serial-getty@ttyS1. The
    // text opens with a space, ready to follow another sentence.
    EXPECT_EQ(portTakerAdvice("agetty", "/dev/ttyS1"),
              " It is a login prompt on the port: sudo systemctl stop serial-getty@ttyS1 ends it "
              "(sudo systemctl mask serial-getty@ttyS1 keeps it off after a restart).");
    EXPECT_NE(portTakerAdvice("ModemManager", "/dev/ttyUSB0").find("60-zorv-serial-adapters.rules"),
              std::string::npos);
    EXPECT_NE(portTakerAdvice("brltty", "/dev/ttyUSB0").find("systemctl mask brltty-udev"),
              std::string::npos);
    EXPECT_NE(portTakerAdvice("gpsd", "/dev/ttyUSB0").find("USBAUTO"), std::string::npos);
    // A program without advice of its own, or one whose name is empty, yields an empty string,
    // which adds nothing when appended.
    EXPECT_EQ(portTakerAdvice("minicom", "/dev/ttyUSB0"), "");
    EXPECT_EQ(portTakerAdvice("", "/dev/ttyUSB0"), "");
}

TEST(PortTakerSentences, ANodeGoneRightAfterItAppearedIsToldAsSuch) {
    struct Case {
        const char* name;
        long seconds;
        bool usb;
        std::vector<std::string> takers;
        const char* told;
    };
    // The age counts only for a USB adapter: 3 s and 2 s are told as a sudden loss, while 600 s,
    // or 1 s without USB, gives the plain sentence. When brltty is among the programs running, the
    // text names it as such and passes over ModemManager; with an empty list it is mentioned only
    // as a possibility.
    const Case cases[] = {
        {"a USB adapter just plugged in",
         3,
         true,
         {},
         "its device /dev/ttyUSB0 went away 3 s after it appeared, as a USB serial adapter's "
         "does when a program takes the adapter for another device (brltty for a braille "
         "display); check the cable, then plug the adapter in again."},
        {"with brltty running",
         2,
         true,
         {"ModemManager", "brltty"},
         "its device /dev/ttyUSB0 went away 2 s after it appeared; brltty, which takes some USB "
         "serial adapters for braille displays, is running: sudo systemctl mask "
         "brltty-udev.service keeps it off (or its udev rule: sudo ln -s /dev/null "
         "/etc/udev/rules.d/85-brltty.rules), then plug the adapter in again."},
        {"an adapter there for long",
         600,
         true,
         {},
         "its device /dev/ttyUSB0 went away; check the cable, then plug the adapter in again."},
        {"no adapter",
         1,
         false,
         {},
         "its device /dev/ttyUSB0 went away; check the cable, then "
         "plug it in again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(goneCause("/dev/ttyUSB0", c.seconds, c.usb, c.takers), c.told);
    }
}

// An adapter pulled and plugged straight back in: its node is there again by the time the
// host looks, and the line's own failure still tells that it went away.
TEST_F(LockFiles, ALineThatFailedAsGoneIsToldGoneAlsoWhenItsNodeIsBackAtOnce) {
    // Claim and port both go through this link, so the test can later point the same path at
    // another device.
    const std::string link = fLocks / "reader";
    ASSERT_EQ(symlink(device().c_str(), link.c_str()), 0);
    PortClaim held(link, [](const std::string&) {});
    BSerialPort port;
    ASSERT_GE(port.Open(link.c_str()), 0);
    // With a timeout set, a read on a silent line returns 0 instead of waiting for data that never
    // comes.
    port.SetTimeout(100000);
    uint8_t buffer[8];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(held.goneCause(), std::nullopt) << "a line gone quiet is not gone";

    // Closing the master end hangs up the line, so the next read fails with a negative result,
    // unlike the 0 of a silent one.
    fPty.closeMaster();
    EXPECT_LT(port.Read(buffer, sizeof buffer), 0);
    PtyPair again;
    ASSERT_TRUE(again.Ok());
    ASSERT_EQ(unlink(link.c_str()), 0);
    // The path now leads to a live terminal again, so merely checking that the node exists would
    // find nothing wrong.
    ASSERT_EQ(symlink(again.slavePath.c_str(), link.c_str()), 0);
    // The sentence names the link the claim was made with, not the node behind it, and being no
    // USB adapter it gets the general advice.
    EXPECT_EQ(held.goneCause(),
              "its device " + link + " went away; check the cable, then plug it in again.");
}

}  // namespace
}  // namespace zorv::test
