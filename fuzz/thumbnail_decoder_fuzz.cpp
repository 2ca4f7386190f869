// Thumbnail decoding on arbitrary streams: whatever the bytes, GetBitmap returns null or a
// whole, consistent bitmap, from both of its forms alike.
//
// Both decode within the plugin's bound of 2048 pixels a side, as the plugin asks. The
// decoder's own limit (16384 a side, used for a file's EXIF thumbnail) differs only in the
// number that the header is checked against; above 2048 the same code runs, only longer, and
// a fuzz run at that size spends its time filling pixels.
#include <cstdint>
#include <memory>

#include "fuzz_bitmap.h"
#include "fuzz_check.h"
#include "reader/reader_protocol.h"
#include "support/BMallocIO.h"
#include "translation/BTranslationUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The plugin hands over a memory stream that it wrote; decode it as the plugin does.
    BMallocIO stream;
    if (size > 0) FUZZ_CHECK(stream.Write(data, size) == static_cast<ssize_t>(size));
    std::unique_ptr<BBitmap> bitmap(
        BTranslationUtils::GetBitmap(&stream, nullptr, MAX_THUMBNAIL_SIDE));
    if (bitmap != nullptr) {
        zorv::fuzz::checkBitmap(bitmap.get());
        FUZZ_CHECK(bitmap->Bounds().IntegerWidth() < static_cast<int32>(MAX_THUMBNAIL_SIDE) &&
                   bitmap->Bounds().IntegerHeight() < static_cast<int32>(MAX_THUMBNAIL_SIDE));
    }

    // The same bytes straight from memory decode alike (libFuzzer's buffer ends exactly at
    // `size`, so a read past the end of the stream shows here).
    std::unique_ptr<BBitmap> direct(BTranslationUtils::GetBitmap(data, size, MAX_THUMBNAIL_SIDE));
    FUZZ_CHECK(zorv::fuzz::sameBitmap(bitmap.get(), direct.get()));
    return 0;
}
