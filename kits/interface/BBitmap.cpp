#include "interface/BBitmap.h"

#include <cmath>
#include <new>

namespace {

// A side longer than this, or a bitmap larger than kMaxBytes, is refused rather than
// attempted: such sizes come from corrupt input, not from a picture.
constexpr double kMaxSide = 32768;
constexpr double kMaxBytes = 1024.0 * 1024.0 * 1024.0;

int32 BytesPerPixel(color_space space) {
    switch (space) {
        case B_RGB32:
        case B_RGBA32:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

BBitmap::BBitmap(BRect bounds, color_space space)
    : fBounds(bounds), fSpace(space), fStatus(B_NO_INIT) {
    const int32 pixelBytes = BytesPerPixel(space);
    if (pixelBytes == 0) {
        fStatus = B_BAD_VALUE;
        return;
    }
    // Worked out in double so that NaN, infinite or huge edges are caught before any
    // conversion to an integer.
    const double width = std::floor(double(bounds.right) - double(bounds.left) + 0.5) + 1;
    const double height = std::floor(double(bounds.bottom) - double(bounds.top) + 0.5) + 1;
    if (!(width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide) ||
        width * height * pixelBytes > kMaxBytes) {
        fStatus = B_BAD_VALUE;
        return;
    }
    fBytesPerRow = static_cast<int32>(width) * pixelBytes;
    try {
        fBits.assign(static_cast<size_t>(fBytesPerRow) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        fBytesPerRow = 0;
        fStatus = B_NO_MEMORY;
        return;
    }
    fStatus = B_OK;
}

BBitmap::~BBitmap() = default;
