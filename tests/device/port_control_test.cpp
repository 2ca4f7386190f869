// The serial port's control over its line beyond reading and writing: a stop that ends every
// wait at once, one program a port, the line settings put back, and what /proc and sysfs tell.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "device/BSerialPort.h"
#include "device/pty_fixture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zorv::test::waitUntil;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

void onSignal(int) {
    BSerialPort::InterruptAll();
}

class PortControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        port.SetDataRate(B_9600_BPS);
        port.SetFlowControl(0);
        port.SetTimeout(3000000);
    }
    void TearDown() override { BSerialPort::ClearInterrupt(); }

    PtyPair pty;
    BSerialPort port;
};

TEST_F(PortControlTest, AStopFromASignalHandlerEndsAReadAtOnceAndEveryWaitUntilCleared) {
    ASSERT_GE(port.Open(pty.slavePath.c_str()), 0);
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    ssize_t got = 1;
    double waited = 0;
    std::atomic<pid_t> waiting{0};
    std::thread reader([&] {
        uint8_t buffer[256];
        waiting = thisThread();
        const auto start = Clock::now();
        got = port.Read(buffer, sizeof buffer);
        waited = secondsSince(start);
    });
    EXPECT_TRUE(waitUntil([&] { return waiting != 0 && waitingInPoll(waiting); }, 10s))
        << "the read never waited";
    const auto signalled = Clock::now();
    kill(getpid(), SIGUSR1);
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(got, B_INTERRUPTED);
    EXPECT_LT(secondsSince(signalled), 0.5);
    EXPECT_LT(waited, 1.5);

    // While it lasts nothing waits: reads fail, writes are dropped, the rate still changes.
    const uint8_t early[2] = {0x11, 0x22};
    uint8_t buffer[16];
    ASSERT_TRUE(pty.writeMaster({0x55}));
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, sizeof buffer), B_INTERRUPTED);
    EXPECT_EQ(port.Write(early, 2), B_INTERRUPTED);
    EXPECT_EQ(port.Drain(), B_INTERRUPTED);
    EXPECT_EQ(port.SetDataRate(B_57600_BPS), B_OK);
    EXPECT_LT(secondsSince(start), 0.5);
    struct termios tio;
    ASSERT_TRUE(pty.slaveSettings(&tio));
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B57600));
    EXPECT_FALSE(pty.masterHasInput());

    // Cleared: what was on its way during the stop is dropped, the line works as before.
    BSerialPort::ClearInterrupt();
    // Output gathered when a stop comes does not go out after it either.
    ASSERT_EQ(port.Write(early, 2), 2);
    BSerialPort::InterruptAll();
    BSerialPort::ClearInterrupt();
    const uint8_t command[3] = {0xC0, 0x00, 0xC1};
    ASSERT_EQ(port.Write(command, 3), 3);
    ASSERT_EQ(port.Drain(), B_OK);
    EXPECT_EQ(pty.readMaster(16, 300), (std::vector<uint8_t>{0xC0, 0x00, 0xC1}));
    ASSERT_TRUE(pty.writeMaster({0x66}));
    ASSERT_EQ(port.Read(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 0x66);
}

TEST_F(PortControlTest, AStopEndsAWriteHeldByAFullLine) {
    port.SetDataRate(B_115200_BPS);
    ASSERT_GE(port.Open(pty.slavePath.c_str()), 0);
    // Far more than the pseudo-terminal holds while nobody reads the far end.
    std::vector<uint8_t> block(1 << 20, 0x5A);
    ssize_t written = 0;
    std::atomic<pid_t> waiting{0};
    std::thread writer([&] {
        waiting = thisThread();
        written = port.Write(block.data(), block.size());
    });
    EXPECT_TRUE(waitUntil([&] { return waiting != 0 && waitingInPoll(waiting); }, 10s))
        << "the write never waited for the full line";
    const auto stopped = Clock::now();
    BSerialPort::InterruptAll();
    writer.join();
    EXPECT_EQ(written, B_INTERRUPTED);
    EXPECT_LT(secondsSince(stopped), 0.5);
}

// A process holding the device, started as a program of its own.
class Holder {
public:
    // `lock`: flock(1) takes the lock and holds it; otherwise sleep(1) only has it open.
    Holder(const std::string& device, bool lock) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::vector<std::string> args;
        if (lock) {
            args = {"flock", "--nonblock", "--close", device, "sleep", "30"};
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, device.c_str(), O_RDWR | O_NOCTTY, 0);
            args = {"sleep", "30"};
        }
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // A group of its own, so that stopping it stops what it started.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Holder() { Stop(); }
    void Stop() {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid = -1;
};

// Waits until /proc shows a holder of the device.
bool waitForHolder(const std::string& device, BSerialPort::Holder* holder) {
    return waitUntil([&] { return BSerialPort::FindHolder(device.c_str(), holder); }, 2s, 20ms);
}

TEST_F(PortControlTest, APortHeldByAnotherProgramFailsBusyAtOnceAndIsLeftUntouched) {
    BSerialPort::Holder none;
    EXPECT_FALSE(BSerialPort::FindHolder(pty.slavePath.c_str(), &none));

    // Another session on the port, as another zorv would have it.
    BSerialPort first;
    first.SetDataRate(B_57600_BPS);
    ASSERT_GE(first.Open(pty.slavePath.c_str()), 0);
    ASSERT_TRUE(pty.writeMaster({1, 2, 3}));
    // Arrived: the three bytes wait in the first session's input.
    ASSERT_TRUE(waitUntil(
        [&] {
            int queued = 0;
            return ioctl(first.FileDescriptor(), FIONREAD, &queued) == 0 && queued == 3;
        },
        10s));
    struct termios before;
    ASSERT_TRUE(pty.slaveSettings(&before));

    port.SetDataRate(B_115200_BPS);
    const auto start = Clock::now();
    EXPECT_EQ(port.Open(pty.slavePath.c_str()), B_BUSY);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_FALSE(port.IsOpen());
    struct termios after;
    ASSERT_TRUE(pty.slaveSettings(&after));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    uint8_t buffer[8];
    first.SetTimeout(500000);
    EXPECT_EQ(first.Read(buffer, sizeof buffer), 3);  // its input was not flushed

    first.Close();
    EXPECT_GE(port.Open(pty.slavePath.c_str()), 0);
}

// A plain open(2) of `device` for reading and writing, as a terminal program that looks for
// no lock makes it, by another user: root passes the exclusive open, so a child of root first
// becomes nobody. 0 when it opened, else its errno.
int openAsAnotherUser(const std::string& device) {
    const bool root = geteuid() == 0;
    if (root && chown(device.c_str(), kNobody, static_cast<gid_t>(-1)) != 0) return errno;
    const pid_t child = fork();
    if (child == 0) {
        if (root && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                     setresuid(kNobody, kNobody, kNobody) != 0))
            _exit(EPERM);
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(PortControlTest, WhileOpenTheDeviceIsRefusedToAnotherUsersOpenAndFreeAfterClose) {
    ASSERT_GE(port.Open(pty.slavePath.c_str()), 0);
    EXPECT_EQ(openAsAnotherUser(pty.slavePath), EBUSY);
    port.Close();
    EXPECT_EQ(openAsAnotherUser(pty.slavePath), 0) << "the other user may open it at all";
}

TEST_F(PortControlTest, AnotherProgramsHoldIsNamedAndEndsWithIt) {
    struct Case {
        const char* name;
        bool lock;
        const char* command;
        bool busy;  // Open fails while it holds the device
    };
    const Case cases[] = {
        {"a lock", true, "flock", true},
        {"only open", false, "sleep", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder holder(pty.slavePath, c.lock);
        ASSERT_GT(holder.pid, 0);
        BSerialPort::Holder found;
        ASSERT_TRUE(waitForHolder(pty.slavePath, &found));
        EXPECT_EQ(found.pid, holder.pid);
        EXPECT_EQ(found.command, c.command);
        if (c.busy) {
            EXPECT_EQ(port.Open(pty.slavePath.c_str()), B_BUSY);
        } else {
            EXPECT_GE(port.Open(pty.slavePath.c_str()), 0);
            port.Close();
        }
        // However it ends, its hold ends with it.
        holder.Stop();
        EXPECT_GE(port.Open(pty.slavePath.c_str()), 0);
        port.Close();
    }
}

TEST_F(PortControlTest, CloseReturnsTheLineSettingsItFound) {
    // A terminal as a shell leaves it: canonical, echoing, 4800 bps.
    const int fd = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios cooked;
    ASSERT_EQ(tcgetattr(fd, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO;
    cfsetispeed(&cooked, B4800);
    cfsetospeed(&cooked, B4800);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &cooked), 0);
    struct termios before;
    ASSERT_TRUE(pty.slaveSettings(&before));

    ASSERT_GE(port.Open(pty.slavePath.c_str()), 0);
    struct termios during;
    ASSERT_TRUE(pty.slaveSettings(&during));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    port.Close();

    struct termios after;
    ASSERT_TRUE(pty.slaveSettings(&after));
    EXPECT_EQ(cfgetospeed(&after), speed_t(B4800));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    close(fd);
}

TEST(LatencyTimerTest, TheAdaptersTimerIsReadFromSysfs) {
    const zorv::test::ScratchDir scratch("zorv-sysfs");
    const fs::path root = scratch.path();
    const std::pair<const char*, const char*> files[] = {
        {"ttyUSB0", "16\n"}, {"ttyUSB1", "1"}, {"ttyUSB2", "fast\n"}, {"ttyUSB3", ""}};
    for (const auto& file : files) {
        fs::create_directories(root / file.first / "device");
        std::ofstream(root / file.first / "device" / "latency_timer") << file.second;
    }
    fs::create_directories(root / "ttyS0" / "device");  // a UART: no timer
    struct Case {
        const char* tty;
        int32 expected;
    };
    const Case cases[] = {{"ttyUSB0", 16}, {"ttyUSB1", 1},  {"ttyUSB2", -1}, {"ttyUSB3", -1},
                          {"ttyS0", -1},   {"ttyACM9", -1}, {"..", -1},      {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty);
        EXPECT_EQ(BSerialPort::LatencyTimerOf(root.c_str(), c.tty), c.expected);
    }

    // A pseudo-terminal has neither a timer nor low latency to give.
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    BSerialPort port;
    EXPECT_EQ(port.LatencyTimer(), -1);
    ASSERT_GE(port.Open(pty.slavePath.c_str()), 0);
    EXPECT_EQ(port.LatencyTimer(), -1);
    EXPECT_FALSE(port.LowLatency());
}

}  // namespace
