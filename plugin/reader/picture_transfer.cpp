// Picture operations of the session: count, select, name, thumbnail, download.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "host_interface/diagnostics.h"
#include "host_interface/host_contract.h"
#include "kernel/OS.h"
#include "reader/MSAC_SR1.h"
#include "reader/reader_protocol.h"
#include "storage/BEntry.h"
#include "storage/BFile.h"
#include "storage/StorageDefs.h"
#include "support/BMallocIO.h"
#include "translation/BTranslationUtils.h"

namespace {

// Bytes before the picture data in each kind of block.
enum : int32 {
    COUNT_FIELD = 5,
    NAME_FIELD = 5,
    FIRST_DOWNLOAD_SKIP = 11,
    NEXT_BLOCK_SKIP = 7,
    FIRST_THUMBNAIL_SKIP = 583,
};
// The end mark: data[3] of a download block, data[4] of a thumbnail block.
enum : int { DOWNLOAD_END_INDEX = 3, THUMBNAIL_END_INDEX = 4, END_MARK = 3 };
enum : int { MAX_THUMBNAIL_BLOCKS = 1000 };

const uint32 kDownloadOpenMode = B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE;
static_assert(kDownloadOpenMode == 0x601,
              "the picture file is opened write-only, created, emptied");

const unsigned char kJpegStart[3] = {0xFF, 0xD8, 0xFF};

std::unique_ptr<_tagPacket> NewPacket() {
    return std::unique_ptr<_tagPacket>(new (std::nothrow) _tagPacket());
}

// The bytes of a reply from data[skip] to its last data byte; none when the reply is shorter.
int32 BytesFrom(const _tagPacket& reply, int32 skip) {
    return reply.length > skip ? reply.length - skip : 0;
}

// Whether a block carries the end mark. A reply too short to hold the mark has none: the bytes
// past its data are its checksum, its end byte or what an earlier frame left in the record,
// and reading them could end a download early and report the shortened file as complete.
bool IsLastBlock(const _tagPacket& reply, int32 index) {
    return reply.length > index && reply.data[index] == END_MARK;
}

void WithNumber(unsigned char (&command)[7], const unsigned char (&tmpl)[7], unsigned char number) {
    memcpy(command, tmpl, sizeof command);
    command[PICTURE_NUMBER_BYTE] = number;
}

}  // namespace

bool MSAC_SR1::PictureNumber(unsigned char* number) {
    if (!ready) {
        debug("Reader not ready");
        return false;
    }
    const long long n = static_cast<long long>(currentPicture) + 1;
    if (n < 1 || n > 255) {
        debug("Picture index out of range", static_cast<int>(currentPicture));
        return false;
    }
    *number = static_cast<unsigned char>(n);
    return true;
}

int MSAC_SR1::getNumberOfPics(bool* answered) {
    if (answered != nullptr) *answered = false;
    if (!ready) {
        debug("Reader not ready");
        return 0;
    }
    std::unique_ptr<_tagPacket> reply = NewPacket();
    if (reply == nullptr) return 0;

    // Again the rate id that setSpeed sent last, so the reader keeps the speed now in force.
    Converse(reply.get(), SetTransferRate, sizeof SetTransferRate);
    if (Converse(reply.get(), InitImageStore, sizeof InitImageStore) != 0) {
        debug(zorv::contract::kInitImageFailed);
        return 0;
    }
    // A reply without the count field would leave an older frame's byte in its place.
    if (Converse(reply.get(), SendImageCount, sizeof SendImageCount) != 0 ||
        reply->length <= COUNT_FIELD) {
        debug(zorv::contract::kImageCountFailed);
        return 0;
    }
    numberOfPics = reply->data[COUNT_FIELD];
    debug("Number of Pictures", numberOfPics);
    if (answered != nullptr) *answered = true;
    return numberOfPics;
}

int MSAC_SR1::setCurrentPicture(int index) {
    debug("Setting current picture", index);
    currentPicture = index;
    return 0;
}

int MSAC_SR1::getImageName(char*& name) {
    unsigned char number = 0;
    if (!PictureNumber(&number)) return -1;
    std::unique_ptr<_tagPacket> reply = NewPacket();
    if (reply == nullptr) return -1;

    unsigned char command[7];
    WithNumber(command, SelectImage, number);
    // Without a fresh reply there is no name to hand out; the host's pointer stays as it was.
    if (Converse(reply.get(), command, sizeof command) != 0) {
        debug("Image name request failed");
        return -1;
    }
    const int32 available = BytesFrom(*reply, NAME_FIELD);
    const char* start = reinterpret_cast<const char*>(&reply->data[NAME_FIELD]);
    // Up to the first NUL, or to the last data byte: the record holds no NUL after the data.
    const BString field(start, available);
    char* copy = strdup(field.String());
    if (copy == nullptr) return -1;
    name = copy;
    return 0;
}

int MSAC_SR1::getThumbnail(BBitmap*& bitmap) {
    unsigned char number = 0;
    if (!PictureNumber(&number)) return -1;
    std::unique_ptr<_tagPacket> reply = NewPacket();
    if (reply == nullptr) return -1;

    debug("getting thumbnail for image", currentPicture);
    if (Converse(reply.get(), InitImageStore, sizeof InitImageStore) != 0) {
        debug("StillImage Failed");
        return -1;
    }
    unsigned char command[7];
    WithNumber(command, SelectImage, number);
    Converse(reply.get(), command, sizeof command);  // its reply carries no thumbnail data

    BMallocIO stream;
    stream.Write(kJpegStart, sizeof kJpegStart);
    int32 skip = FIRST_THUMBNAIL_SKIP;
    for (int block = 0; block < MAX_THUMBNAIL_BLOCKS; ++block) {
        // A block that never came would leave a gap (or an older block twice) in the image.
        if (Converse(reply.get(), NextThumbnailBlock, sizeof NextThumbnailBlock) != 0) {
            debug("Thumbnail failed");
            return -1;
        }
        const int32 count = BytesFrom(*reply, skip);
        if (count > 0 && stream.Write(&reply->data[skip], static_cast<size_t>(count)) != count) {
            debug("Thumbnail failed");
            return -1;
        }
        skip = NEXT_BLOCK_SKIP;
        if (IsLastBlock(*reply, THUMBNAIL_END_INDEX)) break;
    }

    bitmap = BTranslationUtils::GetBitmap(&stream, nullptr, MAX_THUMBNAIL_SIDE);
    debug("Done retrieving thumbnail", currentPicture);
    return 0;
}

int MSAC_SR1::downloadPicture(BPath directory) {
    unsigned char number = 0;
    if (!PictureNumber(&number)) return -1;
    std::unique_ptr<_tagPacket> reply = NewPacket();
    if (reply == nullptr) return -1;

    debug("Downloading picture", static_cast<int>(number));
    debug("Download Path: ", directory.Path());
    const status_t appended =
        directory.Append(zorv::contract::pictureLeaf(static_cast<int>(number)).c_str());
    debug("Download Filename: ", directory.Path());

    // Nothing is asked of the reader for a file that cannot hold the picture. A symbolic link
    // planted under the picture's name is not followed: the picture would land elsewhere.
    BFile file;
    if (appended != B_OK || directory.Path() == nullptr ||
        file.SetTo(directory.Path(), kDownloadOpenMode | B_OPEN_NO_FOLLOW) != B_OK) {
        debug(zorv::contract::kCannotCreateFile, directory.Path());
        return -1;
    }
    // A picture cut short must not stay behind looking complete.
    auto fail = [&]() {
        debug("Download failed");
        file.Unset();
        BEntry(directory.Path()).Remove();
        return -1;
    };

    const time_t start = time(nullptr);
    unsigned char command[7];
    WithNumber(command, SelectImage, number);
    Converse(reply.get(), command, sizeof command);
    if (Converse(reply.get(), InitImageStore, sizeof InitImageStore) != 0)
        debug(zorv::contract::kStoreInitFailed);
    snooze(50000);

    WithNumber(command, SelectDownload, number);
    if (Converse(reply.get(), command, sizeof command) != 0) return fail();
    // Each block goes to the file as it arrives; the reply to SelectDownload is the first.
    int32 skip = FIRST_DOWNLOAD_SKIP;
    int64 written = 0;
    for (;;) {
        const int32 count = BytesFrom(*reply, skip);
        written += count;
        if (written > MAX_DOWNLOAD_BYTES) {
            debug(zorv::contract::kDownloadTooLarge);
            return fail();
        }
        if (count > 0 && file.Write(&reply->data[skip], static_cast<size_t>(count)) != count) {
            debug(zorv::contract::kCannotWriteFile, directory.Path());
            return fail();
        }
        skip = NEXT_BLOCK_SKIP;
        if (IsLastBlock(*reply, DOWNLOAD_END_INDEX)) break;
        if (Converse(reply.get(), NextDownloadBlock, sizeof NextDownloadBlock) != 0) return fail();
    }

    debug("Download time: ", static_cast<int>(time(nullptr) - start));
    debug("Done downloading picture", static_cast<int>(number));
    file.Unset();
    return 0;
}

int MSAC_SR1::getImageSize(int& size) {
    return -1;
}

int MSAC_SR1::getImageDate(char*& date) {
    return -1;
}

int MSAC_SR1::deletePicture() {
    debug("deletePicture called. I don't know how to do that.");
    return -1;
}
