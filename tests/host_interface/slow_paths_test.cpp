// The paths that wait for a reader that does not answer, through the real entry points on a
// real pseudo-terminal, with the port's read time-outs scaled down: the plugin asks for its
// three seconds a transmission, and the port waits milliseconds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "host_interface/entry_points.h"
#include "sim/virtual_reader.h"
#include "support/diagnostics_collector.h"
#include "support/files.h"
#include "support/quick_port.h"
#include "support/scratch_dir.h"
#include "support/wait_until.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr int64_t kQuick = 1000;  // 3 s reads take 3 ms
constexpr bigtime_t kPluginReadTimeout = 3000000;

Bytes Contact(uint8_t code) {
    return {code, 0x01, 0x01, 'S', 'O', 'N', 'Y', ' ', ' ', ' ', ' ', ' '};
}

class SilentReaderTest : public ::testing::Test {
protected:
    void SetUp() override { setMessageTarget(&collector); }
    void TearDown() override {
        // A session a failed assertion left open closes quickly too.
        ports->setDivisor(kQuick);
        closeCamera();
        setMessageTarget(nullptr);
        if (reader) reader->stop();
    }

    // A reader on a pseudo-terminal that falls silent from reply `silentFrom` on, and the
    // settings that point the plugin at it at 115200 bps.
    void startReader(int silentFrom) {
        sim::Options options;
        options.rules = {{sim::Fault::FallSilent, silentFrom}};
        reader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(reader->start(&error)) << error;
        ASSERT_TRUE(writePluginSettings(config, reader->devicePath(), 4));
    }

    std::vector<sim::FrameLogEntry> ToReader() const {
        std::vector<sim::FrameLogEntry> frames;
        for (const auto& entry : reader->log())
            if (entry.direction == sim::Direction::ToReader) frames.push_back(entry);
        return frames;
    }

    ScratchDir scratch{"zorv-slow-paths"};
    std::string config = scratch.makeFolder("config");
    ScopedEnv configHome{"XDG_CONFIG_HOME", config};
    DiagnosticsCollector collector;
    std::unique_ptr<QuickPortScope> ports = std::make_unique<QuickPortScope>(kQuick);
    std::unique_ptr<sim::VirtualReader> reader;
};

TEST_F(SilentReaderTest, ANeverAnsweredOpenGivesUpAfterThreeGreetingsOfTenTransmissions) {
    startReader(1);
    EXPECT_EQ(openCamera(), -1);

    Strings greeting = {"Incomplete packet"};
    greeting.resize(10, "Incomplete packet");
    greeting.push_back("Converse: Failed to read packet.");
    Strings expected = {"MSAC_SR1 instantiated", "Set portsettings to " + reader->devicePath(),
                        "Set portspeed to 17"};
    for (int attempt = 0; attempt < 3; ++attempt) {
        expected.push_back("Attempting to contact reader " + std::to_string(attempt));
        expected.insert(expected.end(), greeting.begin(), greeting.end());
    }
    expected.push_back("Error opening camera!");
    EXPECT_EQ(collector.texts(), expected);

    // Each greeting: the command, then nine requests to send the reply again, all at 9600.
    ASSERT_TRUE(waitUntil([&] { return ToReader().size() >= 30; }, 10s))
        << ToReader().size() << " frames reached the reader";
    const auto frames = ToReader();
    ASSERT_EQ(frames.size(), 30u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].data, Contact(i % 10 == 0 ? 0x00 : 0x81)) << "frame " << i;
        EXPECT_EQ(frames[i].lineBps, 9600u) << "frame " << i;
    }
    const PortRecord port = ports->lastPort();
    EXPECT_EQ(port.timeoutsAsked, std::vector<bigtime_t>{kPluginReadTimeout});
    EXPECT_EQ(port.emptyReads, 30);
    EXPECT_FALSE(port.closed) << "the failed session holds its port until closeCamera";
}

struct SilentClose {
    const char* name;
    int silentFrom;  // replies 1-3 open the session
};

class SlowCloseTest : public SilentReaderTest, public ::testing::WithParamInterface<SilentClose> {};

// Whatever the close sends after the reader fell silent, it ends, with the port back at
// 9600 bps and closed, and tells so last.
TEST_P(SlowCloseTest, EndsWithThePortClosedAt9600) {
    startReader(GetParam().silentFrom);
    ports->setDivisor(1);
    ASSERT_EQ(openCamera(), 0);
    ports->setDivisor(kQuick);
    collector.clear();

    const int readsBefore = ports->lastPort().emptyReads;
    EXPECT_EQ(closeCamera(), 0);

    const PortRecord port = ports->lastPort();
    EXPECT_TRUE(port.closed);
    EXPECT_EQ(port.rateAtClose, B_9600_BPS);
    // Unscaled each of these waits three seconds: the exchange the reader left unanswered
    // costs its ten transmissions, and the close gives up on it rather than trying the next.
    EXPECT_EQ(port.emptyReads - readsBefore, 10);
    const Strings texts = collector.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "closing connection");
    EXPECT_EQ(texts.back(), "closeCamera complete");
    EXPECT_EQ(ports->portsMade(), 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, SlowCloseTest,
                         ::testing::Values(SilentClose{"FirstClosingExchange", 4},
                                           SilentClose{"MidDrain", 6},
                                           SilentClose{"RateCommand", 9}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::test
