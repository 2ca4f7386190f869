// A started virtual reader with the host's end of its line open.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/host_line.h"
#include "sim/virtual_reader.h"

namespace zorv::test {

// Tests call start themselves, since the options differ. It leaves seq alone, so a test that
// starts a second reader must set seq back to a fresh Sequence.
class ReaderFixture : public ::testing::Test {
protected:
    void start(zorv::sim::Options options = {}) {
        reader = std::make_unique<zorv::sim::VirtualReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(reader->start(&error)) << error;
        host = std::make_unique<HostLine>(reader->devicePath());
        ASSERT_TRUE(host->isOpen()) << reader->devicePath();
    }

    // Sends `command` with the host's next code; the reply must be intact and carry the code
    // that pairs with it.
    Frame exchange(const Bytes& command) {
        EXPECT_TRUE(host->send(frameOf(withCode(seq.command(), command))));
        const std::optional<Frame> reply = host->receive();
        // Read before advance, which moves on to the next pair. The advance comes even when no
        // reply did, so a later command never reuses this code.
        const uint8_t expected = seq.reply();
        seq.advance();
        if (!reply) {
            // ASSERT macros need a void function, so a missing reply is recorded here and an empty
            // Frame returned; callers check the size before indexing.
            ADD_FAILURE() << "no reply";
            return Frame{};
        }
        EXPECT_TRUE(reply->intact);
        EXPECT_FALSE(reply->data.empty());
        if (!reply->data.empty()) {
            EXPECT_EQ(reply->data[0], expected);
        }
        return *reply;
    }

    static void append(Bytes& out, const Frame& block, size_t skip) {
        // A block with nothing after its header adds nothing: an empty last block is 7 bytes long
        // and skip is 7.
        if (block.data.size() > skip)
            out.insert(out.end(), block.data.begin() + skip, block.data.end());
    }

    // The whole picture n the way the host fetches it, checking each block's marks.
    Bytes download(uint8_t n, std::vector<Frame>* blocks = nullptr) {
        Bytes file;
        Frame block = exchange(selectDownload(n));
        // The first block answers the selection and has an 11-byte header, later ones 7. With
        // blocks of 1000 the first is 1011 bytes long.
        size_t skip = 11;
        for (int guard = 0; guard < 200000; ++guard) {
            if (block.data.size() < 5) {
                ADD_FAILURE() << "short download block";
                break;
            }
            EXPECT_NE(block.data[4], 3) << "download block " << guard;
            if (blocks) blocks->push_back(block);
            append(file, block, skip);
            skip = 7;
            // Byte 3 marks the last download block, whose data is already appended. Thumbnails
            // carry the same mark in byte 4, and each loop checks that the other byte does not
            // hold it.
            if (block.data[3] == 3) break;
            block = exchange(nextDownload());
        }
        return file;
    }

    Bytes thumbnail(uint8_t n, std::vector<Frame>* blocks = nullptr) {
        exchange(initStore());
        exchange(selectImage(n));
        // The blocks leave out the thumbnail's first three bytes, so they are put back here. The
        // first block's picture data starts at byte 583.
        Bytes stream{0xFF, 0xD8, 0xFF};
        size_t skip = 583;
        for (int i = 0; i < 1000; ++i) {
            const Frame block = exchange(nextThumbnail());
            if (block.data.size() < 5) {
                ADD_FAILURE() << "short thumbnail block";
                break;
            }
            EXPECT_NE(block.data[3], 3) << "thumbnail block " << i;
            if (blocks) blocks->push_back(block);
            append(stream, block, skip);
            skip = 7;
            if (block.data[4] == 3) break;
        }
        return stream;
    }

    // Declared before host so that it is destroyed after it: the host's end closes while the
    // reader still exists.
    std::unique_ptr<zorv::sim::VirtualReader> reader;
    std::unique_ptr<HostLine> host;
    Sequence seq;
};

}  // namespace zorv::test
