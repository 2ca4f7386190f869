// The reply parsing of the picture operations. A scripted reader answers every frame the
// plugin writes with a reply made from the input, mostly well framed with a good checksum
// and the expected code, so that the parsing gets the bytes; sometimes damaged, or raw.
// While every reply went out as a whole frame, the results are checked against what the
// accepted replies carried: the count, the name, the thumbnail, the downloaded file.
//
// Input: a sequence of operations, each one byte (bits 0-1: count, name, thumbnail,
// download; bits 2-4 pick the picture index from kIndexes, bits 5-7 a download's Folder,
// the scratch folder for values past the last), each followed by the replies
// that it consumes. A reply is one control byte (bits 0-2 the kind, see Kind; bits 3-5 the
// read size from kChunks) and, for the framed kinds, a body length (see kLengthWord) and the
// body (cut short by the end of the input, it is padded with zeros); a raw reply is a
// length byte and the bytes.
// Where the input ends, the reader falls silent.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_bitmap.h"
#include "fuzz_check.h"
#include "fuzz_files.h"
#include "fuzz_input.h"
#include "fuzz_wire.h"
#include "reader/MSAC_SR1.h"
#include "reader/reader_protocol.h"
#include "storage/BPath.h"
#include "translation/BTranslationUtils.h"

namespace {

using namespace zorv::fuzz;

enum Operation { kCount, kName, kThumbnail, kDownload };
// Where a download goes: the scratch folder, a folder that does not exist, the scratch
// folder written with a trailing slash.
enum Folder { kScratchFolder, kMissingFolder, kTrailingSlash };
enum Kind {
    kGood,                    // framed, good checksum, expected code
    kGoodLastDownloadBlock,   // the same with data[3] = 3
    kGoodLastThumbnailBlock,  // the same with data[4] = 3
    kGoodUnpadded,            // the same, the body only as long as the input lasts
    kBadChecksum,
    kWrongCode,
    kAskResend,  // first byte 0x81: "send your last packet again"
    kRaw,        // bytes as they come; none is silence
};
const int kIndexes[8] = {0, 1, 6, 41, 254, 255, -1, 1000};
const size_t kChunks[8] = {0, 1, 2, 5, 16, 100, 255, 256};
enum : int { kMaxOperations = 6, kMaxBody = 16400, kMaxThumbnailBlocks = 1000 };
// Body lengths: a byte up to 253; 254 and one more byte b, 583 + b (a first thumbnail block
// with b + 1 bytes from data[583]); 255 and a word, up to kMaxBody.
enum : uint8_t { kLengthThumbnail = 254, kLengthWord = 255 };

const Bytes kSendImageCount = {0x02, 0x01};
const Bytes kNextThumbnailBlock = {0x02, 0x30, 0x00};
const Bytes kNextDownloadBlock = {0x02, 0x31, 0x00};
Bytes SelectImage(uint8_t n) {
    return {0x02, 0x30, 0x00, n, 0x00, 0x00};
}
Bytes SelectDownload(uint8_t n) {
    return {0x02, 0x31, 0x00, n, 0x00, 0x00};
}

// A reply that the plugin takes: the command it answered (after the code) and its data.
struct Accepted {
    Bytes command;
    Bytes data;
};

class ScriptedReader {
public:
    ScriptedReader(FuzzPort* port, FuzzInput* input) : fPort(port), fInput(input) {
        port->onFrame = [this](const Bytes& frame) { Answer(frame); };
    }
    ~ScriptedReader() { fPort->onFrame = nullptr; }

    std::vector<Accepted> accepted;
    // False once raw bytes went out: the plugin may then have taken frames not counted here.
    bool exact = true;

private:
    void Answer(const Bytes& frame) {
        Bytes data;
        FUZZ_CHECK(unframe(frame, &data));
        FUZZ_CHECK(data.size() >= 2 && checksum(data) == 0);
        data.pop_back();
        if (data[0] != 0x81) {
            FUZZ_CHECK(isSequenceCode(data[0]) && !isEvenIndexCode(data[0]));
            fLastCode = data[0];
        }
        const Bytes command(data.begin() + 1, data.end());
        if (fInput->empty()) return;

        const uint8_t control = fInput->byte();
        const int kind = control & 7;
        const size_t chunk = kChunks[(control >> 3) & 7];
        if (kind == kRaw) {
            const Bytes raw = fInput->take(fInput->byte());
            if (!raw.empty()) exact = false;
            fPort->deliver(raw, chunk);
            return;
        }
        size_t length = fInput->byte();
        if (length == kLengthThumbnail) length = 583 + fInput->byte();
        if (length == kLengthWord) length = std::min<size_t>(fInput->word(), kMaxBody);
        Bytes reply{replyCode(fLastCode)};
        const Bytes body = fInput->take(length);
        reply.insert(reply.end(), body.begin(), body.end());
        if (kind != kGoodUnpadded) reply.resize(1 + length, 0);
        if (kind == kGoodLastDownloadBlock && reply.size() > 3) reply[3] = 3;
        if (kind == kGoodLastThumbnailBlock && reply.size() > 4) reply[4] = 3;

        if (kind == kWrongCode) reply[0] ^= 0x10;  // never a code, never 0x81
        if (kind == kAskResend) reply[0] = 0x81;
        uint8_t sum = checksum(reply);
        if (kind == kBadChecksum) ++sum;
        // The code, the body, the checksum byte and the end byte must fit the data area.
        if (kind <= kGoodUnpadded && reply.size() + 2 <= kDataArea)
            accepted.push_back({command, reply});
        fPort->deliver(frameOf(reply, sum), chunk);
    }

    FuzzPort* fPort;
    FuzzInput* fInput;
    uint8_t fLastCode = 0;
};

// The bytes of a reply from `skip` on; none when it is shorter.
Bytes from(const Bytes& data, size_t skip) {
    return data.size() > skip ? Bytes(data.begin() + static_cast<long>(skip), data.end()) : Bytes();
}

bool marked(const Bytes& data, size_t index) {
    return data.size() > index && data[index] == 3;
}

struct Session {
    explicit Session(FuzzPort* port) {
        BString name("fuzz");
        data_rate rate = B_115200_BPS;
        link.reset(new MSAC_SR1(name, rate));
        link->serialPort = port;
        link->ready = true;  // greeted: the picture operations are what is fuzzed here
    }
    ~Session() { link->serialPort = nullptr; }
    std::unique_ptr<MSAC_SR1> link;
};

// The receive state lives for the whole process: empty it, then leave a long frame of
// end marks in the receiver's record, so that a reply read past its length shows.
void resetReceiveState(MSAC_SR1* link, FuzzPort* port) {
    unsigned char byte = 0;
    while (link->ReadCommByte(&byte) == 1) {
    }
    port->deliver(frameOf(Bytes(700, 3)));
    std::unique_ptr<_tagPacket> scratch(new _tagPacket());
    FUZZ_CHECK(link->ReadCommsPacket(scratch.get()) == 0);
}

void checkCount(MSAC_SR1* link, const ScriptedReader& reader, size_t first) {
    bool answered = true;
    const int count = link->getNumberOfPics(&answered);
    FUZZ_TRACE("count: %d, answered %d\n", count, answered);
    FUZZ_CHECK(count >= 0 && count <= 255);
    if (!answered) {
        FUZZ_CHECK(count == 0);
        return;
    }
    FUZZ_CHECK(link->numberOfPics == count);
    if (!reader.exact) return;
    FUZZ_CHECK(reader.accepted.size() > first);
    const Accepted& last = reader.accepted.back();
    FUZZ_CHECK(last.command == kSendImageCount);
    FUZZ_CHECK(last.data.size() > 5 && count == last.data[5]);
}

void checkName(MSAC_SR1* link, const ScriptedReader& reader, size_t first, bool inRange,
               uint8_t n) {
    static char unset[1];
    char* name = unset;
    const int result = link->getImageName(name);
    FUZZ_TRACE("name of %d: %d \"%s\"\n", n, result, result == 0 ? name : "");
    FUZZ_CHECK(result == 0 || result == -1);
    if (result == -1) {
        FUZZ_CHECK(name == unset);
        return;
    }
    FUZZ_CHECK(inRange && name != nullptr && name != unset);
    const std::string got(name);  // NUL-terminated within its block (ASan)
    free(name);                   // and the host's to free
    if (!reader.exact) return;
    FUZZ_CHECK(reader.accepted.size() > first);
    const Accepted& last = reader.accepted.back();
    FUZZ_CHECK(last.command == SelectImage(n));
    const Bytes field = from(last.data, 5);
    FUZZ_CHECK(got == std::string(field.begin(), field.end()).c_str());
}

void checkThumbnail(MSAC_SR1* link, const ScriptedReader& reader, size_t first, bool inRange) {
    static char marker;
    BBitmap* const unset = reinterpret_cast<BBitmap*>(&marker);
    BBitmap* bitmap = unset;
    const int result = link->getThumbnail(bitmap);
    FUZZ_TRACE("thumbnail: %d, bitmap %s\n", result,
               result != 0         ? "-"
               : bitmap != nullptr ? "decoded"
                                   : "null");
    FUZZ_CHECK(result == 0 || result == -1);
    if (result == -1) {
        FUZZ_CHECK(bitmap == unset);
        return;
    }
    FUZZ_CHECK(inRange && bitmap != unset);
    std::unique_ptr<BBitmap> owned(bitmap);
    if (bitmap != nullptr) {
        checkBitmap(bitmap);
        // A header that claims more is refused before anything is allocated.
        FUZZ_CHECK(bitmap->Bounds().IntegerWidth() < static_cast<int32>(MAX_THUMBNAIL_SIDE) &&
                   bitmap->Bounds().IntegerHeight() < static_cast<int32>(MAX_THUMBNAIL_SIDE));
    }
    if (!reader.exact) return;

    // FF D8 FF, the first block from data[583], each later one from data[7], up to the
    // block with the end mark or the thousandth.
    Bytes stream{0xFF, 0xD8, 0xFF};
    int blocks = 0;
    bool ended = false;
    for (size_t i = first; i < reader.accepted.size(); ++i) {
        const Accepted& reply = reader.accepted[i];
        if (reply.command != kNextThumbnailBlock) continue;
        FUZZ_CHECK(!ended && blocks < kMaxThumbnailBlocks);
        const Bytes part = from(reply.data, blocks == 0 ? 583 : 7);
        stream.insert(stream.end(), part.begin(), part.end());
        ++blocks;
        ended = marked(reply.data, 4);
    }
    FUZZ_CHECK(ended || blocks == kMaxThumbnailBlocks);
    std::unique_ptr<BBitmap> expected(
        BTranslationUtils::GetBitmap(stream.data(), stream.size(), MAX_THUMBNAIL_SIDE));
    FUZZ_CHECK(sameBitmap(bitmap, expected.get()));
    FUZZ_TRACE("thumbnail: %d block(s) as expected\n", blocks);
}

void checkDownload(MSAC_SR1* link, const ScriptedReader& reader, size_t first, bool inRange,
                   uint8_t n, Folder folder) {
    static const std::string root = tempSubdir("pictures");
    static const std::string directory = tempSubdir("pictures/out");
    clearDir(directory);
    std::string given = directory;
    if (folder == kMissingFolder) given += "/missing";
    if (folder == kTrailingSlash) given += "/";
    const int result = link->downloadPicture(BPath(given.c_str()));
    FUZZ_CHECK(result == 0 || result == -1);
    if (folder == kMissingFolder) FUZZ_CHECK(result == -1);
    // Nothing is written outside the folder given, and there only the picture's file; a
    // download that failed leaves nothing that could pass for the picture.
    FUZZ_CHECK(listDir(root) == std::vector<std::string>{"out"});
    const std::vector<std::string> files = listDir(directory);
    FUZZ_TRACE("download of %d: %d, %zu file(s)\n", n, result, files.size());
    if (result == -1) {
        FUZZ_CHECK(files.empty());
        return;
    }
    const std::string leaf = "Image " + std::to_string(n);
    FUZZ_CHECK(inRange && files == std::vector<std::string>{leaf});
    if (!reader.exact) return;

    // The first block from data[11], each later one from data[7], up to the end mark.
    Bytes expected;
    bool started = false;
    bool ended = false;
    for (size_t i = first; i < reader.accepted.size(); ++i) {
        const Accepted& reply = reader.accepted[i];
        const bool firstBlock = reply.command == SelectDownload(n);
        if (!firstBlock && reply.command != kNextDownloadBlock) continue;
        FUZZ_CHECK(!ended && firstBlock != started);
        started = true;
        const Bytes part = from(reply.data, firstBlock ? 11 : 7);
        expected.insert(expected.end(), part.begin(), part.end());
        ended = marked(reply.data, 3);
    }
    FUZZ_CHECK(ended);
    Bytes written;
    FUZZ_CHECK(readWholeFile(directory + "/" + leaf, &written));
    FUZZ_CHECK(written == expected);
    FUZZ_TRACE("download of %d: %zu bytes as expected\n", n, written.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    FuzzPort port;
    Session session(&port);
    MSAC_SR1* link = session.link.get();
    resetReceiveState(link, &port);
    ScriptedReader reader(&port, &input);

    for (int operation = 0; operation < kMaxOperations && !input.empty(); ++operation) {
        const uint8_t choice = input.byte();
        const int index = kIndexes[(choice >> 2) & 7];
        const bool inRange = index >= 0 && index <= 254;
        const uint8_t n = static_cast<uint8_t>(index + 1);
        const size_t first = reader.accepted.size();
        const size_t framesBefore = port.framesWritten;
        if ((choice & 3) != kCount) FUZZ_CHECK(link->setCurrentPicture(index) == 0);
        switch (choice & 3) {
            case kCount:
                checkCount(link, reader, first);
                break;
            case kName:
                checkName(link, reader, first, inRange, n);
                break;
            case kThumbnail:
                checkThumbnail(link, reader, first, inRange);
                break;
            case kDownload:
                checkDownload(link, reader, first, inRange, n,
                              (choice >> 5) <= kTrailingSlash ? static_cast<Folder>(choice >> 5)
                                                              : kScratchFolder);
                break;
        }
        // A picture number that does not fit its byte is never sent.
        if ((choice & 3) != kCount && !inRange) FUZZ_CHECK(port.framesWritten == framesBefore);
    }
    FUZZ_CHECK(port.strayBytes() == 0);
    FUZZ_TRACE("%zu frame(s) written, %zu reply(s) taken, %s\n", port.framesWritten,
               reader.accepted.size(), reader.exact ? "all framed" : "raw bytes sent");
    return 0;
}
