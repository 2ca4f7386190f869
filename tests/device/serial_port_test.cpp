/*
 * Drives a BSerialPort over a pseudo-terminal pair: the port opens the slave end, and each test
 * plays the device at the master end. The fixture holds one pair and one port, and openLikeSession
 * gives the port its rate, flow control, blocking and time-out before it opens it. Input goes in
 * with writeMaster and comes out of Read; output may be gathered by Write until a flushing call
 * sends it to where readMaster can see it. Line settings are read back from the terminal itself,
 * so the tests see more than what the port remembers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/BSerialPort.h"
#include "device/pty_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Besides plain data this covers the bytes a cooked terminal would act on or alter, such as 0x03,
// 0x0D, 0x11 and 0x13.
std::vector<uint8_t> allByteValues() {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; i++) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// Reads from the port until `count` bytes have come or a read returns nothing.
std::vector<uint8_t> readPort(BSerialPort& port, size_t count) {
    std::vector<uint8_t> got;
    uint8_t buffer[256];
    while (got.size() < count) {
        // Asks for up to 256 bytes however few are still missing, so the result can be longer than
        // count and a comparison of the whole also catches surplus bytes.
        const ssize_t n = port.Read(buffer, sizeof(buffer));
        // Zero is a time-out and a negative value an error; both end the loop with a short result
        // instead of a hang.
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

class SerialPortTest : public ::testing::Test {
protected:
    // After a fatal failure here gtest skips the test body, so no test runs without a working
    // pair.
    void SetUp() override { ASSERT_TRUE(pty.Ok()); }

    // Opens the port the way a reader session does.
    void openLikeSession(data_rate rate = B_9600_BPS) {
        port.SetDataRate(rate);
        port.SetFlowControl(0);
        port.SetBlocking(true);
        // Time-outs are in microseconds, so this is two seconds.
        port.SetTimeout(2000000);
        ASSERT_GE(port.Open(pty.slavePath.c_str()), 0);
    }

    // Takes the speed from the pair's slave settings, which shows what reached the terminal rather
    // than what the port reports.
    speed_t masterSpeed() {
        struct termios tio;
        EXPECT_TRUE(pty.slaveSettings(&tio));
        return cfgetospeed(&tio);
    }

    // Members are destroyed in reverse order, so the port goes before the pair it is opened on.
    PtyPair pty;
    BSerialPort port;
};

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    openLikeSession();
    const std::vector<uint8_t> all = allByteValues();

    // The port has to be open before the master writes, because opening discards waiting input and
    // makes the line raw.
    ASSERT_TRUE(pty.writeMaster(all));
    EXPECT_EQ(readPort(port, all.size()), all);

    ASSERT_EQ(port.Write(all.data(), all.size()), 256);
    // The count from Write does not prove that the bytes have left, as they may only be gathered;
    // Drain sends them.
    ASSERT_EQ(port.Drain(), B_OK);
    EXPECT_EQ(pty.readMaster(all.size()), all);
}

TEST_F(SerialPortTest, LineIsRawEightBitsWithTheChosenFlowControl) {
    struct Case {
        uint32 flags;
        bool hardware;
        bool software;
    };
    // All cases run on one open port, so each setting must also clear the one before: going from
    // hardware to software control has to switch CRTSCTS off as it switches IXON and IXOFF on.
    const Case cases[] = {
        {0, false, false},
        {B_HARDWARE_CONTROL, true, false},
        {B_SOFTWARE_CONTROL, false, true},
        {B_HARDWARE_CONTROL | B_SOFTWARE_CONTROL, true, true},
    };
    openLikeSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        port.SetFlowControl(c.flags);
        EXPECT_EQ(port.FlowControl(), c.flags);
        struct termios tio;
        ASSERT_TRUE(pty.slaveSettings(&tio));
        // CSIZE masks several bits, so the field is compared whole; a test for nonzero would let
        // CS7 pass too.
        EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
        // CLOCAL makes the line ignore carrier, which a plain three-wire device may never raise,
        // and CREAD lets input in at all.
        EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
        EXPECT_NE(tio.c_cflag & CREAD, 0u);
        // ICANON would hold input back until a line end, ISIG would turn 0x03 into a signal, and
        // ECHO would send the device its own bytes.
        EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY), 0u);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.hardware);
        EXPECT_EQ((tio.c_iflag & IXON) != 0, c.software);
        EXPECT_EQ((tio.c_iflag & IXOFF) != 0, c.software);
    }
}

TEST_F(SerialPortTest, TheFarEndSeesTheRateSetBeforeOpenAndOnAnOpenPort) {
    struct Case {
        data_rate rate;
        speed_t speed;
    };
    const Case cases[] = {{B_9600_BPS, B9600},
                          {B_19200_BPS, B19200},
                          {B_38400_BPS, B38400},
                          {B_57600_BPS, B57600},
                          {B_115200_BPS, B115200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(data_rate_to_bps(c.rate));
        // A new port in each round means that the rate on the line can only come from the
        // SetDataRate call before Open.
        BSerialPort fresh;
        fresh.SetDataRate(c.rate);
        ASSERT_GE(fresh.Open(pty.slavePath.c_str()), 0);
        EXPECT_EQ(masterSpeed(), c.speed);
        fresh.Close();
    }

    openLikeSession(B_9600_BPS);
    for (const Case& c : cases) {
        SCOPED_TRACE(data_rate_to_bps(c.rate));
        EXPECT_EQ(port.SetDataRate(c.rate), B_OK);
        EXPECT_EQ(port.DataRate(), c.rate);
        EXPECT_EQ(masterSpeed(), c.speed);
    }

    // A rate the line cannot have changes nothing.
    EXPECT_LT(port.SetDataRate(B_0_BPS), 0);
    EXPECT_LT(port.SetDataRate(static_cast<data_rate>(99)), 0);
    // The last round left 115200, so the port and the line must both still have it after the two
    // refusals.
    EXPECT_EQ(port.DataRate(), B_115200_BPS);
    EXPECT_EQ(masterSpeed(), speed_t(B115200));
}

TEST_F(SerialPortTest, ReadWithNothingToReadReturnsZeroAfterTheTimeout) {
    openLikeSession();
    port.SetTimeout(300000);
    uint8_t buffer[256];
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, sizeof(buffer)), 0);
    const double waited = secondsSince(start);
    // The time-out is 0.3 s; the lower bound allows for a coarse timer and the upper one for a
    // busy machine.
    EXPECT_GE(waited, 0.24);
    EXPECT_LT(waited, 1.5);

    // Not blocking: at once, whatever the time-out.
    port.SetTimeout(3000000);
    port.SetBlocking(false);
    start = Clock::now();
    EXPECT_EQ(port.Read(buffer, sizeof(buffer)), 0);
    // The limit lies well below the 3 s time-out, so a read that waited it out would fail here.
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST_F(SerialPortTest, ReadReturnsAsSoonAsSomeBytesHaveArrived) {
    openLikeSession();
    // The bytes come after 0.1 s and the time-out is 5 s, so the 2.5 s limit below tells a prompt
    // return from a read that waits to fill its buffer.
    port.SetTimeout(5000000);
    std::thread farEnd([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.writeMaster({0xC0, 0x01, 0x02});
    });
    uint8_t buffer[256];
    const auto start = Clock::now();
    const ssize_t got = port.Read(buffer, sizeof(buffer));
    const double waited = secondsSince(start);
    // Joined before the first assertion that can leave the test, since destroying a joinable
    // thread ends the program.
    farEnd.join();
    ASSERT_GE(got, 1);
    ASSERT_LE(got, 3);
    EXPECT_EQ(buffer[0], 0xC0);
    EXPECT_LT(waited, 2.5);

    // Never more than asked for; the rest stays for the next read.
    std::vector<uint8_t> rest(buffer + 1, buffer + got);
    // If the first read got one byte, this loop reads two more; if it got all three, it does not
    // run.
    while (rest.size() < 2) {
        uint8_t one;
        ASSERT_EQ(port.Read(&one, 1), 1);
        rest.push_back(one);
    }
    EXPECT_EQ(rest, (std::vector<uint8_t>{0x01, 0x02}));
}

TEST_F(SerialPortTest, ReadAfterTheFarEndWentAwayFailsPromptlyAndIsToldGone) {
    openLikeSession();
    // A line gone quiet is not a device gone away.
    port.SetTimeout(100000);
    uint8_t quiet[4];
    EXPECT_EQ(port.Read(quiet, sizeof(quiet)), 0);
    // The question is put by path to a static method, so the answer is about the device and must
    // not be changed by a mere time-out.
    EXPECT_FALSE(BSerialPort::WentAway(pty.slavePath.c_str()));
    port.SetTimeout(3000000);
    ASSERT_TRUE(pty.writeMaster({0x55}));
    // Give the byte time to cross before the master goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.closeMaster();

    uint8_t buffer[16];
    const auto start = Clock::now();
    ssize_t got = port.Read(buffer, sizeof(buffer));
    // What had arrived may still be handed over first.
    if (got == 1) {
        EXPECT_EQ(buffer[0], 0x55);
        got = port.Read(buffer, sizeof(buffer));
    }
    EXPECT_LT(got, 0);
    // The clock covers both reads, and 2 s is less than one 3 s time-out, so neither may have
    // waited it out.
    EXPECT_LT(secondsSince(start), 2.0);
    // Told so whether or not its node is there when one asks.
    EXPECT_TRUE(BSerialPort::WentAway(pty.slavePath.c_str()));

    // Gathered output that cannot go out is an error too, not a hang.
    const uint8_t byte = 0x12;
    // The result is not checked, because a gathered byte may be accepted although the line is
    // gone; the read after it has to report the loss.
    port.Write(&byte, 1);
    EXPECT_LT(port.Read(buffer, sizeof(buffer)), 0);
}

// An exchange writes first: the gathered bytes go out as the reply is read.
TEST_F(SerialPortTest, AnExchangeAfterTheFarEndWentAwayIsToldGone) {
    openLikeSession();
    port.SetTimeout(3000000);
    pty.closeMaster();
    const uint8_t byte = 0x12;
    port.Write(&byte, 1);
    uint8_t buffer[16];
    EXPECT_LT(port.Read(buffer, sizeof(buffer)), 0);
    EXPECT_TRUE(BSerialPort::WentAway(pty.slavePath.c_str()));
}

TEST_F(SerialPortTest, APortThatIsNotOpenRefusesIO) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    // A port never opened and one opened and closed again must refuse in the same way.
    BSerialPort never;
    EXPECT_FALSE(never.IsOpen());
    EXPECT_LT(never.Read(buffer, sizeof(buffer)), 0);
    EXPECT_LT(never.Write(buffer, sizeof(buffer)), 0);
    EXPECT_LT(never.Drain(), 0);
    never.Close();  // harmless

    openLikeSession();
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_LT(port.Read(buffer, sizeof(buffer)), 0);
    EXPECT_LT(port.Write(buffer, sizeof(buffer)), 0);
}

TEST_F(SerialPortTest, OpenRefusesWhatIsNotASerialPort) {
    char regular[] = "/tmp/zorv_device_test_XXXXXX";
    // mkstemp writes the real name into the array, which the case table then uses; only the name
    // is needed, so the descriptor is closed at once.
    const int fd = mkstemp(regular);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string listing = pty.slavePath;
    // The list holds one path, and names count from 1, so serial1 is that path while serial0 and
    // serial2 name nothing.
    ScopedEnv env("ZORV_SERIAL_PORTS", listing.c_str());

    struct Case {
        const char* name;
        status_t expected;  // 0: any negative status
    };
    const Case cases[] = {
        {"", 0},
        {"serial2", B_ENTRY_NOT_FOUND},  // only serial1 is listed
        {"serial0", B_ENTRY_NOT_FOUND},
        {"nosuchport", B_ENTRY_NOT_FOUND},
        {"/dev/zorv-no-such-tty", B_ENTRY_NOT_FOUND},
        {regular, -ENOTTY},
        {"/dev/null", -ENOTTY},
        {"/tmp", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const status_t status = port.Open(c.name);
        if (c.expected != 0)
            EXPECT_EQ(status, c.expected);
        else
            EXPECT_LT(status, 0);
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_LT(port.Open(nullptr), 0);
    unlink(regular);

    // The listed name opens the listed device.
    EXPECT_GE(port.Open("serial1"), 0);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.DevicePath(), pty.slavePath);
    // A failed open leaves no port open either.
    EXPECT_LT(port.Open("/dev/null"), 0);
    // The port had serial1 open until this call, so Open gives up the old device even when the new
    // one is refused.
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, InputWaitingBeforeTheOpeningIsDiscarded) {
    // Another holder keeps the line open, so what arrives now waits in the line's buffer.
    const int holder = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(pty.writeMaster({'a', 'b', 'c'}));
    // Without this pause the bytes might arrive after the discard and be read as new input.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    openLikeSession();
    port.SetTimeout(200000);
    ASSERT_TRUE(pty.writeMaster({9}));
    // Asks for four bytes though one is due: leftovers would give a, b, c, 9, while a clean start
    // gives 9 and then a time-out of 0.2 s.
    EXPECT_EQ(readPort(port, 4), (std::vector<uint8_t>{9}));
    close(holder);
}

// Small writes are held and handed to the device together; each of these calls must let
// them out, in the order written.
TEST_F(SerialPortTest, GatheredWritesGoOutInOrderAtTheNextFlushingCall) {
    struct Case {
        const char* name;
        std::function<void(BSerialPort&)> flush;
    };
    const Case cases[] = {
        {"Read",
         [](BSerialPort& p) {
             uint8_t b;
             // Nothing is waiting to be read, so a blocking read would sit out its time-out; the
             // flush must happen without blocking too.
             p.SetBlocking(false);
             p.Read(&b, 1);
             p.SetBlocking(true);
         }},
        {"SetDataRate", [](BSerialPort& p) { p.SetDataRate(B_57600_BPS); }},
        {"Drain", [](BSerialPort& p) { p.Drain(); }},
        {"Close", [](BSerialPort& p) { p.Close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own port, since Close and SetDataRate leave theirs changed.
        BSerialPort line;
        ASSERT_GE(line.Open(pty.slavePath.c_str()), 0);
        std::vector<uint8_t> sent;
        for (int i = 0; i < 40; i++) {
            const uint8_t pair[2] = {static_cast<uint8_t>(0xC0 + i), static_cast<uint8_t>(i)};
            // Mixes sizes: 14 writes of one byte and 26 of two make 66 bytes, few enough to stay
            // gathered.
            const size_t count = (i % 3 == 0) ? 1 : 2;
            ASSERT_EQ(line.Write(pair, count), ssize_t(count));
            sent.insert(sent.end(), pair, pair + count);
        }
        EXPECT_FALSE(pty.masterHasInput());  // still gathered
        c.flush(line);
        EXPECT_EQ(pty.readMaster(sent.size()), sent);
    }
}

TEST_F(SerialPortTest, LongOutputIsNotHeldWithoutBound) {
    openLikeSession(B_115200_BPS);
    // Far more than the pseudo-terminal holds, so writes meet a full line and must wait.
    const size_t total = 300000;
    std::vector<uint8_t> received;
    // The far end must read while the port writes, or the full line would never empty and the
    // writes could not finish.
    std::thread farEnd([&] { received = pty.readMaster(total, 3000); });
    std::vector<uint8_t> sent;
    for (size_t i = 0; i < 200000; i++) {
        // 251 does not divide any power of two, so a lost or repeated block of such a size shifts
        // the pattern and shows up.
        const uint8_t byte = static_cast<uint8_t>(i % 251);
        ASSERT_EQ(port.Write(&byte, 1), 1);
        sent.push_back(byte);
    }
    std::vector<uint8_t> block(100000);
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(port.Write(block.data(), block.size()), ssize_t(block.size()));
    sent.insert(sent.end(), block.begin(), block.end());
    EXPECT_EQ(port.Drain(), B_OK);
    farEnd.join();
    // The reader thread fills received, so it is looked at only after the join.
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(DataRateTest, RatesConvertBothWays) {
    const std::pair<data_rate, uint32> cases[] = {
        {B_50_BPS, 50},       {B_300_BPS, 300},       {B_1200_BPS, 1200},
        {B_9600_BPS, 9600},   {B_19200_BPS, 19200},   {B_38400_BPS, 38400},
        {B_57600_BPS, 57600}, {B_115200_BPS, 115200}, {B_230400_BPS, 230400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(data_rate_to_bps(c.first), c.second);
        EXPECT_EQ(bps_to_data_rate(c.second), c.first);
    }
    EXPECT_EQ(data_rate_to_bps(B_0_BPS), 0u);
    EXPECT_EQ(data_rate_to_bps(static_cast<data_rate>(99)), 0u);
    // B_0_BPS doubles as the answer for a number that matches no rate, so callers can tell it from
    // a usable one.
    EXPECT_EQ(bps_to_data_rate(12345), B_0_BPS);
}

}  // namespace
