// Fault sequences under which the fault matrix saw a download report success with a file that
// differs from the picture: a block written twice. Whatever the line does, a download that
// returns 0 must hold the picture exactly.
#include <gtest/gtest.h>

#include <memory>

#include "plugin_driver.h"
#include "sim/virtual_reader.h"
#include "support/diagnostics_collector.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

using rel::PluginApi;

using sim::Fault;
using sim::FaultRule;

// Replies 1-3 open the session; then SelectImage, InitImageStore and SelectDownload (the
// first block), then one NextDownloadBlock each.
constexpr int kNextBlockReply = 10;

struct WrongFileCase {
    const char* name;
    std::vector<FaultRule> rules;
};

void PrintTo(const WrongFileCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<FaultRule> inARow(Fault fault, int from, int count) {
    std::vector<FaultRule> rules;
    for (int i = 0; i < count; ++i) rules.push_back({fault, from + i});
    return rules;
}

class WrongFileTest : public ::testing::TestWithParam<WrongFileCase> {
protected:
    void SetUp() override {
        std::string error;
        fApi = PluginApi::load(ZORV_BUILD_DIR "/lib/libzorv_msac-sr1.so", &error);
        ASSERT_NE(fApi, nullptr) << error;
        fApi->setMessageTarget(&fCollector);
    }
    void TearDown() override {
        if (fApi != nullptr) {
            fApi->closeCamera();
            fApi->setMessageTarget(nullptr);
        }
        if (fReader) fReader->stop();
    }

    const PluginApi* fApi = nullptr;
    ScratchDir fScratch{"zorv-wrong-file"};
    const std::string fRoot = fScratch.path();
    ScopedEnv fConfigHome{"XDG_CONFIG_HOME", fRoot};
    DiagnosticsCollector fCollector;
    std::unique_ptr<sim::VirtualReader> fReader;
};

TEST_P(WrongFileTest, ASuccessfulDownloadIsExact) {
    ASSERT_NE(fApi, nullptr);
    sim::Options options;
    // Twenty blocks that all differ, so a block written twice shows.
    options.store.pictures = {sim::PictureStore::synthetic("DSC00001.JPG", 20 * 1024, 7)};
    options.blockSize = 1024;
    options.rules = GetParam().rules;
    fReader = std::make_unique<sim::VirtualReader>(options);
    std::string error;
    ASSERT_TRUE(fReader->start(&error)) << error;
    ASSERT_TRUE(writePluginSettings(fRoot, fReader->devicePath(), 4));
    ASSERT_EQ(fApi->openCamera(), 0);

    const rel::StagedDownload download = rel::downloadStaged(*fApi, 1, fRoot);
    EXPECT_EQ(fReader->stats().faultsInjected, GetParam().rules.size());
    std::vector<uint8_t> bytes;
    if (download.result == 0) {
        ASSERT_TRUE(readBytes(fRoot + "/Image 1", &bytes));
        EXPECT_EQ(bytes.size(), options.store.pictures[0].data.size());
        EXPECT_TRUE(bytes == options.store.pictures[0].data)
            << "the download reported success with a file that differs from the picture";
    } else {
        EXPECT_FALSE(download.moved);
        EXPECT_EQ(download.leftInStaging, 0);
    }
    EXPECT_EQ(fApi->closeCamera(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongFileTest,
    ::testing::Values(
        // Seven stale answers to one exchange: the seventh rebuild of the command carries the
        // sequence code of the command before it, which the reader takes for a repeat of that
        // one and answers with the block it already sent.
        WrongFileCase{"SevenStaleAnswersInARow", inARow(Fault::WrongSequence, kNextBlockReply, 7)},
        // A lost command, and the reader's answer to the resend request carries a wrong code
        // (its last reply, one exchange old): the wrong code must never be the expected one.
        WrongFileCase{
            "LostCommandThenWrongSequence",
            {{Fault::LoseCommand, kNextBlockReply}, {Fault::WrongSequence, kNextBlockReply + 1}}},
        // A lost reply, and the reader answers the resend request with a wrong code: it did
        // act on the command, so asking for that block anew makes it send the next one.
        WrongFileCase{
            "LostReplyThenWrongSequence",
            {{Fault::DropReply, kNextBlockReply}, {Fault::WrongSequence, kNextBlockReply + 1}}}),
    [](const ::testing::TestParamInfo<WrongFileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorv::test
