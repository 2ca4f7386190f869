// Opening and closing a session on the wire: the greeting, the speed change on both sides, the
// drain of the sequence and the return to 9600 bps, with the diagnostics the host sees.
#include <algorithm>
#include <chrono>

#include "harness.h"

namespace zorv::test {
namespace {

using zorv::sim::Direction;
using zorv::sim::Fault;
using zorv::sim::FaultRule;
using zorv::sim::Options;

constexpr uint32_t kTop = 115200;

std::vector<std::string> openTexts(const std::string& port, const Speed& speed) {
    return {"MSAC_SR1 instantiated",
            "Set portsettings to " + port,
            "Set portspeed to " + std::to_string(speed.dataRate),
            "Attempting to contact reader 0",
            "Setting transfer speed to requested rate:  " + std::to_string(speed.dataRate),
            "rate id " + std::to_string(speed.rateId),
            "SetTransferRate",
            "SetDataRate",
            "Sending EmptyPacket",
            "Leaving openCamera - no errors"};
}

std::vector<std::string> closeTexts() {
    return {"closing connection",  "Setting transfer speed to requested rate:  13",
            "rate id 0",           "SetTransferRate",
            "SetDataRate",         "Sending EmptyPacket",
            "closeCamera complete"};
}

class PluginSessionTest : public PluginTest, public ::testing::WithParamInterface<Speed> {};

// Right after a clean open the index stands at 6, so the close drains with five empty
// packets (66 to EE) before it tells the reader rate id 0 at the session's speed.
TEST_P(PluginSessionTest, OpenThenCloseRunsTheWholeSequence) {
    const Speed speed = GetParam();
    startReader(Options{}, speed.index);
    const std::string port = reader->devicePath();

    Open();
    EXPECT_EQ(reader->lineBps(), speed.bps) << "the reader did not take the configured speed";
    Close();

    const uint32_t s = speed.bps;
    const auto log = reader->log();
    EXPECT_EQ(frames(log, Direction::ToReader),
              (std::vector<std::string>{Frame(contactBytes(0x00), k9600),
                                        Frame({0x22, 0x01, 0x03, speed.rateId}, k9600),
                                        Frame({0x44}, s), Frame({0x66}, s), Frame({0x88}, s),
                                        Frame({0xAA}, s), Frame({0xCC}, s), Frame({0xEE}, s),
                                        Frame({0x00, 0x01, 0x03, 0x00}, s), Frame({0x22}, k9600)}));
    // Each reply carries the code after its command's, at the reader's speed of the moment.
    const uint8_t replyCodes[] = {0x20, 0x42, 0x64, 0x86, 0xA8, 0xCA, 0xEC, 0x0E, 0x20, 0x42};
    const uint32_t replyBps[] = {k9600, k9600, s, s, s, s, s, s, s, k9600};
    std::vector<std::string> replies;
    std::vector<std::string> expectedReplies;
    size_t n = 0;
    for (const auto& entry : log) {
        if (entry.direction != Direction::FromReader) continue;
        EXPECT_TRUE(entry.intact) << entry.note;
        replies.push_back(Frame({entry.data.empty() ? uint8_t{0} : entry.data[0]}, entry.lineBps));
        if (n < std::size(replyCodes))
            expectedReplies.push_back(Frame({replyCodes[n]}, replyBps[n]));
        ++n;
    }
    EXPECT_EQ(replies, expectedReplies);
    EXPECT_EQ(reader->lineBps(), k9600);
    EXPECT_EQ(reader->stats().bytesLost, 0u);

    EXPECT_EQ(collector->texts(), join({openTexts(port, speed), closeTexts()}));
    EXPECT_EQ(collector->strays(), 0);
}

INSTANTIATE_TEST_SUITE_P(EverySpeed, PluginSessionTest, ::testing::ValuesIn(kSpeeds),
                         [](const ::testing::TestParamInfo<Speed>& info) {
                             return "at" + std::to_string(info.param.bps);
                         });

using SessionFaultTest = PluginTest;

// The first greeting meets ten damaged replies and fails; the second is answered.
TEST_F(SessionFaultTest, GreetingAnsweredOnTheSecondAttempt) {
    Options options;
    for (int reply = 1; reply <= 10; ++reply) options.rules.push_back({Fault::BadChecksum, reply});
    startReader(options);
    const std::string port = reader->devicePath();

    Open();
    int count = -1;
    EXPECT_EQ(api->getNumberofPics(count), 0);
    EXPECT_EQ(count, static_cast<int>(zorv::sim::PictureStore::builtIn().pictures.size()));

    Bytes resend = contactBytes(0x81);
    std::vector<std::string> expected =
        join({{Frame(contactBytes(0x00), k9600)},
              times(9, Frame(resend, k9600)),
              {Frame(contactBytes(0x00), k9600), Frame({0x22, 0x01, 0x03, 0x04}, k9600),
               Frame({0x44}, kTop)}});
    std::vector<std::string> sent = frames(reader->log(), Direction::ToReader);
    sent.resize(std::min(sent.size(), expected.size()));
    EXPECT_EQ(sent, expected);

    const std::vector<std::string> open = openTexts(port, kSpeeds[4]);
    EXPECT_EQ(collector->texts(),
              join({{open.begin(), open.begin() + 4},
                    times(10, "Checksum invalid"),
                    {"Converse: Failed to read packet.", "Attempting to contact reader 1"},
                    {open.begin() + 4, open.end()},
                    {"Number of Pictures 5"}}));
}

// The reader takes the new speed but its answer is lost: the host's resend requests, still at
// 9600 bps, never reach it. After ten transmissions the host switches anyway, and both sides
// meet at the new speed. Each lost answer costs the three-second read time-out.
TEST_F(SessionFaultTest, SpeedChangeWhoseAnswerIsLostStillMeets) {
    Options options;
    options.rules = {{Fault::DropReply, 2}};
    startReader(options);

    const auto start = std::chrono::steady_clock::now();
    Open();
    EXPECT_LT(secondsSince(start), 45.0);
    EXPECT_EQ(reader->lineBps(), kTop);
    int count = -1;
    EXPECT_EQ(api->getNumberofPics(count), 0);
    EXPECT_EQ(count, 5);

    size_t lostFrames = 0;
    for (const auto& entry : reader->log()) {
        if (entry.direction == Direction::ToReader &&
            entry.note.find("lost") != std::string::npos && entry.lineBps == k9600) {
            ++lostFrames;
        }
    }
    EXPECT_GE(lostFrames, 1u) << "no frame was lost to the speed mismatch";
    EXPECT_GT(reader->stats().bytesLost, 0u);

    const std::vector<std::string> texts = collector->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Incomplete packet"), 10);
    const std::vector<std::string> tail = {"Converse: Failed to read packet.", "SetDataRate",
                                           "Sending EmptyPacket", "Leaving openCamera - no errors"};
    auto at = std::search(texts.begin(), texts.end(), tail.begin(), tail.end());
    EXPECT_NE(at, texts.end()) << "the speed change did not end as expected";

    Close();
    EXPECT_EQ(reader->lineBps(), k9600);
}

// A later session starts the sequence afresh and works like the first.
TEST_F(SessionFaultTest, SecondSessionStartsAfresh) {
    startReader(Options{});
    Open();
    Close();
    const size_t firstSession = frames(reader->log(), Direction::ToReader).size();

    Open();
    int count = -1;
    EXPECT_EQ(api->getNumberofPics(count), 0);
    EXPECT_EQ(count, 5);
    Close();

    std::vector<std::string> sent = frames(reader->log(), Direction::ToReader);
    ASSERT_GT(sent.size(), firstSession);
    EXPECT_EQ(sent[firstSession], Frame(contactBytes(0x00), k9600));
    EXPECT_EQ(reader->stats().bytesLost, 0u);
    EXPECT_EQ(reader->lineBps(), k9600);
}

struct FailedOpen {
    const char* name;
    bool reader;  // a reader on the line at all
    std::vector<FaultRule> rules;
    std::vector<std::string> inOrder;  // texts that come in this order, others between
    std::vector<std::string> absent;
};

void PrintTo(const FailedOpen& c, std::ostream* out) {
    *out << c.name;
}

class FailedOpenTest : public PluginTest, public ::testing::WithParamInterface<FailedOpen> {};

// Open fails quickly and cleanly, and the close after it returns the plugin to no session.
TEST_P(FailedOpenTest, FailsInBoundedTimeAndClosesCleanly) {
    const FailedOpen& c = GetParam();
    if (c.reader) {
        Options options;
        options.rules = c.rules;
        startReader(options);
    } else {
        writeSettings(fRoot + "/no-such-device", 4);
    }
    const auto start = std::chrono::steady_clock::now();
    Open(-1);
    Close();
    EXPECT_LT(secondsSince(start), 20.0);

    const std::vector<std::string> texts = collector->texts();
    EXPECT_TRUE(inOrder(texts, c.inOrder));
    for (const std::string& text : c.absent) {
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
    }
    int count = -1;
    api->getNumberofPics(count);
    EXPECT_EQ(count, 0) << "a count without a session";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedOpenTest,
    ::testing::Values(
        // The device is not there: no greeting, and the close still runs its steps.
        FailedOpen{"NoDevice",
                   false,
                   {},
                   {"MSAC_SR1 instantiated", "closing connection",
                    "Setting transfer speed to requested rate:  13", "closeCamera complete"},
                   {"Attempting to contact reader 0", "Error opening camera!"}},
        // The reader goes away at the greeting: every read fails at once.
        FailedOpen{"ReaderHangsUpAtGreeting",
                   true,
                   {{Fault::HangUp, 1}},
                   {"Attempting to contact reader 0", "ReadCommByte failed",
                    "Attempting to contact reader 1", "Attempting to contact reader 2",
                    "Error opening camera!", "closing connection", "closeCamera complete"},
                   {"Leaving openCamera - no errors"}}),
    [](const ::testing::TestParamInfo<FailedOpen>& info) { return info.param.name; });

}  // namespace
}  // namespace zorv::test
