// Decoding of image streams into bitmaps.
#pragma once

#include "interface/BBitmap.h"
#include "support/BMallocIO.h"

class BTranslatorRoster;  // only the default roster exists; pass null

class BTranslationUtils {
public:
    // Decodes the whole stream, from its first byte, into a new B_RGB32 bitmap that the
    // caller owns (bytes B, G, R, 255 a pixel; greyscale and CMYK pictures converted). Null
    // when the bytes are not a decodable JPEG image or the picture is over 16384 pixels a
    // side or 64 megapixels. A stream cut off inside the image data still gives a bitmap:
    // the rows that came, the rest as the decoder fills it in (flat grey). Never ends the
    // program and prints nothing, whatever the bytes.
    static BBitmap* GetBitmap(BMallocIO* stream, BTranslatorRoster* roster = nullptr);
    static BBitmap* GetBitmap(const void* data, size_t size);
    // The same with a tighter bound: a header that claims more than `maxSide` pixels a side
    // is refused before anything is allocated for the picture.
    static BBitmap* GetBitmap(BMallocIO* stream, BTranslatorRoster* roster, uint32 maxSide);
    static BBitmap* GetBitmap(const void* data, size_t size, uint32 maxSide);
};
