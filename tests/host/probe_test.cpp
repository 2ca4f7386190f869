// The importer's own greetings (session/probe.h), the speed note and the ModemManager look-up, in
// this process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "device/BSerialPort.h"
#include "importer/session/port_claim.h"
#include "importer/session/probe.h"
#include "importer/session/serial_ports.h"
#include "sim/virtual_reader.h"
#include "importer/session/speed_note.h"
#include "importer/session/stop.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::importer {
namespace {

using zorv::test::ScopedEnv;
using zorv::test::ScratchDir;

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
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x00, 0x22, 0x44, 0x66, 0x88, 0xAA, 0xCC, 0xEE}));
}

TEST_F(Probe, APortAnotherHoldsIsLeftAlone) {
    BSerialPort held;
    ASSERT_GE(held.Open(fReader.devicePath().c_str()), 0);
    EXPECT_EQ(probeReader(fReader.devicePath(), allSpeeds()).kind, ProbeResult::Kind::Busy);
    EXPECT_TRUE(fReader.log().empty());
}

TEST_F(Probe, ASilentReaderCostsOneShortWaitASpeedAndAStopEndsItAtOnce) {
    sim::Options silent;
    silent.rules = {{sim::Fault::FallSilent, 1}};
    sim::VirtualReader quiet(std::move(silent));
    std::string error;
    ASSERT_TRUE(quiet.start(&error)) << error;
    ProbeOptions options;
    options.replyWait = std::chrono::milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probeReader(quiet.devicePath(), allSpeeds(), options).kind,
              ProbeResult::Kind::Silent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    StopScope scope;
    Stop::request();
    EXPECT_EQ(probeReader(quiet.devicePath(), allSpeeds()).kind, ProbeResult::Kind::Stopped);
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
    EXPECT_EQ(runningPortTakers(proc.path()), (Names{"ModemManager", "brltty", "gpsd"}));
    EXPECT_EQ(runningPortTakers(proc / "missing"), Names{});
}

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
    EXPECT_EQ(speedNotePath(device).rfind(fHome / "state/zorv/", 0), 0u);
    for (const char* text : {"", "12345\n", "fast\n"}) {
        zorv::test::writeText(speedNotePath(device), text);
        EXPECT_FALSE(notedSpeed(device)) << text;
    }
}

}  // namespace
}  // namespace zorv::importer
