#include "fuzz_bitmap.h"

#include <cstdint>
#include <cstring>

#include "fuzz_check.h"

namespace zorv::fuzz {

void checkBitmap(BBitmap* bitmap) {
    FUZZ_CHECK(bitmap->IsValid());
    FUZZ_CHECK(bitmap->ColorSpace() == B_RGB32);
    const BRect bounds = bitmap->Bounds();
    FUZZ_CHECK(bounds.left == 0 && bounds.top == 0);
    const int64_t width = static_cast<int64_t>(bounds.IntegerWidth()) + 1;
    const int64_t height = static_cast<int64_t>(bounds.IntegerHeight()) + 1;
    // The decoder's limits: 16384 pixels a side, 64 megapixels.
    FUZZ_CHECK(width >= 1 && width <= 16384 && height >= 1 && height <= 16384);
    FUZZ_CHECK(width * height <= 64LL * 1024 * 1024);
    FUZZ_CHECK(bitmap->BytesPerRow() == width * 4);
    FUZZ_CHECK(bitmap->BitsLength() == bitmap->BytesPerRow() * height);
    const auto* bits = static_cast<const uint8_t*>(bitmap->Bits());
    FUZZ_CHECK(bits != nullptr);
    // Every pixel is B, G, R, 255, also in rows that a cut-off stream never reached; reading
    // them all lets ASan see the whole area.
    const int64_t length = bitmap->BitsLength();
    for (int64_t i = 3; i < length; i += 4) FUZZ_CHECK(bits[i] == 255);
}

bool sameBitmap(BBitmap* a, BBitmap* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->Bounds() == b->Bounds() && a->BitsLength() == b->BitsLength() &&
           memcmp(a->Bits(), b->Bits(), static_cast<size_t>(a->BitsLength())) == 0;
}

}  // namespace zorv::fuzz
