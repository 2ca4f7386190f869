// The reader across host sessions: it keeps its speed and state when a host goes away, and a
// power cycle puts it back to 9600 with nothing remembered.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/reader_fixture.h"

using namespace zorv::test;
using std::chrono::milliseconds;
using zorv::sim::Fault;
using zorv::sim::Options;
using zorv::sim::PictureStore;

namespace {

class PowerTest : public ReaderFixture {
protected:
    void switchTo(uint8_t id, uint32_t bps, speed_t speed) {
        exchange(setRate(id));
        for (int i = 0; i < 300 && reader->lineBps() != bps; ++i) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        ASSERT_EQ(reader->lineBps(), bps);
        ASSERT_TRUE(host->setSpeed(speed));
    }

    // A frame sent at a speed the reader does not listen at: lost, and so unanswered.
    void expectLost(const Bytes& command) {
        const uint64_t before = reader->stats().bytesLost;
        ASSERT_TRUE(host->send(frameOf(withCode(seq.command(), command))));
        EXPECT_FALSE(host->receive(150));
        EXPECT_GT(reader->stats().bytesLost, before);
    }

    static uint16_t blockNumber(const Frame& block) {
        return block.data.size() >= 7 ? static_cast<uint16_t>(block.data[5] << 8 | block.data[6])
                                      : 0xFFFF;
    }

    Options smallPicture(size_t blockSize) {
        Options options;
        options.blockSize = blockSize;
        options.store.pictures = {PictureStore::synthetic("DSC00001.JPG", 8000, 5)};
        return options;
    }
};

TEST_F(PowerTest, AHostThatGoesAwayFindsTheReaderAsItLeftIt) {
    start(smallPicture(1000));
    exchange(contact());
    exchange(selectDownload(1));
    switchTo(4, 115200, B115200);
    exchange(nextDownload());

    // The host closes its end without closing the session; the next one opens at 9600.
    host = std::make_unique<HostLine>(reader->devicePath());
    ASSERT_TRUE(host->isOpen());
    expectLost(contact());
    EXPECT_EQ(reader->lineBps(), 115200u);
    ASSERT_TRUE(host->setSpeed(B115200));
    // The download goes on where it was.
    EXPECT_EQ(blockNumber(exchange(nextDownload())), 2);
}

TEST_F(PowerTest, PowerCycleComesBackAt9600WithNothingRemembered) {
    start(smallPicture(1000));
    exchange(contact());
    exchange(selectDownload(1));
    switchTo(3, 57600, B57600);
    reader->powerCycle();
    EXPECT_EQ(reader->lineBps(), 9600u);
    EXPECT_EQ(reader->stats().powerCycles, 1u);

    expectLost(contact());
    ASSERT_TRUE(host->setSpeed(B9600));
    // No reply to say again, no download going on.
    ASSERT_TRUE(host->send(frameOf({0x81})));
    EXPECT_FALSE(host->receive(150));
    seq = Sequence{};
    exchange(contact());
    const Frame block = exchange(nextDownload());
    EXPECT_EQ(block.data.size(), 7u);
    EXPECT_EQ(block.data[3], 3) << "an empty last block: nothing chosen";
}

TEST_F(PowerTest, PowerCycleWakesASilentReaderAndCutsAReplyOnItsWay) {
    Options options = smallPicture(2000);
    options.pace = true;
    options.rules = {{Fault::FallSilent, 2}};
    start(std::move(options));
    exchange(contact());
    ASSERT_TRUE(host->send(frameOf(withCode(seq.command(), imageCount()))));
    EXPECT_FALSE(host->receive(300));
    reader->powerCycle();

    seq = Sequence{};
    exchange(contact());
    // A block of 2 KB takes about 2 s at 9600; the reader is switched off a little way in.
    ASSERT_TRUE(host->send(frameOf(withCode(seq.command(), selectDownload(1)))));
    pollfd p{host->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    std::this_thread::sleep_for(milliseconds(100));
    reader->powerCycle();
    size_t got = 0;
    for (;;) {
        pollfd wait{host->fd(), POLLIN, 0};
        if (poll(&wait, 1, 300) <= 0) break;
        uint8_t buffer[4096];
        const ssize_t n = ::read(host->fd(), buffer, sizeof buffer);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, 1000u);
    EXPECT_EQ(reader->stats().powerCycles, 2u);

    host = std::make_unique<HostLine>(reader->devicePath());
    seq = Sequence{};
    exchange(contact());
}

TEST_F(PowerTest, AReaderThatKeeps9600AnswersTheSpeedChangeButStaysThere) {
    Options options;
    options.ignoreSpeedChange = true;
    start(std::move(options));
    exchange(contact());
    const Frame reply = exchange(setRate(4));
    ASSERT_GE(reply.data.size(), 5u);
    EXPECT_EQ(reply.data[3], 4);
    EXPECT_EQ(reply.data[4], 0x00) << "answered as taken";
    exchange({});  // still heard at 9600
    EXPECT_EQ(reader->lineBps(), 9600u);
    ASSERT_TRUE(host->setSpeed(B115200));
    expectLost({});
    bool noted = false;
    for (const auto& entry : reader->log()) {
        noted |= entry.note.find("keeps its speed") != std::string::npos;
    }
    EXPECT_TRUE(noted);
}

TEST(PowerCycle, BeforeStartAndAfterStopIsHarmless) {
    zorv::sim::VirtualReader reader{Options{}};
    reader.powerCycle();
    std::string error;
    ASSERT_TRUE(reader.start(&error)) << error;
    reader.stop();
    reader.powerCycle();
    EXPECT_EQ(reader.lineBps(), 9600u);
}

}  // namespace
