// Bounds on what the reader sends: a frame that never ends, a download that never ends, a
// thumbnail whose header claims a huge picture, and a link planted under the picture's name.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "host_interface/host_contract.h"
#include "reader/picture_fixture.h"

namespace zorv::test {
namespace {

using ReceiverBoundTest = LinkSessionTest;

Bytes repeat(const Bytes& unit, size_t count) {
    Bytes all;
    for (size_t i = 0; i < count; ++i) all.insert(all.end(), unit.begin(), unit.end());
    return all;
}

TEST_F(ReceiverBoundTest, BytesWithoutAnEndAreGivenUpAtTheBoundAndTheReadThatCrossedItDropped) {
    struct Case {
        const char* name;
        Bytes head;  // before the endless part
        Bytes unit;  // repeated without end
    };
    const Case cases[] = {
        {"while hunting for the start", {}, {0x55}},
        {"in a body", {0xC0}, {0x55}},
        {"in a body of escapes", {0xC0}, {0x7D, 0x41}},
    };
    const size_t bound = MAX_UNENDED_FRAME_BYTES;
    const Bytes frameA = frameOf({0x20, 0x0A});
    const Bytes frameB = frameOf({0x20, 0x0B});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line->reads.clear();
        line->readSizes.clear();
        // The bound is reached inside one read; a frame follows at once in that same read,
        // so it would be taken if what that read delivered stayed behind.
        Bytes stream = c.head;
        const Bytes endless = repeat(c.unit, bound / c.unit.size() + 1);
        stream.insert(stream.end(), endless.begin(), endless.begin() + static_cast<long>(bound));
        const size_t boundAt = stream.size();
        ASSERT_NE(boundAt % 256, 0u);
        stream.insert(stream.end(), frameA.begin(), frameA.end());
        stream.resize((boundAt / 256 + 1) * 256, 0x55);
        line->chunks(stream, 256);
        line->chunk(frameB);

        EXPECT_EQ(session->ReadPacket(), nullptr);
        EXPECT_EQ(line->readSizes.size(), boundAt / 256 + 1);
        _tagPacket* next = session->ReadPacket();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(toHex(Bytes(next->data, next->data + next->length)), "20 0B");
    }
}

TEST_F(ReceiverBoundTest, TheLargestFrameEvenFullyStuffedIsStillReceived) {
    Bytes data(PACKET_DATA_SIZE - 2, 0x7D);
    data[0] = 0x20;
    // The checksum of 0x20 and 16381 bytes of 0x7D is 0xC3, so the frame is 2 x 16382 + 2
    // bytes long on the wire, nearly twice the record.
    line->chunks(frameOf(data), 256);
    _tagPacket* got = session->ReadPacket();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->length, PACKET_DATA_SIZE - 2);
    EXPECT_TRUE(Bytes(got->data, got->data + got->length) == data);
}

TEST_F(ReceiverBoundTest, AnEndlessStreamFailsTheExchangeAsSilenceWould) {
    line->chunks(Bytes((MAX_UNENDED_FRAME_BYTES + 256) * 11, 0x55), 256);
    _tagPacket reply{};
    EXPECT_EQ(session->Converse(&reply, EmptyPacket, sizeof EmptyPacket), -1);
    EXPECT_FALSE(session->frameReceived);
    EXPECT_EQ(collector->texts(),
              join({times(10, "Incomplete packet"), {"Converse: Failed to read packet."}}));
}

TEST_F(PictureTest, ADownloadThatPassesTheLimitWithoutItsEndMarkStopsAndLeavesNoFile) {
    const Bytes block = pattern(16000, 9);
    auto body = [&](bool first) {
        Bytes bytes{0x02, 0x31, 0x00};  // never the end mark
        bytes.resize(first ? 10 : 6, 0xEE);
        bytes.insert(bytes.end(), block.begin(), block.end());
        return bytes;
    };
    reader->replyFor = [&](const Bytes& command) -> std::optional<Bytes> {
        if (toHex(command) != selectDownloadHex(1)) return std::nullopt;
        return body(true);
    };
    // Thousands of the same block: framed once per sequence code, not once per block.
    std::map<uint8_t, std::vector<Bytes>> framed;
    size_t served = 0;
    const std::function<void(const Bytes&)> model = line->onFrame;
    line->onFrame = [&](const Bytes& frame) {
        const Bytes data = unframe(frame);
        if (data.size() != 5 || toHex(Bytes(data.begin() + 1, data.end() - 1)) != kNextDownload)
            return model(frame);
        const uint8_t code = replyCode(data[0]);
        std::vector<Bytes>& chunks = framed[code];
        if (chunks.empty()) {
            const Bytes reply = frameOf(concat({{code}, body(false)}));
            for (size_t at = 0; at < reply.size(); at += 256)
                chunks.emplace_back(
                    reply.begin() + static_cast<long>(at),
                    reply.begin() + static_cast<long>(std::min(reply.size(), at + 256)));
        }
        for (const Bytes& chunk : chunks) line->chunk(chunk);
        ++served;
    };
    setCurrentPicture(0);
    reset();
    EXPECT_EQ(downloadPicture(BPath(dir.c_str())), -1);
    line->onFrame = model;
    EXPECT_FALSE(fs::exists(dir / "Image 1"));
    // Stopped at the first block that would pass the limit: none fetched after it.
    const size_t blocks = static_cast<size_t>(MAX_DOWNLOAD_BYTES / 16000 + 1);
    EXPECT_EQ(reader->commands.size(), 3u);
    EXPECT_EQ(served, blocks - 1);
    const Strings texts = collector->texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(Strings(texts.end() - 2, texts.end()),
              (Strings{zorv::contract::kDownloadTooLarge, "Download failed"}));
}

// FF C0 (start of frame): length, precision, then height and width, high byte first.
Bytes withClaimedSize(Bytes jpeg, int width, int height) {
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    }
    return {};
}

TEST_F(PictureTest, AThumbnailWhoseHeaderClaimsMoreThanTheBoundGivesNoBitmap) {
    struct Case {
        int width, height;
        bool decoded;
    };
    const Case cases[] = {
        {40, 30, true},
        {MAX_THUMBNAIL_SIDE, 30, true},
        {MAX_THUMBNAIL_SIDE + 1, 30, false},
        {30, MAX_THUMBNAIL_SIDE + 1, false},
        {8192, 8192, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const Bytes jpeg = withClaimedSize(makeJpeg(40, 30), c.width, c.height);
        ASSERT_FALSE(jpeg.empty());
        reader->pictures[1].thumbnail = thumbnailBlocks(jpeg, 4000);
        setCurrentPicture(0);
        BBitmap* bitmap = nullptr;
        EXPECT_EQ(getThumbnail(bitmap), 0);
        EXPECT_EQ(bitmap != nullptr, c.decoded);
        if (bitmap != nullptr) {
            EXPECT_EQ(bitmap->Bounds().IntegerWidth() + 1, c.width);
        }
        delete bitmap;
    }
}

TEST_F(PictureTest, ALinkPlantedUnderThePicturesNameIsNotFollowedAndTheDownloadFails) {
    reader->pictures[1].blocks = {pattern(100, 1)};
    { std::ofstream(dir / "elsewhere") << "old"; }
    const fs::path targets[] = {dir / "elsewhere", dir / "nowhere"};
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        fs::remove(dir / "Image 1");
        fs::create_symlink(target, dir / "Image 1");
        setCurrentPicture(0);
        reset();
        EXPECT_EQ(downloadPicture(BPath(dir.c_str())), -1);
        EXPECT_TRUE(line->frames.empty());
        EXPECT_EQ(collector->texts().back(), "Unable to create file " + (dir / "Image 1").string());
        EXPECT_TRUE(fs::is_symlink(dir / "Image 1"));
    }
    EXPECT_EQ(readFile(dir / "elsewhere"), Bytes({'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

}  // namespace
}  // namespace zorv::test
