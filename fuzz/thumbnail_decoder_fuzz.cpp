// Thumbnail decoding on arbitrary streams: whatever the bytes, GetBitmap returns null or a
// whole, consistent bitmap, from both of its forms alike.
#include <cstdint>
#include <memory>

#include "fuzz_bitmap.h"
#include "fuzz_check.h"
#include "support/BMallocIO.h"
#include "translation/BTranslationUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The plugin hands over a memory stream that it wrote; decode it as the plugin does.
    BMallocIO stream;
    if (size > 0) FUZZ_CHECK(stream.Write(data, size) == static_cast<ssize_t>(size));
    std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(&stream));
    if (bitmap != nullptr) zorv_fuzz::CheckBitmap(bitmap.get());

    // The same bytes straight from memory decode alike (libFuzzer's buffer ends exactly at
    // `size`, so a read past the end of the stream shows here).
    std::unique_ptr<BBitmap> direct(BTranslationUtils::GetBitmap(data, size));
    FUZZ_CHECK(zorv_fuzz::SameBitmap(bitmap.get(), direct.get()));
    return 0;
}
