// What the reader does with each command, and the reply it builds. No I/O: the line, the
// sequence bookkeeping and the faults are the serving loop's (serving_loop.cpp, answering.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/virtual_reader.h"

namespace zorv::sim {

class ReaderModel {
public:
    // Bytes before the picture data in each kind of block.
    static constexpr size_t kDownloadFirstHeader = 11;
    static constexpr size_t kBlockHeader = 7;
    static constexpr size_t kThumbnailFirstHeader = 583;
    static constexpr uint8_t kMore = 0x00;
    static constexpr uint8_t kLast = 0x03;

    ReaderModel(const PictureStore* store, size_t blockSize);

    struct Answer {
        std::vector<uint8_t> data;       // the reply's data, sequence byte first
        std::optional<uint32_t> newBps;  // the line speed to take once the reply is out
        std::string what;                // the command in words, for the frame log
    };
    // Acts on `command` (the bytes after the sequence byte) and answers with `code`.
    Answer act(uint8_t code, const uint8_t* command, size_t size);

    // What kind of command `command` (the bytes after the sequence byte) is.
    static CommandKind kindOf(const uint8_t* command, size_t size);
    // The same for a received frame's body (data and checksum byte): Resend for a resend
    // request or a damaged frame.
    static CommandKind kindOfFrame(const std::vector<uint8_t>& body);
    // True for the greeting, which the reader always acts on.
    static bool isContact(const uint8_t* command, size_t size);
    // Picture bytes that fit a block after `header` bytes, for the given block size.
    static size_t payload(size_t blockSize, size_t header);

private:
    const PictureStore* fStore;
    size_t fBlockSize;
    int fSelected = -1;  // picture index chosen by SelectImage
    size_t fThumbnailPos = 0;
    bool fThumbnailFirst = true;
    bool fThumbnailDone = false;
    uint16_t fThumbnailBlock = 0;
    int fDownloading = -1;  // picture index chosen by SelectDownload
    size_t fDownloadPos = 0;
    uint16_t fDownloadBlock = 0;

    const Picture* picture(int index) const;
    void selectImage(uint8_t number, Answer* answer);
    void nextThumbnailBlock(Answer* answer);
    void selectDownload(uint8_t number, Answer* answer);
    void nextDownloadBlock(Answer* answer);
};

}  // namespace zorv::sim
