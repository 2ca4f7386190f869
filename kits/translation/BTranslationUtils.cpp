/*
 * Turns JPEG bytes into a bitmap by letting jpeg_pixels::Decode write its rows straight into the
 * bitmap's memory. The overloads all end in the last one, which supplies the callback that
 * allocates the bitmap once the picture's size is known. A stream is read through its buffer, so
 * its position plays no part.
 */
#include "translation/BTranslationUtils.h"

#include <new>

#include "translation/JpegPixels.h"

BBitmap* BTranslationUtils::GetBitmap(BMallocIO* stream, BTranslatorRoster* roster) {
    return GetBitmap(stream, roster, jpeg_pixels::kMaxSide);
}

BBitmap* BTranslationUtils::GetBitmap(const void* data, size_t size) {
    return GetBitmap(data, size, jpeg_pixels::kMaxSide);
}

BBitmap* BTranslationUtils::GetBitmap(BMallocIO* stream, BTranslatorRoster*, uint32 maxSide) {
    if (stream == nullptr) return nullptr;
    return GetBitmap(stream->Buffer(), stream->BufferLength(), maxSide);
}

BBitmap* BTranslationUtils::GetBitmap(const void* data, size_t size, uint32 maxSide) {
    BBitmap* bitmap = nullptr;
    const bool decoded = jpeg_pixels::Decode(
        data, size, maxSide, [&bitmap](uint32_t width, uint32_t height, size_t* bytesPerRow) {
            // BRect edges are inclusive, so a picture 640 wide spans 0 to 639.
            bitmap = new (std::nothrow)
                BBitmap(BRect(0, 0, float(width - 1), float(height - 1)), B_RGB32);
            if (bitmap == nullptr || !bitmap->IsValid()) return static_cast<uint8_t*>(nullptr);
            *bytesPerRow = static_cast<size_t>(bitmap->BytesPerRow());
            return static_cast<uint8_t*>(bitmap->Bits());
        });
    if (!decoded) {
        // Decoding can fail after the callback has made the bitmap, or before it ran; deleting
        // null is harmless in the latter case.
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}
