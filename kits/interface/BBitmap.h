// An off-screen image in memory.
#pragma once

#include <vector>

#include "interface/BRect.h"
#include "interface/GraphicsDefs.h"
#include "support/SupportDefs.h"

class BBitmap {
public:
    // A bitmap of (bounds.IntegerWidth() + 1) x (bounds.IntegerHeight() + 1) pixels, cleared
    // to zero, BytesPerRow() = width * 4. Only B_RGB32 and B_RGBA32 are supported; other
    // spaces, empty or absurd bounds (a side over 32768 pixels, over 1 GiB of pixels) and
    // a failed allocation leave InitCheck() failing and no pixels.
    BBitmap(BRect bounds, color_space space);
    BBitmap(const BBitmap&) = delete;
    BBitmap& operator=(const BBitmap&) = delete;
    virtual ~BBitmap();

    status_t InitCheck() const { return fStatus; }
    bool IsValid() const { return fStatus == B_OK; }
    BRect Bounds() const { return fBounds; }
    void* Bits() { return fBits.empty() ? nullptr : fBits.data(); }
    const void* Bits() const { return fBits.empty() ? nullptr : fBits.data(); }
    int32 BitsLength() const { return static_cast<int32>(fBits.size()); }
    int32 BytesPerRow() const { return fBytesPerRow; }
    color_space ColorSpace() const { return fSpace; }

private:
    BRect fBounds;
    color_space fSpace;
    int32 fBytesPerRow = 0;
    std::vector<uint8> fBits;
    status_t fStatus;
};
