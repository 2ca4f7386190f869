// Trouble on the line in the middle of a download, and hostile answers from the reader.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "harness.h"

namespace zorv::test {
namespace {

using zorv::sim::Fault;
using zorv::sim::FaultRule;
using zorv::sim::Options;
using zorv::sim::Picture;
using zorv::sim::PictureStore;

// The picture rich in bytes the link must stuff, in blocks small enough that it takes many.
constexpr int kPicture = 2;
constexpr size_t kBlock = 2048;
// Replies are counted from 1: three for the open, then SelectImage, InitImageStore and
// SelectDownload (the first block), then one per NextDownloadBlock.
constexpr int kFirstBlockReply = 6;
constexpr int kMidReply = 12;
// Stands for the reply that carries the last block.
constexpr int kLastBlockReply = -1;

int lastBlockReply(const Picture& picture) {
    const size_t rest = picture.data.size() > kBlock ? picture.data.size() - kBlock : 0;
    const int blocks = 1 + static_cast<int>((rest + kBlock - 1) / kBlock);
    return kFirstBlockReply + blocks - 1;
}

std::vector<FaultRule> resolve(std::vector<FaultRule> rules, const Picture& picture) {
    for (FaultRule& rule : rules) {
        if (rule.reply == kLastBlockReply) rule.reply = lastBlockReply(picture);
    }
    return rules;
}

std::vector<FaultRule> Run(Fault fault, int from, int count) {
    std::vector<FaultRule> rules;
    for (int i = 0; i < count; ++i) rules.push_back({fault, from + i});
    return rules;
}

// A fault every fourth reply through most of the download, of each kind that answers at once.
std::vector<FaultRule> mixture() {
    const Fault kinds[] = {Fault::BadChecksum, Fault::WrongSequence, Fault::AskResend,
                           Fault::Garble};
    std::vector<FaultRule> rules;
    for (int reply = 7, k = 0; reply < 45; reply += 4, ++k) rules.push_back({kinds[k % 4], reply});
    return rules;
}

struct RecoveredCase {
    const char* name;
    std::vector<FaultRule> rules;
    std::vector<std::string> texts;  // texts that show the fault was met
};

void PrintTo(const RecoveredCase& c, std::ostream* out) {
    *out << c.name;
}

class RecoveredFaultTest : public PluginTest,
                           public ::testing::WithParamInterface<RecoveredCase> {};

// Whatever the line does, the file holds the picture exactly: no block lost, none twice.
TEST_P(RecoveredFaultTest, FileIsStillExact) {
    const RecoveredCase& c = GetParam();
    const Picture picture = PictureStore::builtIn().pictures[kPicture];
    ASSERT_GT(lastBlockReply(picture), 45) << "the picture is too small for these cases";
    Options options;
    options.blockSize = kBlock;
    options.rules = resolve(c.rules, picture);
    startReader(options);
    Open();

    EXPECT_EQ(Download(kPicture), 0);
    EXPECT_TRUE(fileHolds(imagePath(kPicture + 1), picture.data));
    EXPECT_EQ(reader->stats().faultsInjected, options.rules.size());
    const std::vector<std::string> texts = collector->texts();
    for (const std::string& text : c.texts) {
        EXPECT_GT(std::count(texts.begin(), texts.end(), text), 0) << text;
    }
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Converse: Failed to read packet."), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Done downloading picture 3"), 1);
    Close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveredFaultTest,
    ::testing::Values(
        RecoveredCase{"BadChecksumOnFirstBlock",
                      {{Fault::BadChecksum, kFirstBlockReply}},
                      {"Checksum invalid"}},
        RecoveredCase{"BadChecksum", {{Fault::BadChecksum, kMidReply}}, {"Checksum invalid"}},
        // Nine damaged answers to one exchange: the tenth transmission still gets through.
        RecoveredCase{
            "NineBadChecksumsInARow", Run(Fault::BadChecksum, kMidReply, 9), {"Checksum invalid"}},
        RecoveredCase{"BadChecksumOnLastBlock",
                      {{Fault::BadChecksum, kLastBlockReply}},
                      {"Checksum invalid"}},
        RecoveredCase{"WrongSequenceOnFirstBlock", {{Fault::WrongSequence, kFirstBlockReply}}, {}},
        // The stale answer is the block before: it must not be written twice.
        RecoveredCase{"WrongSequence", {{Fault::WrongSequence, kMidReply}}, {}},
        RecoveredCase{"WrongSequenceOnLastBlock", {{Fault::WrongSequence, kLastBlockReply}}, {}},
        // After a mismatch, a damaged answer to the rebuilt command: asking the block again
        // must not skip it.
        RecoveredCase{"WrongSequenceThenBadChecksum",
                      {{Fault::WrongSequence, kMidReply}, {Fault::BadChecksum, kMidReply + 1}},
                      {"Checksum invalid"}},
        RecoveredCase{
            "ResendAskOnFirstBlock", {{Fault::AskResend, kFirstBlockReply}}, {"Resending Packet"}},
        RecoveredCase{"ResendAsk", {{Fault::AskResend, kMidReply}}, {"Resending Packet"}},
        RecoveredCase{"Garble", {{Fault::Garble, kMidReply}}, {"Checksum invalid"}},
        RecoveredCase{"MixtureOfFaults", mixture(), {"Checksum invalid", "Resending Packet"}},
        // The two that wait for the read time-out (3 s each): an answer lost, and a command
        // lost, whose resend request the reader answers with its previous block.
        RecoveredCase{"LostReply", {{Fault::DropReply, kMidReply}}, {"Incomplete packet"}},
        RecoveredCase{"LostCommand", {{Fault::LoseCommand, kMidReply}}, {"Incomplete packet"}}),
    [](const ::testing::TestParamInfo<RecoveredCase>& info) { return info.param.name; });

struct FailedCase {
    const char* name;
    std::vector<FaultRule> rules;
    bool readerStays;  // a second download then works
};

void PrintTo(const FailedCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedDownloadTest : public PluginTest, public ::testing::WithParamInterface<FailedCase> {};

// A download that cannot finish says so and leaves no file that looks complete.
TEST_P(FailedDownloadTest, ReportsFailureAndLeavesNoFile) {
    const FailedCase& c = GetParam();
    const Picture picture = PictureStore::builtIn().pictures[kPicture];
    Options options;
    options.blockSize = kBlock;
    options.rules = c.rules;
    startReader(options);
    Open();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download(kPicture), -1);
    EXPECT_FALSE(exists(imagePath(kPicture + 1)));
    EXPECT_EQ(downloadedFiles(), std::vector<std::string>{});
    const std::vector<std::string> texts = collector->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Done downloading picture 3"), 0);

    if (c.readerStays) {
        EXPECT_EQ(Download(kPicture), 0);
        EXPECT_TRUE(fileHolds(imagePath(kPicture + 1), picture.data));
    }
    Close();
    EXPECT_LT(secondsSince(start), 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedDownloadTest,
    ::testing::Values(FailedCase{"TenBadChecksumsInARow", Run(Fault::BadChecksum, kMidReply, 10),
                                 true},
                      FailedCase{"ReaderHangsUp", {{Fault::HangUp, kMidReply}}, false}),
    [](const ::testing::TestParamInfo<FailedCase>& info) { return info.param.name; });

// The reader's picture names come back exactly as sent, as texts the host may free. They are
// not used for files: the downloads still land as "Image N" in the chosen folder.
TEST_F(PluginTest, HostileNamesComeBackExactly) {
    const std::string names[] = {
        "../../etc/x",
        std::string("\x01\x02\x1b[2J\x7f\t\n\r", 10),
        std::string(300, 'N'),
        "\xC0\xC1\x7D\x7D\xC1\x7D\x5D",  // the link's own framing bytes
        "caf\xC3\xA9 \xFF\xFE",
        "",
        std::string("abc\0def", 7),  // ends at the NUL
        "/abs/olute",
    };
    PictureStore store;
    for (size_t i = 0; i < std::size(names); ++i) {
        store.pictures.push_back(
            PictureStore::synthetic(names[i], 3000 + 997 * i, static_cast<uint32_t>(i)));
    }
    Options options;
    options.store = store;
    startReader(options);
    Open();

    int count = -1;
    EXPECT_EQ(api->getNumberofPics(count), 0);
    ASSERT_EQ(count, static_cast<int>(std::size(names)));
    std::vector<std::string> expectedFiles;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const std::string& sent = names[i];
        const std::string expected = sent.substr(0, sent.find('\0'));
        ASSERT_EQ(api->setCurrentPicture(i), 0);
        char* name = nullptr;
        ASSERT_EQ(api->getImageName(name), 0);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(hex(Bytes(name, name + strlen(name))),
                  hex(Bytes(expected.begin(), expected.end())));
        free(name);

        EXPECT_EQ(Download(i), 0);
        EXPECT_TRUE(fileHolds(imagePath(i + 1), store.pictures[static_cast<size_t>(i)].data));
        expectedFiles.push_back("Image " + std::to_string(i + 1));
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(downloadedFiles(), expectedFiles);
    // Nothing was written beside the folder the host chose.
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(fRoot)) {
        top.push_back(entry.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"config", "pictures"}));
    Close();
}

}  // namespace
}  // namespace zorv::test
