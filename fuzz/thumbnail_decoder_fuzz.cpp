// Thumbnail decoding on arbitrary streams: whatever the bytes, GetBitmap returns null or a
// whole, consistent bitmap, from both of its forms alike.
#include <cstdint>
#include <memory>

#include "fuzz_bitmap.h"
#include "fuzz_check.h"
#include "reader/reader_protocol.h"
#include "support/BMallocIO.h"
#include "translation/BTranslationUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The plugin hands over a memory stream that it wrote, and takes no thumbnail larger than
    // its bound; decode it as the plugin does.
    BMallocIO stream;
    if (size > 0) FUZZ_CHECK(stream.Write(data, size) == static_cast<ssize_t>(size));
    std::unique_ptr<BBitmap> bitmap(
        BTranslationUtils::GetBitmap(&stream, nullptr, MAX_THUMBNAIL_SIDE));
    if (bitmap != nullptr) zorv_fuzz::CheckBitmap(bitmap.get());

    // The same bytes straight from memory, within the decoder's own limits (as a thumbnail
    // from a file's EXIF data is decoded), decode alike when the picture is within the
    // bound. libFuzzer's buffer ends exactly at `size`, so a read past the end shows here.
    std::unique_ptr<BBitmap> direct(BTranslationUtils::GetBitmap(data, size));
    if (direct != nullptr) zorv_fuzz::CheckBitmap(direct.get());
    const bool withinBound =
        direct != nullptr &&
        direct->Bounds().IntegerWidth() < static_cast<int32>(MAX_THUMBNAIL_SIDE) &&
        direct->Bounds().IntegerHeight() < static_cast<int32>(MAX_THUMBNAIL_SIDE);
    FUZZ_CHECK(zorv_fuzz::SameBitmap(bitmap.get(), withinBound ? direct.get() : nullptr));
    return 0;
}
