// Decoding of image streams into bitmaps.
#pragma once

#include "interface/BBitmap.h"
#include "support/BMallocIO.h"

class BTranslatorRoster;  // only the default roster exists; pass null

class BTranslationUtils {
public:
    // Decodes the whole stream, from its first byte, into a new B_RGB32 bitmap that the
    // caller owns. Null when the bytes are not a decodable JPEG image; never ends the
    // program, whatever the bytes.
    static BBitmap* GetBitmap(BMallocIO* stream, BTranslatorRoster* roster = nullptr);
    static BBitmap* GetBitmap(const void* data, size_t size);
};
