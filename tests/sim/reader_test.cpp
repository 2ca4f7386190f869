// The virtual reader's wire behaviour, driven from the host's end of a real pseudo-terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scratch_dir.h"
#include "sim/reader_fixture.h"

using namespace zorv::test;
using zorv::sim::Direction;
using zorv::sim::Options;
using zorv::sim::PictureStore;

namespace {

class ReaderTest : public ReaderFixture {};

std::string nameIn(const Frame& reply) {
    std::string name;
    for (size_t i = 5; i < reply.data.size() && reply.data[i] != 0; ++i) {
        name.push_back(static_cast<char>(reply.data[i]));
    }
    return name;
}

TEST_F(ReaderTest, EveryGreetingIsAnswered) {
    start();
    // Each contact attempt of the host starts the cycle afresh at 00, so repeats must answer.
    for (int attempt = 0; attempt < 3; ++attempt) {
        seq = Sequence{};
        const Frame reply = exchange(contact());
        ASSERT_GE(reply.data.size(), 3u);
        EXPECT_EQ(reply.data[0], 0x20);
        EXPECT_EQ(reply.data[1], 0x01);
        EXPECT_EQ(reply.data[2], 0x01);
    }
    EXPECT_EQ(reader->stats().commands, 3u);
    EXPECT_EQ(reader->stats().replies, 3u);
}

TEST_F(ReaderTest, ReplyCarriesTheCodeAfterTheCommandsOverTheWholeCycle) {
    start();
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(host->send(frameOf({kSequenceCodes[i]})));
        const auto reply = host->receive();
        ASSERT_TRUE(reply) << i;
        EXPECT_TRUE(reply->intact);
        EXPECT_EQ(reply->data, Bytes{kSequenceCodes[(i + 1) % 16]})
            << "command code " << int(kSequenceCodes[i]);
    }
    // The turnaround is measured from each reply to the next command.
    EXPECT_EQ(reader->stats().turnaroundMicros.size(), 15u);
    for (double t : reader->stats().turnaroundMicros) EXPECT_GE(t, 0.0);
}

TEST_F(ReaderTest, ResendRequestGetsTheLastReplyAgain) {
    start();
    exchange(contact());
    const Frame count = exchange(imageCount());
    // As the host makes one (its command with 81 in front) and the bare marker.
    for (const Bytes& request : {withCode(0x81, imageCount()), Bytes{0x81}}) {
        ASSERT_TRUE(host->send(frameOf(request)));
        const auto again = host->receive();
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->intact);
        EXPECT_EQ(again->data, count.data);
    }
}

TEST_F(ReaderTest, DamagedCommandGetsAResendAsk) {
    start();
    exchange(contact());
    const Bytes command = withCode(seq.command(), imageCount());
    const Bytes damaged[] = {
        frameOf(command, static_cast<uint8_t>(checksum(command) + 1)),  // wrong checksum
        {0xC0, 0xC1},                                                   // nothing in it
        {0xC0, 0x22, 0xC1},                                             // no room for a checksum
    };
    for (const Bytes& raw : damaged) {
        ASSERT_TRUE(host->send(raw));
        const auto ask = host->receive();
        ASSERT_TRUE(ask);
        EXPECT_TRUE(ask->intact);
        EXPECT_EQ(ask->data, Bytes{0x81});
    }
    // The asked-for copy is new to the reader and is acted on.
    const Frame count = exchange(imageCount());
    ASSERT_GE(count.data.size(), 6u);
    EXPECT_EQ(count.data[5], 5);
    EXPECT_EQ(reader->stats().commands, 2u);
}

TEST_F(ReaderTest, RepeatedCodeIsAnsweredWithoutActingTwice) {
    Options options;
    options.blockSize = 100;
    start(std::move(options));
    const Bytes picture = PictureStore::builtIn().pictures[0].data;
    exchange(contact());
    const Frame first = exchange(selectDownload(1));
    const uint8_t code = seq.command();
    const Frame second = exchange(nextDownload());
    // The host lost the reply and sends the very same command again.
    ASSERT_TRUE(host->send(frameOf(withCode(code, nextDownload()))));
    const auto repeat = host->receive();
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->data, second.data);
    const Frame third = exchange(nextDownload());
    Bytes got;
    append(got, first, 11);
    append(got, second, 7);
    append(got, third, 7);
    ASSERT_EQ(got.size(), 300u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), picture.begin()));
    EXPECT_EQ(third.data[6], 2);  // block number
}

TEST_F(ReaderTest, SpeedChangesAfterReplyAndBytesAtTheWrongSpeedAreLost) {
    start();
    exchange(contact());
    const struct {
        uint8_t id;
        speed_t speed;
        uint32_t bps;
    } rates[] = {{1, B19200, 19200},
                 {2, B38400, 38400},
                 {3, B57600, 57600},
                 {4, B115200, 115200},
                 {0, B9600, 9600}};
    uint64_t lost = 0;
    for (const auto& rate : rates) {
        const Frame reply = exchange(setRate(rate.id));  // still at the old speed
        ASSERT_GE(reply.data.size(), 5u);
        EXPECT_EQ(reply.data[3], rate.id);
        EXPECT_EQ(reply.data[4], 0x00);
        // The reader switches right after its reply has gone out, which may be a moment
        // after the host has it.
        for (int i = 0; i < 200 && reader->lineBps() != rate.bps; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(reader->lineBps(), rate.bps);
        // Before the host switches, its bytes are lost.
        const Bytes empty = frameOf({seq.command()});
        ASSERT_TRUE(host->send(empty));
        EXPECT_FALSE(host->receive(150)) << rate.bps;
        lost += empty.size();
        EXPECT_EQ(reader->stats().bytesLost, lost);
        ASSERT_TRUE(host->setSpeed(rate.speed));
        exchange({});
    }
}

TEST_F(ReaderTest, ReplyLayoutsForCountNameAndInit) {
    start();
    const auto pictures = PictureStore::builtIn().pictures;
    exchange(contact());
    const Frame init = exchange(initStore());
    ASSERT_GE(init.data.size(), 4u);
    EXPECT_EQ(init.data[3], 0x00);
    const Frame count = exchange(imageCount());
    ASSERT_GE(count.data.size(), 6u);
    EXPECT_EQ(count.data[5], pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Frame reply = exchange(selectImage(static_cast<uint8_t>(i + 1)));
        EXPECT_EQ(nameIn(reply), pictures[i].name);
        EXPECT_EQ(reply.data[4], i + 1);
    }
    for (uint8_t n : {0, 6, 255}) EXPECT_EQ(nameIn(exchange(selectImage(n))), "") << int(n);
}

TEST_F(ReaderTest, ThumbnailsReassembleFromTheirBlocks) {
    start();
    exchange(contact());
    const auto pictures = PictureStore::builtIn().pictures;
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::vector<Frame> blocks;
        EXPECT_EQ(thumbnail(static_cast<uint8_t>(i + 1), &blocks), pictures[i].thumbnail) << i;
        ASSERT_FALSE(blocks.empty());
        EXPECT_GT(blocks[0].data.size(), 583u);
        for (size_t b = 0; b + 1 < blocks.size(); ++b) EXPECT_NE(blocks[b].data[4], 3);
    }
}

TEST_F(ReaderTest, BuiltInPicturesDownloadByteForByte) {
    Options options;
    options.blockSize = 16000;
    start(std::move(options));
    exchange(contact());
    const auto pictures = PictureStore::builtIn().pictures;
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::vector<Frame> blocks;
        EXPECT_EQ(download(static_cast<uint8_t>(i + 1), &blocks), pictures[i].data) << i;
        for (size_t b = 0; b + 1 < blocks.size(); ++b) EXPECT_NE(blocks[b].data[3], 3);
    }
}

TEST_F(ReaderTest, BlocksNeverOutgrowTheDataArea) {
    // From one byte a block to more than a packet holds, where the reader cuts to fit.
    const auto picture = PictureStore::builtIn().pictures[1];
    for (size_t blockSize : {size_t{1}, size_t{583}, size_t{16375}, size_t{100000}}) {
        SCOPED_TRACE(blockSize);
        Options options;
        options.blockSize = blockSize;
        options.store.pictures = {picture};
        if (blockSize == 1) options.store.pictures[0].data.resize(50);
        const Bytes expected = options.store.pictures[0].data;
        start(std::move(options));
        seq = Sequence{};
        exchange(contact());
        std::vector<Frame> blocks;
        EXPECT_EQ(download(1, &blocks), expected);
        std::vector<Frame> thumbBlocks;
        if (blockSize > 1) {
            EXPECT_EQ(thumbnail(1, &thumbBlocks), picture.thumbnail);
        }
        for (const auto* set : {&blocks, &thumbBlocks}) {
            for (const Frame& block : *set) EXPECT_LE(block.data.size(), 16382u);
        }
        if (blockSize >= 16375) {
            EXPECT_EQ(blocks[0].data.size(), 16382u);
            EXPECT_EQ(blocks[1].data.size(), 16382u);
        }
        host.reset();
        reader.reset();
    }
}

TEST_F(ReaderTest, PicturesOutOfRangeGetAnEmptyLastBlock) {
    start();
    exchange(contact());
    // Blocks asked for before anything was chosen, then for pictures that do not exist.
    const Frame noDownload = exchange(nextDownload());
    EXPECT_EQ(noDownload.data.size(), 7u);
    EXPECT_EQ(noDownload.data[3], 3);
    const Frame noThumbnail = exchange(nextThumbnail());
    EXPECT_EQ(noThumbnail.data[4], 3);
    for (uint8_t n : {0, 6, 200}) {
        const Frame block = exchange(selectDownload(n));
        EXPECT_EQ(block.data.size(), 11u) << int(n);
        EXPECT_EQ(block.data[3], 3);
        EXPECT_EQ(exchange(nextDownload()).data[3], 3);
    }
}

TEST_F(ReaderTest, ReceiverAcceptsEscapesAndResynchronises) {
    start();
    // Noise before a frame; 01 sent as the escape 7D 01 and 07 as 7D 07.
    Bytes raw{0x7D, 0xC1, 0x55, 0xC0, 0x00, 0x7D, 0x01, 0x7D, 0x01};
    for (char c : std::string("SONY     ")) raw.push_back(static_cast<uint8_t>(c));
    raw.push_back(checksum(withCode(0x00, contact())));
    raw.push_back(0xC1);
    ASSERT_TRUE(host->send(raw));
    auto reply = host->receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data[0], 0x20);

    // A frame longer than the data area is dropped whole; the next one is served.
    ASSERT_TRUE(host->send(Bytes(1, 0xC0)));
    ASSERT_TRUE(host->send(Bytes(17000, 0x11)));
    ASSERT_TRUE(host->send(Bytes(1, 0xC1)));
    EXPECT_FALSE(host->receive(150));
    ASSERT_TRUE(host->send(frameOf({0x22, 0x01, 0x03, 0x07})));  // rate id 7: unknown
    reply = host->receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, (Bytes{0x42, 0x01, 0x03, 0x07, 0x01}));
    EXPECT_EQ(reader->lineBps(), 9600u);

    // A start byte inside a frame begins a new one.
    ASSERT_TRUE(host->send(Bytes{0xC0, 0x44, 0x02}));
    ASSERT_TRUE(host->send(frameOf({0x44})));
    reply = host->receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, Bytes{0x64});
}

TEST_F(ReaderTest, FrameLogRecordsBothDirectionsWithTheirSpeeds) {
    const std::string path = ::testing::TempDir() + "/sim_frame_log.txt";
    Options options;
    options.logPath = path;
    start(std::move(options));
    exchange(contact());
    exchange(setRate(4));
    ASSERT_TRUE(host->send(frameOf({seq.command()})));  // lost: still at 9600
    EXPECT_FALSE(host->receive(150));
    ASSERT_TRUE(host->setSpeed(B115200));
    exchange({});

    const auto log = reader->log();
    ASSERT_EQ(log.size(), 7u);
    const struct {
        Direction direction;
        uint32_t bps;
        bool intact;
        uint8_t code;
    } expected[] = {
        {Direction::ToReader, 9600, true, 0x00},   {Direction::FromReader, 9600, true, 0x20},
        {Direction::ToReader, 9600, true, 0x22},   {Direction::FromReader, 9600, true, 0x42},
        {Direction::ToReader, 9600, false, 0xC0},  // the lost raw bytes
        {Direction::ToReader, 115200, true, 0x44}, {Direction::FromReader, 115200, true, 0x64}};
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].direction, expected[i].direction);
        EXPECT_EQ(log[i].lineBps, expected[i].bps);
        EXPECT_EQ(log[i].intact, expected[i].intact);
        ASSERT_FALSE(log[i].data.empty());
        EXPECT_EQ(log[i].data[0], expected[i].code);
        if (i > 0) {
            EXPECT_GE(log[i].when, log[i - 1].when);
        }
    }
    EXPECT_NE(log[2].note.find("SetTransferRate"), std::string::npos);
    EXPECT_NE(log[4].note.find("lost"), std::string::npos);

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines[0].find("host->reader"), std::string::npos);
    EXPECT_NE(lines[0].find(" 9600 bps"), std::string::npos);
    EXPECT_NE(lines[6].find("reader->host"), std::string::npos);
    EXPECT_NE(lines[6].find("115200 bps"), std::string::npos);
}

TEST_F(ReaderTest, LogKeepsTheLengthOfFramesItCuts) {
    Options options;
    options.logDataLimit = 16;
    options.blockSize = 1000;
    start(std::move(options));
    exchange(contact());
    exchange(selectDownload(1));
    const auto log = reader->log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].data.size(), 16u);
    EXPECT_EQ(log[3].length, 1011u);
}

TEST_F(ReaderTest, PacedRepliesTakeTheirLineTime) {
    Options options;
    options.pace = true;
    start(std::move(options));
    exchange(contact());
    const auto begin = std::chrono::steady_clock::now();
    const Frame reply = exchange(selectImage(1));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const Bytes sent = frameOf(reply.data);
    EXPECT_GE(seconds, 0.9 * static_cast<double>(sent.size()) * 10 / 9600);
    EXPECT_LT(seconds, 10.0);
}

TEST_F(ReaderTest, LinkPathNamesTheLineAndGoesAtStop) {
    namespace fs = std::filesystem;
    // A folder of this run's own: parallel runs of the suite must not share the link.
    const zorv::test::ScratchDir scratch("zorv-sim-link");
    const fs::path dir = scratch.path();
    const fs::path link = dir / "reader";
    fs::create_symlink("/nonexistent/stale", link);  // a stale link is replaced

    Options options;
    options.linkPath = link.string();
    start(options);
    EXPECT_EQ(reader->devicePath(), link.string());
    EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);
    exchange(contact());
    host.reset();
    reader->stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // Something that is no link is never replaced.
    { std::ofstream(link) << "keep me"; }
    zorv::sim::VirtualReader blocked(options);
    std::string error;
    EXPECT_FALSE(blocked.start(&error));
    EXPECT_NE(error.find(link.string()), std::string::npos) << error;
    std::ifstream in(link);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
}

// The cable pulled, as a USB adapter is unplugged: the host's end fails and the link goes;
// plugged back, a new line under the same link, the reader at the speed it had.
TEST_F(ReaderTest, ACablePulledTakesTheLineAwayAndPluggedBackServesAtTheSameLink) {
    namespace fs = std::filesystem;
    const zorv::test::ScratchDir scratch("zorv-sim-cable");
    const fs::path link = fs::path(scratch.path()) / "reader";
    Options options;
    options.linkPath = link.string();
    start(options);
    exchange(contact());
    exchange(setRate(4));  // 115200: the reader keeps it across the pulled cable
    ASSERT_TRUE(host->setSpeed(B115200));
    exchange(imageCount());

    reader->unplug();
    EXPECT_FALSE(reader->plugged());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the node went away";
    uint8_t byte = 0;
    EXPECT_LE(::read(host->fd(), &byte, 1), 0) << "the host's end still reads";
    EXPECT_EQ(reader->lineBps(), 115200u);

    std::string error;
    ASSERT_TRUE(reader->plug(&error)) << error;
    EXPECT_TRUE(reader->plugged());
    ASSERT_TRUE(fs::is_symlink(link));
    host = std::make_unique<HostLine>(link.string());
    ASSERT_TRUE(host->isOpen());
    ASSERT_TRUE(host->setSpeed(B115200));
    exchange(imageCount());  // the same session's next command, answered
}

// With another stick, each time the reader comes back (plugged back, switched on again) the
// sticks change places, and the reader forgets the picture it was sending.
TEST_F(ReaderTest, AnotherStickIsInEachTimeTheReaderComesBack) {
    namespace fs = std::filesystem;
    const zorv::test::ScratchDir scratch("zorv-sim-stick");
    Options options;
    options.linkPath = (fs::path(scratch.path()) / "reader").string();
    options.blockSize = 1000;
    options.store.pictures = {PictureStore::synthetic("A1.JPG", 8000, 1),
                              PictureStore::synthetic("A2.JPG", 8000, 2)};
    options.otherStick = PictureStore{};
    options.otherStick->pictures = {PictureStore::synthetic("B1.JPG", 3000, 3)};
    start(options);
    // The stick in: nothing left chosen from before (the next block of the picture being sent
    // is an empty last one), its count and its first name. Then a picture is left half sent.
    auto expectStick = [this](size_t count, const std::string& first) {
        const Frame block = exchange(nextDownload());
        ASSERT_EQ(block.data.size(), 7u);
        EXPECT_EQ(block.data[3], 3) << "an empty last block: nothing chosen";
        seq = Sequence{};
        exchange(contact());
        exchange(initStore());
        const Frame counted = exchange(imageCount());
        ASSERT_GE(counted.data.size(), 6u);
        EXPECT_EQ(counted.data[5], count);
        EXPECT_EQ(nameIn(exchange(selectImage(1))), first);
        exchange(selectDownload(1));
        exchange(nextDownload());
    };
    expectStick(2, "A1.JPG");

    reader->unplug();
    std::string error;
    ASSERT_TRUE(reader->plug(&error)) << error;
    host = std::make_unique<HostLine>(options.linkPath);
    ASSERT_TRUE(host->isOpen());
    expectStick(1, "B1.JPG");

    reader->powerCycle();
    expectStick(2, "A1.JPG");
}

TEST(ReaderStart, RefusesBadOptionsAndASecondStart) {
    std::string error;
    Options zeroBlock;
    zeroBlock.blockSize = 0;
    EXPECT_FALSE(zorv::sim::VirtualReader(zeroBlock).start(&error));
    EXPECT_FALSE(error.empty());

    Options badRule;
    badRule.rules = {{zorv::sim::Fault::DropReply, 0}};
    EXPECT_FALSE(zorv::sim::VirtualReader(badRule).start(&error));

    Options badLog;
    badLog.logPath = "/nonexistent-dir/log.txt";
    error.clear();
    EXPECT_FALSE(zorv::sim::VirtualReader(badLog).start(&error));
    EXPECT_NE(error.find("/nonexistent-dir/log.txt"), std::string::npos);

    zorv::sim::VirtualReader reader{Options{}};
    ASSERT_TRUE(reader.start(&error)) << error;
    EXPECT_TRUE(reader.serving());
    EXPECT_FALSE(reader.start(&error));
    reader.stop();
    EXPECT_FALSE(reader.serving());
    reader.stop();  // twice is harmless
}

}  // namespace
