// The importer's own greetings (session/probe.h), the speed note and the ModemManager look-up, in
// this process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/BSerialPort.h"
#include "device/pty_fixture.h"
#include "importer/import.h"
#include "importer/session/port_claim.h"
#include "importer/session/probe.h"
#include "importer/session/serial_ports.h"
#include "sim/virtual_reader.h"
#include "importer/session/speed_note.h"
#include "importer/session/stop.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/wire_framing.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

using zorv::test::Bytes;
using zorv::test::ScopedEnv;
using zorv::test::ScratchDir;

// GoogleTest builds this fixture anew for each test, so a test begins with a newly started reader
// and a log holding nothing from the test before. A failed assertion in SetUp skips the test body,
// so no probe runs against a reader that did not start.
class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(fReader.start(&error)) << error;
    }
    sim::VirtualReader fReader{sim::Options{}};
};

TEST_F(Probe, AnAnswerAtTheStartSpeedLeavesTheSequenceBackAtTheStart) {
    ProbeResult found = probeReader(fReader.devicePath(), allSpeeds());
    EXPECT_EQ(found.kind, ProbeResult::Kind::Answered);
    EXPECT_EQ(found.bps, 9600u);
    EXPECT_FALSE(found.reset);
    // The greeting, then empty exchanges until the next code is the greeting's own again.
    std::vector<uint8_t> codes;
    for (const sim::FrameLogEntry& entry : fReader.log())
        if (entry.direction == sim::Direction::ToReader) codes.push_back(entry.data.at(0));
    // One greeting and seven empty exchanges make eight codes, each 0x22 above the last: 0x00 + 7
    // * 0x22 = 0xEE. Ending on any other code would leave the reader expecting something else than
    // the 0x00 the next greeting carries.
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x00, 0x22, 0x44, 0x66, 0x88, 0xAA, 0xCC, 0xEE}));
}

TEST_F(Probe, APortAnotherHoldsIsLeftAlone) {
    BSerialPort held;
    ASSERT_GE(held.Open(fReader.devicePath().c_str()), 0);
    EXPECT_EQ(probeReader(fReader.devicePath(), allSpeeds()).kind, ProbeResult::Kind::Busy);
    // Busy alone would not show that the holder was left undisturbed; the empty log shows that no
    // frame reached the reader.
    EXPECT_TRUE(fReader.log().empty());
}

TEST_F(Probe, ASilentReaderCostsOneShortWaitASpeedAndAStopEndsItAtOnce) {
    sim::Options silent;
    silent.rules = {{sim::Fault::FallSilent, 1}};
    sim::VirtualReader quiet(std::move(silent));
    std::string error;
    ASSERT_TRUE(quiet.start(&error)) << error;
    ProbeOptions options;
    // Five speeds at 100 ms each come to about half a second, so the two-second bound below leaves
    // room for opening and setting the port but not for long waits at each speed.
    options.replyWait = std::chrono::milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probeReader(quiet.devicePath(), allSpeeds(), options).kind,
              ProbeResult::Kind::Silent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // The scope has to open before the request, since opening one forgets a stop asked for
    // earlier. The same silent reader then gives Stopped and not Silent, which shows that the stop
    // decides the result.
    StopScope scope;
    Stop::request();
    EXPECT_EQ(probeReader(quiet.devicePath(), allSpeeds()).kind, ProbeResult::Kind::Stopped);
}

// A reader on the far end of a pseudo-terminal, framed with the tests' own framing: it hears
// only frames sent at its own speed, answers each with the next code, and takes the speed a
// rate command names once it has answered. Every frame the port sent is kept as hex with the
// line's speed, so the probe's bytes are checked against the reader's own examples and not
// against the wire library it shares with the virtual reader.
class FramedReader {
public:
    // The thread starts in the body, when all members are already initialised, because serve()
    // uses them at once. The pty is held by reference and must outlive this object.
    FramedReader(PtyPair& pty, speed_t speed) : fPty(pty), fSpeed(speed) {
        fThread = std::thread([this] { serve(); });
    }
    ~FramedReader() { heard(); }
    // Ends the reader and then returns its list: the join makes the thread's last writes visible
    // here, so fHeard needs no lock. Nothing is answered after this call, so it belongs after the
    // probe; a second call, such as the destructor's, finds nothing to join.
    std::vector<std::string> heard() {
        fDone = true;
        if (fThread.joinable()) fThread.join();
        return fHeard;
    }

private:
    void serve() {
        zorv::test::FrameSplitter splitter;
        while (!fDone) {
            for (uint8_t byte : fPty.readMaster(1, 20)) {
                if (!splitter.feed(byte)) continue;
                termios line{};
                // A pseudo-terminal passes bytes on whatever speed is set, so the effect of a
                // wrong speed has to be produced here, by reading the port's settings when a frame
                // is complete.
                fPty.slaveSettings(&line);
                const speed_t at = cfgetospeed(&line);
                // Logged before the speed is compared, so greetings this reader ignores still show
                // up in the expected lists. The three speeds between 9600 and 115200 all appear as
                // "other".
                fHeard.push_back(hexOf(splitter.frame()) + " @" +
                                 (at == B9600     ? "9600"
                                  : at == B115200 ? "115200"
                                                  : "other"));
                Bytes data;
                // At least two bytes are needed because the last one is dropped next and data[0]
                // must still exist.
                if (at != fSpeed || !zorv::test::unframe(splitter.frame(), &data) ||
                    data.size() < 2)
                    continue;
                // Drops the checksum, which unframe leaves in place. For the rate command 22 01 03
                // 00 DA this leaves the four bytes tested below.
                data.pop_back();
                // Sized at once: GCC 12 at -O2 takes an insert after a one-byte vector for a
                // copy out of bounds (-Warray-bounds).
                Bytes reply(data.size());
                reply[0] = zorv::test::replyCode(data[0]);
                // The reply repeats the command's bytes after the code and ends with 0x00; an
                // empty packet is answered with the code alone.
                std::copy(data.begin() + 1, data.end(), reply.begin() + 1);
                if (reply.size() > 1) reply.push_back(0x00);
                fPty.writeMaster(zorv::test::frameOf(reply));
                // The speed changes after the reply is written, so the answer still belongs to the
                // old speed and the next frame must come at the new one. Rate 0 means 9600 here
                // and every other rate 115200.
                if (data.size() == 4 && data[1] == 0x01 && data[2] == 0x03)
                    fSpeed = data[3] == 0 ? B9600 : B115200;
            }
        }
    }
    static std::string hexOf(const Bytes& bytes) {
        std::string text;
        // Room for a space, two hex digits and the terminating null.
        char digits[4];
        for (uint8_t byte : bytes) {
            snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
            text += digits;
        }
        return text;
    }

    PtyPair& fPty;
    speed_t fSpeed;
    // Set by the test's thread while serve() reads it in its loop, hence atomic.
    std::atomic<bool> fDone{false};
    std::vector<std::string> fHeard;
    std::thread fThread;
};

TEST(ProbeFrames, AreTheReadersGreetingRateCommandAndEmptyPacketsAsTheLineCarriesThem) {
    // C0 and C1 enclose the frame, and the byte before C1 brings the sum of those between to a
    // multiple of 256: the data adds up to 0x1EB, and 0xEB + 0x15 = 0x100.
    const std::string greeting = "C0 00 01 01 53 4F 4E 59 20 20 20 20 20 15 C1";
    const std::vector<std::string> empties = {"C0 66 9A C1", "C0 88 78 C1", "C0 AA 56 C1",
                                              "C0 CC 34 C1", "C0 EE 12 C1"};
    struct Case {
        const char* name;
        speed_t readerAt;
        std::vector<std::string> heard;
    };
    // A greeting without an answer does not use up its code, so the second case repeats the
    // identical frame at each speed. The rate command then takes 0x22 and the check at 9600 takes
    // 0x44, so both cases end on 0xEE.
    const Case cases[] = {
        {"at its start speed: the greeting, then empty packets back to the greeting's code",
         B9600,
         {greeting + " @9600", "C0 22 DE C1 @9600", "C0 44 BC C1 @9600", empties[0] + " @9600",
          empties[1] + " @9600", empties[2] + " @9600", empties[3] + " @9600",
          empties[4] + " @9600"}},
        {"at 115200: greeted at each speed, told to take rate 0, checked at 9600",
         B115200,
         {greeting + " @9600", greeting + " @other", greeting + " @other", greeting + " @other",
          greeting + " @115200", "C0 22 01 03 00 DA C1 @115200", "C0 44 BC C1 @9600",
          empties[0] + " @9600", empties[1] + " @9600", empties[2] + " @9600",
          empties[3] + " @9600", empties[4] + " @9600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        // Declared after the pty, so its thread is joined before the pty is destroyed, even when
        // an assertion leaves the loop body early.
        FramedReader reader(pty, c.readerAt);
        StopScope run;  // forgets a stop an earlier case asked for, as a run's first one does
        ProbeOptions options;
        options.replyWait = std::chrono::milliseconds(300);
        const ProbeResult result = probeReader(pty.slavePath, allSpeeds(), options);
        EXPECT_EQ(result.kind, ProbeResult::Kind::Answered);
        // The speed reported is the one the reader was found at, not the 9600 it is left at;
        // `reset` tells the two cases apart.
        EXPECT_EQ(result.bps, c.readerAt == B9600 ? 9600u : 115200u);
        EXPECT_EQ(result.reset, c.readerAt != B9600);
        EXPECT_EQ(reader.heard(), c.heard);
    }
}

// Leaves the reader on `path` at the speed of `rateId` as a session that never closed does:
// greeted at 9600 bps and told to switch, with the tests' own framing. False when it did not
// answer both.
bool leaveReaderAt(const std::string& path, uint8_t rateId) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios line{};
    tcgetattr(fd, &line);
    // Raw mode keeps the terminal from echoing, translating or acting on bytes of a frame. CLOCAL
    // below makes it ignore the modem lines, and CREAD lets it receive.
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    tcsetattr(fd, TCSANOW, &line);
    // Sends one frame and waits for one whole frame back, without looking at what it says. The
    // 2000 ms limit starts again with each byte, and a short write counts as a failure.
    auto exchange = [fd](const Bytes& data) {
        const Bytes frame = zorv::test::frameOf(data);
        if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return false;
        zorv::test::FrameSplitter splitter;
        pollfd wait{fd, POLLIN, 0};
        uint8_t byte = 0;
        while (poll(&wait, 1, 2000) > 0 && read(fd, &byte, 1) == 1)
            if (splitter.feed(byte)) return true;
        return false;
    };
    // The rate command is sent only if the greeting was answered, and carries the next code, 0x22.
    // Nothing follows it, so the reader stays at the new speed when the port is closed.
    const bool left = exchange({0x00, 0x01, 0x01, 'S', 'O', 'N', 'Y', ' ', ' ', ' ', ' ', ' '}) &&
                      exchange({0x22, 0x01, 0x03, rateId});
    close(fd);
    return left;
}

class NoticesKept : public ImportEvents {
public:
    void notice(const std::string& sentence) override { notices.push_back(sentence); }
    std::vector<std::string> notices;
};

TEST(ProbeFirst, AReaderLeftAtAnySpeedWithoutANoteIsSetBackAndOpenedWithinTenSeconds) {
    ScratchDir state("zorv-probe-state");
    ScopedEnv stateHome("XDG_STATE_HOME", state.path());  // no note of any session
    struct Case {
        uint8_t rateId;
        uint32_t bps;
    };
    for (const Case c : {Case{1, 19200}, Case{2, 38400}, Case{3, 57600}, Case{4, 115200}}) {
        SCOPED_TRACE(c.bps);
        sim::Options store;
        store.store.pictures = {sim::PictureStore::synthetic("P1.JPG", 2000, 1)};
        sim::VirtualReader reader(std::move(store));
        std::string error;
        ASSERT_TRUE(reader.start(&error)) << error;
        ASSERT_TRUE(leaveReaderAt(reader.devicePath(), c.rateId));
        // Checks the starting point: without it, a reader still at 9600 could make the rest look
        // like a probe that had nothing to do.
        ASSERT_EQ(reader.lineBps(), c.bps);

        SessionOptions options;
        options.port = reader.devicePath();
        options.speedIndex = kDefaultSpeedIndex;
        options.pluginPath = ZORV_BUILD_DIR "/lib/libzorv_msac-sr1.so";
        NoticesKept events;
        const auto start = std::chrono::steady_clock::now();
        {
            // The inner block destroys the session before the clock is read, so the ten seconds
            // cover closing it too, and the notices and line speed are checked on a finished
            // session.
            ImportSession session(options, events);
            EXPECT_EQ(session.countPictures(), 1);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(events.notices,
                  std::vector<std::string>{"The reader was left at " + std::to_string(c.bps) +
                                           " bps by an earlier session; it is "
                                           "back at 9600 bps."});
        EXPECT_EQ(reader.lineBps(), 9600u);
    }
}

TEST(ProbeWords, TheInUseSentenceNamesTheHolderWhereItIsKnown) {
    BSerialPort::Holder holder;
    EXPECT_EQ(inUseSentence("/dev/ttyUSB0", holder),
              "The port /dev/ttyUSB0 is in use by another program.");
    holder.pid = 4242;
    holder.command = "minicom";
    EXPECT_EQ(inUseSentence("/dev/ttyUSB0", holder),
              "The port /dev/ttyUSB0 is in use by another program (pid 4242, minicom).");
    EXPECT_EQ(speedsBut(9600), (std::vector<uint32_t>{19200, 38400, 57600, 115200}));
}

TEST(PortTakers, AreFoundByTheNamesOfProcesses) {
    ScratchDir proc("zorv-proc");
    // Builds a folder like one in Linux's /proc, where `comm` holds the process name and a
    // newline; the look-up must match the name without that newline.
    auto process = [&](const std::string& pid, const std::string& comm) {
        proc.makeFolder(pid);
        zorv::test::writeText(proc / pid + "/comm", comm + "\n");
    };
    using Names = std::vector<std::string>;
    process("1", "systemd");
    process("self", "ModemManager");  // not a process number
    process("90", "gpsdctl");         // not gpsd itself
    EXPECT_EQ(runningPortTakers(proc.path()), Names{});
    process("812", "ModemManager");
    EXPECT_EQ(runningPortTakers(proc.path()), Names{"ModemManager"});
    process("20", "gpsd");
    process("700", "brltty");
    process("701", "brltty");
    // The result is in byte order of the names, capitals first, and not in order of pid (20, 700,
    // 701, 812). The two brltty processes give one entry.
    EXPECT_EQ(runningPortTakers(proc.path()), (Names{"ModemManager", "brltty", "gpsd"}));
    EXPECT_EQ(runningPortTakers(proc / "missing"), Names{});
}

// Members are built in the order declared, so fHome must come before the variable that points to
// it. With HOME in a scratch folder and the other two variables unset, the tests neither read nor
// change the user's own notes.
class SpeedNote : public ::testing::Test {
protected:
    ScratchDir fHome{"zorv-note"};
    ScopedEnv fHomeVar{"HOME", fHome.path()};
    ScopedEnv fState{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv fPorts{"ZORV_SERIAL_PORTS", std::nullopt};
};

TEST_F(SpeedNote, IsKeptPerDeviceUnderTheStateFolderAndReplacedInOneStep) {
    const std::string device = fHome / "ttyFAKE0";
    zorv::test::writeText(device, "");
    // A link gives the same device a second name. Notes written and read through either name must
    // meet in one file, which is why two calls to noteSpeed leave a single entry.
    ASSERT_EQ(symlink(device.c_str(), (fHome / "by-id").c_str()), 0);
    EXPECT_EQ(stateDirectory(), fHome / ".local/state/zorv");
    EXPECT_FALSE(notedSpeed(device));

    ASSERT_TRUE(noteSpeed(device, 57600));
    EXPECT_EQ(notedSpeed(device), 57600u);
    EXPECT_EQ(notedSpeed(fHome / "by-id"), 57600u) << "every name of the device finds it";
    ASSERT_TRUE(noteSpeed(fHome / "by-id", 115200));
    EXPECT_EQ(notedSpeed(device), 115200u);
    EXPECT_EQ(zorv::test::Entries(stateDirectory()).size(), 1u) << "no temporary file is left";

    forgetSpeed(device);
    EXPECT_FALSE(notedSpeed(device));
}

TEST_F(SpeedNote, ANoteThatIsNoSpeedIsNone) {
    ScopedEnv state("XDG_STATE_HOME", fHome / "state");
    const std::string device = fHome / "ttyFAKE1";
    ASSERT_TRUE(noteSpeed(device, 19200));
    // rfind from position 0 matches only at the start, so this checks that the path begins with
    // the folder from XDG_STATE_HOME.
    EXPECT_EQ(speedNotePath(device).rfind(fHome / "state/zorv/", 0), 0u);
    // An empty file, a number outside the known speeds and a word must each read as no note.
    for (const char* text : {"", "12345\n", "fast\n"}) {
        zorv::test::writeText(speedNotePath(device), text);
        EXPECT_FALSE(notedSpeed(device)) << text;
    }
}

}  // namespace
}  // namespace zorv::test
