// Every sample picture across the real line at each speed: count, names, thumbnails and the
// downloaded files, byte for byte.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "harness.h"
#include "translation/BTranslationUtils.h"

namespace zorv::test {
namespace {

using zorv::sim::Direction;
using zorv::sim::Options;
using zorv::sim::Picture;
using zorv::sim::PictureStore;

struct TransferCase {
    Speed speed;
    size_t blockSize;  // picture bytes per reply block
};

void PrintTo(const TransferCase& c, std::ostream* out) {
    *out << c.speed.bps << " bps, blocks of " << c.blockSize;
}

class TransferTest : public PluginTest, public ::testing::WithParamInterface<TransferCase> {};

// Takes each picture through name, thumbnail and download in one session, against the same
// built-in store the reader serves by default, then checks the frame log for speed and damage.
TEST_P(TransferTest, EveryPictureArrivesWhole) {
    const TransferCase& c = GetParam();
    const PictureStore store = PictureStore::builtIn();
    Options options;
    options.blockSize = c.blockSize;
    startReader(options, c.speed.index);
    Open();
    ASSERT_EQ(reader->lineBps(), c.speed.bps);

    int count = -1;
    EXPECT_EQ(api->getNumberofPics(count), 0);
    // Fatal, because the loop uses count to index store.pictures.
    ASSERT_EQ(count, static_cast<int>(store.pictures.size()));

    std::vector<std::string> expectedFiles;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const Picture& picture = store.pictures[static_cast<size_t>(i)];
        // The name and thumbnail calls take no index: they act on the picture chosen here.
        ASSERT_EQ(api->setCurrentPicture(i), 0);

        char* name = nullptr;
        EXPECT_EQ(api->getImageName(name), 0);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), picture.name);
        // The name is a C string the caller must release with free(), not delete.
        free(name);

        BBitmap* thumbnail = nullptr;
        EXPECT_EQ(api->getThumbnail(thumbnail), 0);
        ASSERT_NE(thumbnail, nullptr) << "the thumbnail did not decode";
        // Owned from here on, so a later fatal check that returns early still deletes it.
        std::unique_ptr<BBitmap> got(thumbnail);
        // BRect edges are inclusive: 0 to 159 by 0 to 119 is 160 x 120 pixels.
        EXPECT_EQ(got->Bounds(), BRect(0, 0, 159, 119));
        std::unique_ptr<BBitmap> want(
            BTranslationUtils::GetBitmap(picture.thumbnail.data(), picture.thumbnail.size()));
        ASSERT_NE(want, nullptr);
        EXPECT_TRUE(samePixels(*want, *got));

        EXPECT_EQ(Download(i), 0);
        EXPECT_TRUE(fileHolds(imagePath(i + 1), picture.data));
        expectedFiles.push_back("Image " + std::to_string(i + 1));
    }
    // Text order, to match downloadedFiles(): with ten pictures or more, "Image 10" would come
    // before "Image 2".
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(downloadedFiles(), expectedFiles);

    // All of it ran at the configured speed, with nothing lost on the way.
    size_t afterOpen = 0;
    // Taken before Close, whose last frame goes out at 9600 bps and would fail the speed check at
    // the faster rates.
    const auto log = reader->log();
    for (size_t i = 0; i < log.size(); ++i) {
        // Entries 0 to 3 are the greeting and the rate command with their replies, sent at 9600
        // bps whatever the chosen speed; entry 4 is the first at the new one.
        if (i >= 4) {
            EXPECT_EQ(log[i].lineBps, c.speed.bps) << "frame " << i << ": " << log[i].note;
            ++afterOpen;
        }
        EXPECT_TRUE(log[i].intact) << "frame " << i << ": " << log[i].note;
    }
    // Keeps the speed check from passing on a log too short to reach it.
    EXPECT_GT(afterOpen, 0u);
    EXPECT_EQ(reader->stats().bytesLost, 0u);
    const std::vector<std::string> texts = collector->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Incomplete packet"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Checksum invalid"), 0);
    Close();
}

INSTANTIATE_TEST_SUITE_P(
    EverySpeed, TransferTest,
    ::testing::Values(TransferCase{kSpeeds[0], 4096}, TransferCase{kSpeeds[1], 1000},
                      TransferCase{kSpeeds[2], 16000}, TransferCase{kSpeeds[3], 8192},
                      // The largest block: a reply that fills the data area to its last byte.
                      TransferCase{kSpeeds[4], zorv::sim::kMaxLaterBlock}),
    [](const ::testing::TestParamInfo<TransferCase>& info) {
        // gtest allows only letters, digits and underscores in these names; the first case becomes
        // at9600blocks4096.
        return "at" + std::to_string(info.param.speed.bps) + "blocks" +
               std::to_string(info.param.blockSize);
    });

}  // namespace
}  // namespace zorv::test
