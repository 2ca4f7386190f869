// zorv as a process on the virtual reader's pseudo-terminal, with other programs on the port:
// one that holds it open without any lock is named within a second (zorv check, zorv find);
// lock files of the terminal programs' convention are honoured when live and removed when
// stale; zorv's own is there while it imports and gone however it ends, but for SIGKILL,
// after which the next run finds it stale.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "device/BSerialPort.h"
#include "importer/session/lock_file.h"
#include "reader_process_fixture.h"

namespace zorv::test {
namespace {

using ZorvWithOthersOnThePort = ZorvOnReader;

bool installed(const std::string& program) {
    ProcessOptions options;
    options.searchPath = true;
    options.capture = false;
    return runProcess({"sh", "-c", "command -v " + program}, options).exited(0);
}

// The first process /proc shows with `command` holding the device, within `limit`.
std::optional<BSerialPort::Holder> holderNamed(const std::string& device,
                                               const std::string& command, milliseconds limit) {
    std::optional<BSerialPort::Holder> found;
    waitUntil(
        [&] {
            for (const BSerialPort::Holder& holder : BSerialPort::FindOpenHolders(device.c_str()))
                if (holder.command == command) found = holder;
            return found.has_value();
        },
        limit, milliseconds(20));
    return found;
}

// A program that holds the port open, takes no lock and writes no lock file.
class PortHolder {
public:
    // `how`: "helper" (a sleep(1) with the device as a descriptor), or "minicom" (minicom -o,
    // on a terminal of its own from script(1)).
    PortHolder(const std::string& how, const std::string& device) : fCommand(how) {
        ProcessOptions options;
        options.searchPath = true;
        options.capture = false;
        if (how == "minicom") {
            options.env["TERM"] = "vt100";
            fProcess = std::make_unique<Process>(
                std::vector<std::string>{"script", "-qfc", "minicom -o -D " + device, "/dev/null"},
                options);
        } else {
            fCommand = "sleep";
            const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            options.inherit = {fd};
            fProcess = std::make_unique<Process>(std::vector<std::string>{"sleep", "60"}, options);
            close(fd);
        }
        if (auto holder = holderNamed(device, fCommand, seconds(10))) fPid = holder->pid;
    }
    ~PortHolder() {
        // minicom is script's child and may outlive it.
        if (fPid > 0) kill(fPid, SIGKILL);
    }
    pid_t pid() const { return fPid; }
    const std::string& command() const { return fCommand; }

private:
    std::string fCommand;
    std::unique_ptr<Process> fProcess;
    pid_t fPid = -1;
};

TEST_F(ZorvWithOthersOnThePort, AProgramHoldingItWithoutALockIsNamedWithinASecond) {
    startReader(sim::Options{});
    for (const std::string how : {"helper", "minicom"}) {
        SCOPED_TRACE(how);
        if (how == "minicom" && !installed("minicom")) {
            std::printf("minicom is not installed (scripts/deps.sh test installs it); skipped\n");
            continue;
        }
        PortHolder holder(how, port());
        ASSERT_GT(holder.pid(), 0) << "the holder never had the port";
        const std::string sentence = "The port " + port() + " is in use by another program (pid " +
                                     std::to_string(holder.pid()) + ", " + holder.command() + ").";

        const size_t heard = reader().log().size();  // minicom may send a byte or two itself
        ProcessResult check = runProcess(zorv({"check"}), options(seconds(10)));
        std::printf("%s on the port: check told in %.2f s\n", how.c_str(), check.seconds);
        EXPECT_TRUE(check.exited(1)) << check.err;
        EXPECT_EQ(check.err, "zorv: " + sentence + "\n");
        EXPECT_LT(check.seconds, 1.0);

        ProcessOptions find = options(seconds(10));
        find.env["ZORV_SERIAL_PORTS"] = port();
        ProcessResult found = runProcess({zorvPath(), "find"}, find);
        EXPECT_TRUE(found.exited(1)) << found.err;
        EXPECT_NE(found.err.find(sentence + " Skipped serial1.\n"), std::string::npos) << found.err;
        EXPECT_LT(found.seconds, 1.0);
        EXPECT_EQ(reader().log().size(), heard) << "nothing sent on a port another program has";
    }
    // The far end of the line is no holder: the reader in this process (zorv's parent), and
    // zorv sim as a program of its own.
    ProcessResult check = runProcess(zorv({"check"}), options(seconds(30)));
    EXPECT_TRUE(check.exited(0)) << check.err;
    Process sim({zorvPath(), "sim"}, options());
    const std::optional<std::string> simPort = sim.firstLine(seconds(10));
    ASSERT_TRUE(simPort) << sim.err();
    // Nor zorv's parent: this test, with the port open as well.
    const int fd = open(simPort->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ProcessResult onSim =
        runProcess({zorvPath(), "--port", *simPort, "check"}, options(seconds(30)));
    close(fd);
    EXPECT_TRUE(onSim.exited(0)) << onSim.err;
}

std::string lockFileOf(const std::string& folder, const std::string& device) {
    return folder + "/" + importer::lockFileName(device);
}

TEST_F(ZorvWithOthersOnThePort, ALiveLockFileRefusesAndAStaleOneIsRemovedAndTheImportGoesOn) {
    sim::Options reader;
    reader.store = pictures(2, 3000);
    startReader(std::move(reader));
    const std::string lock = lockFileOf(fLocks, port());

    ProcessOptions quiet;
    quiet.searchPath = true;
    quiet.capture = false;
    Process other({"sleep", "60"}, quiet);
    ASSERT_TRUE(waitUntil(
        [&] { return readText("/proc/" + std::to_string(other.pid()) + "/comm") == "sleep\n"; },
        seconds(5), milliseconds(5)));
    const std::string live = "      " + std::to_string(other.pid()) + "\n";
    ASSERT_TRUE(writeText(lock, live));
    ProcessResult refused = runProcess(zorv({"get", "--out", folder("out")}), options(seconds(10)));
    EXPECT_TRUE(refused.exited(1)) << refused.err;
    EXPECT_EQ(refused.err, "zorv: The port " + port() + " is in use by another program (pid " +
                               std::to_string(other.pid()) + ", sleep).\n");
    EXPECT_LT(refused.seconds, 1.0);
    EXPECT_EQ(readText(lock), live);
    EXPECT_FALSE(exists(folder("out")));

    const std::string gone = std::to_string(other.pid());
    other.stop(SIGKILL, seconds(5));
    ProcessResult get = runProcess(zorv({"get", "--out", folder("out")}), options(seconds(60)));
    EXPECT_TRUE(get.exited(0)) << get.err;
    EXPECT_NE(get.err.find("Removed the stale lock file " + lock + ": its program (pid " + gone +
                           ") is gone."),
              std::string::npos)
        << get.err;
    EXPECT_TRUE(onlyWholePictures(folder("out"), pictures(2, 3000)));
    EXPECT_EQ(Entries(folder("out")).size(), 3u) << "both pictures and the record";
    EXPECT_FALSE(exists(lock)) << "zorv's own went with it";
}

struct Ending {
    const char* name;
    int signal;      // sent once zorv imports; 0: the reader's line goes instead
    bool twice;      // a second signal at once: the signal handler's own way out
    int exitStatus;  // -1: ended by the signal
    bool lockLeft;
};

class ZorvsOwnLockFile : public ZorvOnReader, public ::testing::WithParamInterface<Ending> {};

TEST_P(ZorvsOwnLockFile, IsThereWhileItImportsAndGoneHoweverItEndsButSIGKILL) {
    const Ending ending = GetParam();
    sim::Options options;
    options.pace = true;
    options.store = pictures(2, 20000);
    // Each closing exchange takes a while, so that a second signal comes during the close.
    if (ending.twice) options.think[sim::CommandKind::Empty] = milliseconds(200);
    startReader(std::move(options));
    const std::string lock = lockFileOf(fLocks, port());

    Process get(zorv({"get", "--out", folder("out")}), this->options());
    const pid_t zorvPid = get.pid();
    ASSERT_TRUE(waitForCommand("NextDownloadBlock")) << get.err();
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(zorvPid));
    EXPECT_EQ(readText(lock), expected);
    if (ending.signal != 0) {
        get.signal(ending.signal);
        if (ending.twice) {
            std::this_thread::sleep_for(milliseconds(300));
            get.signal(ending.signal);
        }
    } else
        reader().stop();  // the cable pulled
    ProcessResult ended = get.wait(seconds(60));
    if (ending.exitStatus >= 0)
        EXPECT_TRUE(ended.exited(ending.exitStatus)) << ended.err;
    else
        EXPECT_EQ(ended.signal, ending.signal) << ended.err;
    EXPECT_EQ(exists(lock), ending.lockLeft);
    if (ending.twice) {
        EXPECT_NE(ended.err.find("ended at once"), std::string::npos) << ended.err;
    }
    if (ending.signal == 0) {
        EXPECT_NE(ended.err.find("stopped answering while sending picture 1: its device " + port() +
                                 " went away; check the cable"),
                  std::string::npos)
            << ended.err;
    }
    if (!ending.lockLeft || ending.signal == 0) return;

    ProcessResult next = runProcess(zorv({"list"}), this->options(seconds(60)));
    EXPECT_TRUE(next.exited(0)) << next.err;
    EXPECT_NE(next.err.find("Removed the stale lock file " + lock + ": its program (pid " +
                            std::to_string(zorvPid) + ") is gone."),
              std::string::npos)
        << next.err;
    EXPECT_FALSE(exists(lock));
}

INSTANTIATE_TEST_SUITE_P(EachEnding, ZorvsOwnLockFile,
                         ::testing::Values(Ending{"Stop", SIGINT, false, -1, false},
                                           Ending{"StopAtOnce", SIGTERM, true, -1, false},
                                           Ending{"Failure", 0, false, 1, false},
                                           Ending{"Kill", SIGKILL, false, -1, true}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zorv::test
