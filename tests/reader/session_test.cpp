// The reader session on a scripted line: opening, greeting, speed change, closing.
#include <gtest/gtest.h>

#include <algorithm>

#include "reader/reader_fixture.h"
#include "reader/reader_protocol.h"

namespace zorv::test {
namespace {

using Strings = std::vector<std::string>;

// The byte after C0 is the sequence code, 00 here, so this text matches only a greeting sent with
// the sequence at its start. The byte before C1 is the checksum, which brings the sum of the bytes
// between C0 and C1 to 0 modulo 256.
const char kContactWire[] = "C0 00 01 01 53 4F 4E 59 20 20 20 20 20 15 C1";

// Each test runs a real MSAC_SR1 against a FakeReader on one scripted line. The collector gathers
// the session's texts, and the port's events too once line->echo points at it; the line keeps its
// own record of frames and events. The session closes in its destructor, so session.reset() is how
// a test runs the close.
class SessionTest : public ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        scope = std::make_unique<PortFactoryScope>(line);
        reader = std::make_unique<FakeReader>(line);
        // The rate id sits in a global command buffer that outlives the session, so a value left
        // by an earlier test would still be there.
        SetTransferRate[3] = 0;
    }
    void TearDown() override {
        // The session goes first: its destructor still sends frames and closes the port, so the
        // line and the reader must be there to take them.
        session.reset();
        scope.reset();
        ReaderTest::TearDown();
    }

    MSAC_SR1* make(const char* name, data_rate rate) {
        BString portName(name);
        // The fixture keeps ownership; the returned pointer dies with session.reset() or with the
        // next make().
        session = std::make_unique<MSAC_SR1>(portName, rate);
        return session.get();
    }

    // Port events and frames, without the texts.
    Strings portLog() {
        Strings port;
        for (const std::string& entry : collector->log())
            if (entry.rfind("port: ", 0) == 0) port.push_back(entry.substr(6));
        return port;
    }

    std::unique_ptr<PortFactoryScope> scope;
    std::unique_ptr<FakeReader> reader;
    std::unique_ptr<MSAC_SR1> session;
};

TEST_F(SessionTest, OpeningConfiguresThePortGreetsAndSwitchesSpeedInOrder) {
    // With the echo on, port events and frames land in the same log as the texts, so one
    // comparison checks how they interleave.
    line->echo = collector;
    MSAC_SR1* s = make("serial1", B_115200_BPS);
    ASSERT_EQ(s->init(), 0);
    // Two orders matter. The port is set to 13 (9600) before it is opened, and the rate command
    // goes out before the port switches to 17, since the reader still listens at the old speed.
    // The EmptyPacket is then the first exchange at the new one.
    const Strings expected = {
        "MSAC_SR1 instantiated",
        "Set portsettings to serial1",
        "Set portspeed to 17",
        "port: SetDataRate 13",
        "port: SetFlowControl 0",
        "port: SetBlocking true",
        "port: SetTimeout 3000000",
        "port: Open serial1",
        "Attempting to contact reader 0",
        std::string("port: frame ") + kContactWire,
        "Setting transfer speed to requested rate:  17",
        "rate id 4",
        "SetTransferRate",
        "port: frame C0 22 01 03 04 D6 C1",
        "SetDataRate",
        "port: SetDataRate 17",
        "Sending EmptyPacket",
        "port: frame C0 44 BC C1",
        "Leaving openCamera - no errors",
    };
    EXPECT_EQ(collector->log(), expected);
    // Greeting, rate command and EmptyPacket are three packets, each moving the index by two: 3 x
    // 2 = 6. The close works on from this value.
    EXPECT_EQ(s->sequenceIndex, 6);
    EXPECT_EQ(SetTransferRate[3], 4);
    EXPECT_EQ(line->portsAlive, 1);
    EXPECT_TRUE(line->open);
}

TEST_F(SessionTest, TheGreetingThatSucceedsOnTheSecondAttempt) {
    // One exchange transmits its frame up to ten times, so silencing frames 1 to 10 uses up
    // exactly the first greeting and leaves frame 11 to be answered.
    for (int frame = 1; frame <= 10; ++frame) reader->faults[frame] = FakeReader::Fault::Silent;
    MSAC_SR1* s = make("serial1", B_57600_BPS);
    ASSERT_EQ(s->init(), 0);
    const Strings expected = join({
        {"MSAC_SR1 instantiated", "Set portsettings to serial1", "Set portspeed to 16",
         "Attempting to contact reader 0"},
        times(10, "Incomplete packet"),
        {"Converse: Failed to read packet.", "Attempting to contact reader 1",
         "Setting transfer speed to requested rate:  16", "rate id 3", "SetTransferRate",
         "SetDataRate", "Sending EmptyPacket", "Leaving openCamera - no errors"},
    });
    EXPECT_EQ(collector->texts(), expected);
    // The second attempt starts the sequence afresh.
    ASSERT_GE(line->frames.size(), 11u);
    EXPECT_EQ(toHex(line->frames[10]), kContactWire);
    // If the failed greeting still counted, the index would end at 8 and the repeated greeting
    // would carry code 22 instead of 00.
    EXPECT_EQ(s->sequenceIndex, 6);
}

TEST_F(SessionTest, AReaderThatNeverAnswersFailsAfterThreeAttemptsAndTheCloseStillFinishes) {
    reader->silentFrom = 1;
    MSAC_SR1* s = make("serial1", B_115200_BPS);
    EXPECT_EQ(s->init(), -1);
    const Strings attempt =
        join({times(10, "Incomplete packet"), {"Converse: Failed to read packet."}});
    EXPECT_EQ(collector->texts(), join({{"MSAC_SR1 instantiated", "Set portsettings to serial1",
                                         "Set portspeed to 17", "Attempting to contact reader 0"},
                                        attempt,
                                        {"Attempting to contact reader 1"},
                                        attempt,
                                        {"Attempting to contact reader 2"},
                                        attempt,
                                        {"Error opening camera!"}}));
    // Three greetings of ten transmissions each.
    EXPECT_EQ(line->frames.size(), 30u);
    EXPECT_FALSE(s->ready);
    EXPECT_TRUE(line->open);  // the destructor closes it

    line->clearRecords();
    collector->clear();
    session.reset();
    // Index 2 after the last attempt: the first empty exchange gets no frame back, so the
    // close sends nothing more (neither the other six nor the two of setSpeed).
    EXPECT_EQ(line->frames.size(), 10u);
    // The reader cannot be told anything, yet the port is still set back to 13, closed and
    // destroyed. The single SetDataRate shows that setSpeed was not reached.
    EXPECT_EQ(line->events, (Strings{"SetDataRate 13", "Close", "destroyed"}));
    EXPECT_EQ(line->portsAlive, 0);
    EXPECT_EQ(
        collector->texts(),
        join({{"closing connection"}, attempt, {kReaderSilentAtClose, "closeCamera complete"}}));
}

TEST_F(SessionTest, SetSpeedTellsTheReaderAtTheOldSpeedThenSwitches) {
    // The frames on the wire, worked out by hand from the link's rules: the open leaves the
    // sequence index at 6, each packet takes the code after the index and moves it on by two
    // (codes 66 88, AA CC, EE 00, 22 44, ...), and the checksum makes the data sum to 0.
    struct Case {
        data_rate rate;
        int id;
        const char* rateFrame;
        const char* emptyFrame;
    };
    // The rows depend on their order: one session runs them all, and each starts from the index
    // the previous one left. With two packets a row and eight codes, the codes come round after
    // four rows, so the fifth starts at 66 like the first. The checksum in the second row: AA + 01
    // + 03 + 01 = AF, and AF + 51 = 100, which is 0 in a byte.
    const Case cases[] = {
        {B_9600_BPS, 0, "C0 66 01 03 00 96 C1", "C0 88 78 C1"},
        {B_19200_BPS, 1, "C0 AA 01 03 01 51 C1", "C0 CC 34 C1"},
        {B_38400_BPS, 2, "C0 EE 01 03 02 0C C1", "C0 00 00 C1"},
        {B_57600_BPS, 3, "C0 22 01 03 03 D7 C1", "C0 44 BC C1"},
        {B_115200_BPS, 4, "C0 66 01 03 04 92 C1", "C0 88 78 C1"},
        {B_230400_BPS, 0, "C0 AA 01 03 00 52 C1", "C0 CC 34 C1"},
        {B_4800_BPS, 0, "C0 EE 01 03 00 0E C1", "C0 00 00 C1"},
    };
    line->echo = collector;
    MSAC_SR1* s = make("serial1", B_115200_BPS);
    ASSERT_EQ(s->init(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        collector->clear();
        EXPECT_EQ(s->setSpeed(c.rate), 0);
        const Strings expected = {
            "Setting transfer speed to requested rate:  " + std::to_string(c.rate),
            "rate id " + std::to_string(c.id),
            "SetTransferRate",
            std::string("port: frame ") + c.rateFrame,
            "SetDataRate",
            "port: SetDataRate " + std::to_string(c.rate),
            "Sending EmptyPacket",
            std::string("port: frame ") + c.emptyFrame,
        };
        EXPECT_EQ(collector->log(), expected);
        EXPECT_EQ(SetTransferRate[3], c.id);
    }
}

// The close first brings the sequence index round to 0 and then tells the reader the rate. From 6,
// with two a packet and sixteen to the round, that takes (16 - 6) / 2 = 5 EmptyPackets, codes 66
// to EE, and the rate command carries 00.
TEST_F(SessionTest, CloseAfterOpenDrainsWithFiveEmptyPacketsThenReturnsTo9600) {
    MSAC_SR1* s = make("serial1", B_115200_BPS);
    ASSERT_EQ(s->init(), 0);
    line->clearRecords();
    collector->clear();
    line->echo = collector;
    session.reset();
    // SetDataRate 13 comes twice: setSpeed switches the port after its rate command, and the close
    // then sets it once more itself, which also covers a close that never gets as far as setSpeed.
    const Strings expected = {
        "closing connection",
        "port: frame C0 66 9A C1",
        "port: frame C0 88 78 C1",
        "port: frame C0 AA 56 C1",
        "port: frame C0 CC 34 C1",
        "port: frame C0 EE 12 C1",
        "Setting transfer speed to requested rate:  13",
        "rate id 0",
        "SetTransferRate",
        "port: frame C0 00 01 03 00 FC C1",
        "SetDataRate",
        "port: SetDataRate 13",
        "Sending EmptyPacket",
        "port: frame C0 22 DE C1",
        "port: SetDataRate 13",
        "port: Close",
        "port: destroyed",
        "closeCamera complete",
    };
    EXPECT_EQ(collector->log(), expected);
    EXPECT_EQ(SetTransferRate[3], 0);
    EXPECT_EQ(line->portsAlive, 0);
}

TEST_F(SessionTest, CloseFinishesWhenTheReaderStoppedAnsweringOrAnswersWithWrongCodes) {
    const FakeReader::Fault faults[] = {FakeReader::Fault::Silent, FakeReader::Fault::WrongCode};
    for (FakeReader::Fault fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault));
        // The reader outlives each session, so the previous round's fault must be lifted or the
        // next open would run into it.
        reader->otherFrames = FakeReader::Fault::None;
        MSAC_SR1* s = make("serial1", B_115200_BPS);
        ASSERT_EQ(s->init(), 0);
        reader->otherFrames = fault;
        line->clearRecords();
        collector->clear();
        session.reset();
        // Only the last events are compared, because with wrong codes the close goes on to
        // setSpeed and records more before them than with silence.
        EXPECT_EQ(Strings(line->events.end() - 3, line->events.end()),
                  (Strings{"SetDataRate 13", "Close", "destroyed"}));
        EXPECT_EQ(line->portsAlive, 0);
        const Strings texts = collector->texts();
        EXPECT_EQ(texts.front(), "closing connection");
        EXPECT_EQ(texts.back(), "closeCamera complete");
    }
}

// The scripted line times out at once; on a real line each time-out is the session's 3 s.
constexpr int kSecondsPerTimeout = 3;

TEST_F(SessionTest, AReaderThatDoesNotTakeTheSpeedFailsTheOpenWithinItsBoundAndClosesAt9600) {
    struct Case {
        const char* name;
        bool keepsSpeed;
        int silentFrom;  // the frame from which the reader answers nothing (0: never)
        int result;
        // Both costs count time-outs, not seconds. An exchange that gets no answer costs ten, one
        // for each transmission.
        int openTimeouts;   // the open's cost
        int closeTimeouts;  // the close's
    };
    const Case cases[] = {
        {"takes the speed", false, 0, 0, 0, 0},
        // The empty exchange at the new speed fails; the port goes back to 9600, where the
        // reader still is, and the close is answered.
        {"answers the rate command but keeps 9600", true, 0, -1, 10, 0},
        // Whether it took the rate is not known: the port follows, the empty exchange fails,
        // back to 9600; the first closing exchange gets no frame and nothing more is sent.
        {"falls silent after the greeting", true, 2, -1, 20, 10},
    };
    // The reader now hears only what is sent at its own speed, which is what makes a port at
    // 115200 fail against a reader still at 9600.
    reader->modelSpeed = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader->keepsSpeed = c.keepsSpeed;
        reader->speed = B_9600_BPS;
        reader->silentFrom = c.silentFrom;
        // silentFrom has to count from this open, where frame 1 is the greeting and frame 2 the
        // rate command, so the previous case's frames must go.
        reader->received.clear();
        collector->clear();
        line->timeouts = 0;
        MSAC_SR1* s = make("serial1", B_115200_BPS);
        EXPECT_EQ(s->init(), c.result);
        EXPECT_EQ(line->timeouts, c.openTimeouts);
        // The worst row gives 20 x 3 = 60 s. The bound has room for three unanswered exchanges (90
        // s) but not for a fourth (120 s).
        EXPECT_LE(line->timeouts * kSecondsPerTimeout, 100);
        EXPECT_EQ(line->rate, c.result == 0 ? B_115200_BPS : B_9600_BPS);
        const Strings texts = collector->texts();
        EXPECT_EQ(texts.back(), c.result == 0 ? "Leaving openCamera - no errors"
                                              : "Leaving openCamera - unable to set speed!");
        EXPECT_EQ(s->ready, c.result == 0);

        collector->clear();
        line->timeouts = 0;
        line->clearRecords();
        session.reset();
        EXPECT_EQ(line->timeouts, c.closeTimeouts);
        EXPECT_EQ(collector->count(kReaderSilentAtClose), c.closeTimeouts > 0 ? 1 : 0);
        // In the first case the close's rate command brings the reader back; in the other two it
        // never left 9600.
        EXPECT_EQ(reader->speed, B_9600_BPS);
        EXPECT_EQ(Strings(line->events.end() - 3, line->events.end()),
                  (Strings{"SetDataRate 13", "Close", "destroyed"}));
    }
}

TEST_F(SessionTest, TheCloseGivesUpAReaderThatAnswersNothingButNotOneThatAnswersBadly) {
    struct Case {
        const char* name;
        FakeReader::Fault fault;
        bool givenUp;
    };
    // What decides is whether a frame came back at all, not whether it was right. A bad checksum
    // or a wrong code still shows that a reader is there, so the close goes on to the rate
    // command.
    const Case cases[] = {
        {"silent", FakeReader::Fault::Silent, true},
        {"bad checksums", FakeReader::Fault::BadChecksum, false},
        {"wrong codes", FakeReader::Fault::WrongCode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader->otherFrames = FakeReader::Fault::None;
        MSAC_SR1* s = make("serial1", B_115200_BPS);
        ASSERT_EQ(s->init(), 0);
        reader->otherFrames = c.fault;
        line->clearRecords();
        collector->clear();
        line->timeouts = 0;
        session.reset();
        const Strings texts = collector->texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), kReaderSilentAtClose), c.givenUp ? 1 : 0);
        bool rateSent = false;
        // These data hold the sequence code and the command without the framing, so the command
        // for 9600 is four bytes long. The code is left out of the comparison, and the size is
        // tested first so that begin() + 1 stays within the data.
        for (const Bytes& data : line->framesData())
            rateSent |=
                data.size() == 4 && toHex(Bytes(data.begin() + 1, data.end())) == "01 03 00";
        EXPECT_EQ(rateSent, !c.givenUp);
        if (c.givenUp) {
            // One empty exchange of ten transmissions, nothing after it.
            EXPECT_EQ(line->frames.size(), 10u);
            EXPECT_EQ(line->timeouts * kSecondsPerTimeout, 30);
        }
        EXPECT_EQ(Strings(line->events.end() - 3, line->events.end()),
                  (Strings{"SetDataRate 13", "Close", "destroyed"}));
    }
}

TEST_F(SessionTest, ANameNoDeviceHasFailsWithoutATextAndTheCloseSendsNoEmptyPacket) {
    // The port is configured before it is opened, so its settings still appear among the events,
    // but init returns before any greeting.
    line->openResult = B_ENTRY_NOT_FOUND;
    MSAC_SR1* s = make("nosuchport", B_115200_BPS);
    EXPECT_EQ(s->init(), -1);
    EXPECT_EQ(collector->texts(),
              (Strings{"MSAC_SR1 instantiated", "Set portsettings to nosuchport",
                       "Set portspeed to 17"}));
    EXPECT_EQ(line->events, (Strings{"SetDataRate 13", "SetFlowControl 0", "SetBlocking true",
                                     "SetTimeout 3000000", "Open nosuchport"}));
    EXPECT_TRUE(line->frames.empty());

    collector->clear();
    line->clearRecords();
    session.reset();
    Strings attempt;
    // On the unopened port each transmission logs two texts, a failed byte read and an incomplete
    // packet, so the whole exchange gives 10 x 2 + 1 = 21.
    for (int i = 0; i < 10; ++i) {
        attempt.push_back("ReadCommByte failed");
        attempt.push_back("Incomplete packet");
    }
    attempt.push_back("Converse: Failed to read packet.");
    // The rate command gets no frame back on the unopened port; nothing further is sent.
    EXPECT_EQ(collector->texts(),
              join({{"closing connection", "Setting transfer speed to requested rate:  13",
                     "rate id 0", "SetTransferRate"},
                    attempt,
                    {kReaderSilentAtClose, "closeCamera complete"}}));
    // Only the rate command of setSpeed, no EmptyPacket before it.
    ASSERT_EQ(line->frames.size(), 10u);
    // Code 00 shows that no packet went before this one. The index is still at its start, so there
    // is no round to complete with EmptyPackets.
    EXPECT_EQ(toHex(line->frames[0]), "C0 00 01 03 00 FC C1");
    EXPECT_EQ(Strings(line->events.end() - 3, line->events.end()),
              (Strings{"SetDataRate 13", "Close", "destroyed"}));
    EXPECT_EQ(line->portsAlive, 0);
}

}  // namespace
}  // namespace zorv::test
