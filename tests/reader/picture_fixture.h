// The fixture of the picture cases: an open session on a scripted line with a model reader,
// a scratch download folder, and helpers for pictures and thumbnails.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "support/scratch_dir.h"
#include "host_interface/entry_points.h"
#include "host_interface/plugin_state.h"
#include "reader/reader_fixture.h"
#include "reader/reader_protocol.h"

namespace zorv::test {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr char kSetRate[] = "01 03 04";
constexpr char kInitStore[] = "02 02 00 0E 2F 44 43 49 4D 2F 31 30 30 4D 53 44 43 46";
constexpr char kCount[] = "02 01";
constexpr char kNextThumbnail[] = "02 30 00";
constexpr char kNextDownload[] = "02 31 00";
inline std::string selectImageHex(int n) {
    return toHex(Bytes{0x02, 0x30, 0x00, static_cast<uint8_t>(n), 0x00, 0x00});
}
inline std::string selectDownloadHex(int n) {
    return toHex(Bytes{0x02, 0x31, 0x00, static_cast<uint8_t>(n), 0x00, 0x00});
}

// Bytes with every value, so 7D, C0 and C1 cross the wire stuffed.
inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

inline Bytes makeJpeg(int width, int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // No JFIF segment: the tables follow FF D8 at once, so a lost or extra byte breaks it.
    info.write_JFIF_header = FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<unsigned char>(x * 4);
            row[x * 3 + 1] = static_cast<unsigned char>(info.next_scanline * 4);
            row[x * 3 + 2] = 0x7D;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes jpeg(out, out + size);
    jpeg_destroy_compress(&info);
    free(out);
    return jpeg;
}

// A JPEG's bytes after FF D8 FF, split into thumbnail blocks.
inline std::vector<Bytes> thumbnailBlocks(const Bytes& jpeg, size_t blockSize) {
    std::vector<Bytes> blocks;
    for (size_t at = 3; at < jpeg.size(); at += blockSize)
        blocks.emplace_back(
            jpeg.begin() + static_cast<long>(at),
            jpeg.begin() + static_cast<long>(std::min(jpeg.size(), at + blockSize)));
    return blocks;
}

inline Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PictureTest : public ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        scope = std::make_unique<PortFactoryScope>(line);
        reader = std::make_unique<FakeReader>(line);
        BString name("serial1");
        data_rate rate = B_115200_BPS;
        session = std::make_unique<MSAC_SR1>(name, rate);
        ASSERT_EQ(session->init(), 0);
        stickReader = session.get();
        reset();
    }
    void TearDown() override {
        stickReader = nullptr;
        // The cases' hooks may refer to their locals; the close needs none of them.
        reader->answerIf = nullptr;
        reader->replyFor = nullptr;
        session.reset();
        scope.reset();
        ReaderTest::TearDown();
    }

    void reset() {
        line->clearRecords();
        reader->received.clear();
        reader->commands.clear();
        collector->clear();
    }

    Strings commands() const {
        Strings all;
        for (const Bytes& command : reader->commands) all.push_back(toHex(command));
        return all;
    }
    // Commands written, whether the reader acted on them or not (resend requests left out).
    Strings commandsWritten() const {
        Strings all;
        for (const Bytes& data : line->framesData())
            if (!data.empty() && data[0] != 0x81)
                all.push_back(toHex(Bytes(data.begin() + 1, data.end())));
        return all;
    }

    std::unique_ptr<PortFactoryScope> scope;
    std::unique_ptr<FakeReader> reader;
    std::unique_ptr<MSAC_SR1> session;
    zorv::test::ScratchDir scratch{"zorv-reader"};
    fs::path dir = scratch.path();
};

}  // namespace zorv::test
