// The test-support library where a fault would hide others: a child that outlives its limit,
// a signal taken for an exit, a variable that leaks into the child, a wait that never ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host_interface/diagnostics.h"
#include "support/diagnostics_collector.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/wait_until.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

ProcessResult shell(const std::string& script, ProcessOptions options = {}) {
    return runProcess({"/bin/sh", "-c", script}, options);
}

TEST(SupportProcess, TellsExitSignalAndTimeLimitApart) {
    struct Case {
        const char* script;
        int status;
        int signal;
        bool timedOut;
    };
    // In the second case the shell signals itself, so there is no exit status. In the third, exec
    // puts sleep in the shell's place, so the SIGKILL at 300 ms hits the process that holds the
    // pipes; signal is still 0, because a time-out is reported by timedOut alone.
    const Case cases[] = {
        {"exit 3", 3, 0, false},
        {"kill -TERM $$", -1, SIGTERM, false},
        {"exec sleep 30", -1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ProcessOptions options;
        options.timeLimit = 300ms;
        const ProcessResult r = shell(c.script, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.timedOut, c.timedOut);
        // Far below the 30 seconds of the sleep, so a child left to run its course would fail
        // here.
        EXPECT_LT(r.seconds, 10.0);
    }
}

TEST(SupportProcess, CapturesBothStreamsAndSetsAndRemovesVariables) {
    // Set in this process first, so the child would inherit it and the nullopt below has something
    // to remove.
    ScopedEnv inherited("ZORV_SUPPORT_GONE", std::string("here"));
    ProcessOptions options;
    options.env = {{"ZORV_SUPPORT_SET", "set"}, {"ZORV_SUPPORT_GONE", std::nullopt}};
    // Without a colon, ${NAME-unset} gives "unset" only for a variable that does not exist; one
    // that is merely empty would print "set:" and fail.
    const ProcessResult r =
        shell("echo \"${ZORV_SUPPORT_SET}:${ZORV_SUPPORT_GONE-unset}\"; echo oops >&2", options);
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, "set:unset\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(SupportProcess, ABackgroundChildGivesItsFirstLineAndStopsOnASignal) {
    // exec lets sleep take over the shell's process id, so the SIGINT sent by stop reaches it
    // directly.
    Process child({"/bin/sh", "-c", "echo ready; exec sleep 30"});
    ASSERT_TRUE(child.running()) << child.startError();
    EXPECT_EQ(child.firstLine(10s), std::optional<std::string>("ready"));
    const ProcessResult r = child.stop(SIGINT, 10s);
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(child.running());
}

TEST(SupportScratchDir, RemovesWhatWasMadeReadOnly) {
    std::string path;
    {
        ScratchDir scratch("zorv-support");
        path = scratch.path();
        const std::string locked = scratch.makeFolder("a/locked");
        ASSERT_TRUE(writeText(locked + "/file", "x"));
        std::filesystem::permissions(
            locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    // The inner block has ended, so the destructor has run. Removing the file needed write
    // permission on "locked", which removeTree had to give back.
    EXPECT_FALSE(exists(path));
}

TEST(SupportCollector, WaitsForTextsPostedFromAnotherThread) {
    DiagnosticsCollector collector;
    msgtarget = &collector;
    std::thread poster([] {
        for (int i = 0; i < 50; ++i) debug(BString("text"), i);
        debug("last");
    });
    // EXPECT and not ASSERT: returning early would destroy `poster` unjoined, which terminates the
    // program.
    EXPECT_TRUE(collector.waitForText("last", 10s));
    // 50 numbered texts, 0 to 49, and "last" make 51.
    EXPECT_TRUE(collector.waitForCount(51, 10s));
    // Joined before msgtarget is cleared, so the thread is not posting when its target goes away.
    poster.join();
    EXPECT_FALSE(collector.waitForText("never", 20ms));
    EXPECT_EQ(collector.count("text 49"), 1);
    EXPECT_EQ(collector.strays(), 0);
    msgtarget = nullptr;
}

TEST(SupportWaitUntil, GivesUpAtTheDeadline) {
    int asked = 0;
    // The count starts at 0 and only grows, so the predicate stays false and merely counts how
    // often it was asked.
    EXPECT_FALSE(waitUntil([&] { return ++asked < 0; }, 30ms));
    EXPECT_GT(asked, 1);
    // Even a limit of 0 asks once before looking at the clock.
    EXPECT_TRUE(waitUntil([] { return true; }, 0ms));
}

}  // namespace
}  // namespace zorv::test
