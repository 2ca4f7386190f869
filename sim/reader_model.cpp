/*
 * Turns one command into one reply, entirely in memory. act() classifies the command with
 * kindOf(), then fills an Answer with the reply bytes, a log text and, after a known rate id, a
 * new line speed. Transfers keep state between calls: a select command fixes the picture and
 * rewinds, and later next commands send from the stored position onwards. Thumbnail and download
 * positions are separate, so the two transfers don't disturb each other. Each next command acted
 * on moves its transfer on, so acting on the same one twice skips a block.
 */
#include "sim/reader_model.h"

#include <algorithm>
#include <cstring>

#include "wire/commands.h"
#include "wire/framing.h"
#include "wire/rates.h"

namespace zorv::sim {
namespace {

const char kFolder[] = "/DCIM/100MSDCF";
void put32(std::vector<uint8_t>& out, uint32_t value) {
    // Most significant byte first: 0x00012345 goes out as 00 01 23 45. The shift must stay signed,
    // because the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The thumbnail bytes as the reader sends them: the host puts FF D8 FF in front itself.
std::pair<const uint8_t*, size_t> thumbnailStream(const Picture& picture) {
    const std::vector<uint8_t>& t = picture.thumbnail;
    if (t.size() >= 3 && t[0] == 0xFF && t[1] == 0xD8 && t[2] == 0xFF) {
        // The pointer looks into the picture's own vector, so it holds only while that vector is
        // unchanged. A 5000-byte thumbnail with the marker yields 4997 bytes; one without it is
        // sent whole.
        return {t.data() + 3, t.size() - 3};
    }
    return {t.data(), t.size()};
}

}  // namespace

ReaderModel::ReaderModel(const PictureStore* store, size_t blockSize)
    : fStore(store), fBlockSize(blockSize) {}

size_t ReaderModel::payload(size_t blockSize, size_t header) {
    // A block size of 0 counts as 1, so a transfer still moves forward. The header must not exceed
    // kMaxData, or the subtraction wraps. With kMaxData at 16382, a block size of 16384 after a
    // 583-byte header gives 15799.
    return std::min(std::max<size_t>(blockSize, 1), wire::kMaxData - header);
}

bool ReaderModel::isContact(const uint8_t* command, size_t size) {
    return size >= 2 && command[0] == wire::kContactGroup && command[1] == wire::kContactOp;
}

const Picture* ReaderModel::picture(int index) const {
    // Index -1 stands for nothing chosen and also results from picture number 0, as numbers on the
    // wire start at 1. Callers must handle the null.
    if (index < 0 || static_cast<size_t>(index) >= fStore->pictures.size()) return nullptr;
    return &fStore->pictures[static_cast<size_t>(index)];
}

CommandKind ReaderModel::kindOf(const uint8_t* command, size_t size) {
    if (size == 0) return CommandKind::Empty;
    if (isContact(command, size)) return CommandKind::Contact;
    const uint8_t group = command[0];
    const uint8_t op = size >= 2 ? command[1] : 0;
    if (group == wire::kContactGroup && op == wire::kSetRateOp && size == 3)
        return CommandKind::SetRate;
    if (group == 0x02 && op == 0x01 && size == 2) return CommandKind::ImageCount;
    if (group == 0x02 && op == 0x02 && size >= 4) return CommandKind::InitStore;
    // Select and next share their first three bytes, so the length alone tells them apart: 6 bytes
    // select, 3 bytes continue. act() relies on this check when it reads command[3].
    if (group == 0x02 && (op == 0x30 || op == 0x31) && size >= 3 && command[2] == 0x00) {
        if (size == 6) return op == 0x30 ? CommandKind::SelectImage : CommandKind::SelectDownload;
        if (size == 3) return op == 0x30 ? CommandKind::NextThumbnail : CommandKind::NextDownload;
    }
    return CommandKind::Unknown;
}

CommandKind ReaderModel::kindOfFrame(const std::vector<uint8_t>& body) {
    if (!wire::intactBody(body) || body[0] == wire::kResend) return CommandKind::Resend;
    // Drops the sequence byte in front and the checksum behind: a 5-byte body leaves a 3-byte
    // command. A body shorter than two bytes would make the size wrap, so the check above has to
    // come first.
    return kindOf(body.data() + 1, body.size() - 2);
}

ReaderModel::Answer ReaderModel::act(uint8_t code, const uint8_t* command, size_t size) {
    Answer answer;
    std::vector<uint8_t>& out = answer.data;
    // The sequence byte takes index 0, which is why the block builders later patch their more/last
    // flag at out[3] or out[4].
    out.push_back(code);
    switch (kindOf(command, size)) {
        case CommandKind::Empty:
            answer.what = "EmptyPacket";
            return answer;
        case CommandKind::Contact:
            answer.what = "ContactReader";
            // A greeting ends both transfers. The positions may stay stale, since picture(-1) is
            // null and a new select rewinds them.
            fSelected = -1;
            fDownloading = -1;
            out.insert(out.end(), {0x01, 0x01, 0x00, 0x00});
            // Whatever followed the two greeting bytes is echoed back.
            out.insert(out.end(), command + 2, command + size);
            return answer;
        case CommandKind::SetRate: {
            const uint8_t id = command[2];
            const uint32_t bps = wire::bpsOfRateId(id);
            const bool known = bps != 0;
            out.insert(out.end(), {0x01, 0x03, id, static_cast<uint8_t>(known ? 0x00 : 0x01)});
            if (known) {
                answer.newBps = bps;
                answer.what =
                    "SetTransferRate " + std::to_string(id) + " (" + std::to_string(bps) + " bps)";
            } else {
                answer.what = "SetTransferRate " + std::to_string(id) + " (unknown rate id)";
            }
            return answer;
        }
        case CommandKind::ImageCount: {
            // The count travels in one byte, so 300 pictures are reported as 255 instead of
            // wrapping to 44.
            const size_t count = std::min<size_t>(fStore->pictures.size(), 255);
            answer.what = "SendImageCount (" + std::to_string(count) + ")";
            out.insert(out.end(), {0x02, 0x01, 0x00, 0x00, static_cast<uint8_t>(count)});
            return answer;
        }
        case CommandKind::InitStore: {
            const size_t length = static_cast<size_t>(command[2]) << 8 | command[3];
            const std::string path(reinterpret_cast<const char*>(command + 4), size - 4);
            // The announced length and the path must both match: kFolder has 14 characters, so the
            // length bytes must be 00 0E.
            const bool ok = length == path.size() && path == kFolder;
            answer.what = "InitImageStore " + path + (ok ? "" : " (no such folder)");
            out.insert(out.end(), {0x02, 0x02, static_cast<uint8_t>(ok ? 0x00 : 0x01), 0x00});
            return answer;
        }
        case CommandKind::SelectImage:
            selectImage(command[3], &answer);
            return answer;
        case CommandKind::SelectDownload:
            selectDownload(command[3], &answer);
            return answer;
        case CommandKind::NextThumbnail:
            nextThumbnailBlock(&answer);
            return answer;
        case CommandKind::NextDownload:
            nextDownloadBlock(&answer);
            return answer;
        case CommandKind::Unknown:
        case CommandKind::Resend:
            break;
    }
    answer.what = "unknown command";
    // Empty commands have returned above, so command[0] exists; a missing second byte is answered
    // as 0.
    out.push_back(command[0]);
    out.push_back(size >= 2 ? command[1] : 0);
    out.push_back(0xFF);
    return answer;
}

void ReaderModel::selectImage(uint8_t number, Answer* answer) {
    std::vector<uint8_t>& out = answer->data;
    // Unlike selectDownload(), this keeps the index even if no such picture exists; picture() then
    // gives null again for the blocks that follow.
    fSelected = number - 1;
    fThumbnailPos = 0;
    fThumbnailFirst = true;
    fThumbnailDone = false;
    fThumbnailBlock = 0;
    out.insert(out.end(), {0x02, 0x30, 0x00, number});
    const Picture* p = picture(fSelected);
    answer->what = "SelectImage " + std::to_string(number);
    if (!p) {
        answer->what += " (no such picture)";
        out.push_back(0x00);
        return;
    }
    // The name as stored, NUL-terminated, then the file's size; the name is cut to fit.
    const size_t room = wire::kMaxData - out.size() - 1 - 4;
    // Five bytes are already in the reply, and the NUL and the size need five more, so a name may
    // take kMaxData - 10 bytes.
    const size_t length = std::min(p->name.size(), room);
    out.insert(out.end(), p->name.begin(), p->name.begin() + static_cast<long>(length));
    out.push_back(0x00);
    put32(out, static_cast<uint32_t>(p->data.size()));
}

void ReaderModel::nextThumbnailBlock(Answer* answer) {
    std::vector<uint8_t>& out = answer->data;
    const Picture* p = picture(fSelected);
    // The flag, not block number 0, decides on the long header: the 16-bit counter wraps from
    // 65535 to 0, and the header must not appear again in mid-stream.
    const bool first = fThumbnailFirst;
    const uint16_t block = fThumbnailBlock++;
    fThumbnailFirst = false;
    // Byte by byte and in place: GCC 12 at -O2 takes a vector's insert of a list, or of a
    // second vector, here for a free of a non-heap pointer (-Wfree-nonheap-object).
    for (const uint8_t byte : {uint8_t{0x02}, uint8_t{0x30}, uint8_t{0x00}, kMore,
                               static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)})
        out.push_back(byte);
    if (first) {
        // The first block's header: the picture's name and sizes, then reserved zeros.
        const size_t info = out.size();
        out.resize(kThumbnailFirstHeader, 0x00);
        if (p) {
            // At most 31 bytes of the zero-filled 32-byte field are used, so the name always ends
            // in a zero.
            std::memcpy(out.data() + info, p->name.data(), std::min<size_t>(p->name.size(), 31));
            const uint32_t sizes[2] = {static_cast<uint32_t>(p->data.size()),
                                       static_cast<uint32_t>(thumbnailStream(*p).second)};
            for (int i = 0; i < 2; ++i) {
                for (int k = 0; k < 4; ++k) {
                    // The field starts at offset 7, so the file size lands at 39 to 42 and the
                    // size of the thumbnail as sent at 43 to 46.
                    out[info + 32 + 4 * i + k] = static_cast<uint8_t>(sizes[i] >> (24 - 8 * k));
                }
            }
        }
    }
    size_t taken = 0;
    size_t total = 0;
    if (p && !fThumbnailDone) {
        const auto [bytes, size] = thumbnailStream(*p);
        total = size;
        // out.size() is the header length here, 583 for the first block and 7 afterwards. With
        // 4096-byte blocks, 5000 bytes go out as 4096 and then 904.
        taken = std::min(payload(fBlockSize, out.size()), size - fThumbnailPos);
        out.insert(out.end(), bytes + fThumbnailPos, bytes + fThumbnailPos + taken);
        fThumbnailPos += taken;
    }
    // The block that reaches the end is itself marked last, so an exact multiple of the block size
    // needs no empty block after it. Requests beyond the end get empty blocks, again marked last.
    const bool last = !p || fThumbnailDone || fThumbnailPos >= total;
    fThumbnailDone = last;
    out[4] = last ? kLast : kMore;
    answer->what = "NextThumbnailBlock " + std::to_string(block) + ": " + std::to_string(taken) +
                   " bytes" + (last ? ", last" : "") + (p ? "" : " (no picture selected)");
}

void ReaderModel::selectDownload(uint8_t number, Answer* answer) {
    std::vector<uint8_t>& out = answer->data;
    fDownloading = number - 1;
    fDownloadPos = 0;
    fDownloadBlock = 0;
    const Picture* p = picture(fDownloading);
    // Forgetting a number that does not exist makes later next commands report that there is no
    // download.
    if (!p) fDownloading = -1;
    out.insert(out.end(), {0x02, 0x31, kMore, 0x00, number, static_cast<uint8_t>(p ? 0x00 : 0x01)});
    put32(out, p ? static_cast<uint32_t>(p->data.size()) : 0);
    answer->what = "SelectDownload " + std::to_string(number);
    size_t taken = 0;
    if (p) {
        // The header is 11 bytes by now, and this reply already carries the first picture bytes. A
        // file of 10000 bytes sends 4096 here, then 4096 as block 1 and 1808 as block 2.
        taken = std::min(payload(fBlockSize, out.size()), p->data.size());
        out.insert(out.end(), p->data.begin(), p->data.begin() + static_cast<long>(taken));
        fDownloadPos = taken;
    }
    const bool last = !p || fDownloadPos >= p->data.size();
    out[3] = last ? kLast : kMore;
    answer->what += ": " + std::to_string(taken) + " bytes" + (last ? ", last" : "") +
                    (p ? "" : " (no such picture)");
}

void ReaderModel::nextDownloadBlock(Answer* answer) {
    std::vector<uint8_t>& out = answer->data;
    const Picture* p = picture(fDownloading);
    // Counted up before use, because the select reply served as block 0; thumbnail blocks are
    // numbered from 0 instead.
    const uint16_t block = ++fDownloadBlock;
    out.insert(out.end(), {0x02, 0x31, kMore, 0x00, static_cast<uint8_t>(block >> 8),
                           static_cast<uint8_t>(block)});
    size_t taken = 0;
    if (p) {
        // Once everything is sent the difference is 0, so a further request gets an empty block
        // marked last.
        taken = std::min(payload(fBlockSize, out.size()), p->data.size() - fDownloadPos);
        const auto begin = p->data.begin() + static_cast<long>(fDownloadPos);
        out.insert(out.end(), begin, begin + static_cast<long>(taken));
        fDownloadPos += taken;
    }
    const bool last = !p || fDownloadPos >= p->data.size();
    out[3] = last ? kLast : kMore;
    answer->what = "NextDownloadBlock " + std::to_string(block) + ": " + std::to_string(taken) +
                   " bytes" + (last ? ", last" : "") + (p ? "" : " (no download)");
}

}  // namespace zorv::sim
