/*
 * Measures text through short-lived cairo contexts and keeps the size and comparison rules of a
 * font. StringWidth and GetHeight each build a Measurer, ask cairo for the extents and let the
 * destructor release everything on return.
 */
#include "interface/BFont.h"

#include <cairo.h>

#include <cstring>

#include "interface/Painter.h"

namespace {

constexpr BFont gPlainFont;

// A scratch context for one measurement, with the font selected as drawing selects it.
// None is kept between calls, so no cairo object outlives the measuring.
class Measurer {
public:
    explicit Measurer(const BFont& font)
        : fSurface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1)),
          fContext(cairo_create(fSurface)) {
        painter::SelectFont(fContext, font);
    }
    ~Measurer() {
        cairo_destroy(fContext);
        cairo_surface_destroy(fSurface);
    }
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;
    cairo_t* Context() const { return fContext; }

private:
    // Must stay declared before fContext: members are initialised in declaration order, and the
    // context is created on this surface.
    cairo_surface_t* fSurface;
    cairo_t* fContext;
};

}  // namespace

// gPlainFont is constexpr, so this pointer is usable even while other globals are still being
// constructed.
const BFont* be_plain_font = &gPlainFont;

void BFont::SetSize(float size) {
    // Zero, negative and NaN sizes leave the old size in place.
    if (size > 0) fSize = size;
}

float BFont::StringWidth(const char* text) const {
    if (text == nullptr || *text == '\0') return 0;
    Measurer measurer(*this);
    cairo_text_extents_t extents;
    cairo_text_extents(measurer.Context(), text, &extents);
    // The advance, unlike the inked width, counts trailing spaces.
    return static_cast<float>(extents.x_advance);
}

void BFont::GetHeight(font_height* height) const {
    if (height == nullptr) return;
    Measurer measurer(*this);
    cairo_font_extents_t extents;
    cairo_font_extents(measurer.Context(), &extents);
    height->ascent = static_cast<float>(extents.ascent);
    height->descent = static_cast<float>(extents.descent);
    // Line height 14 with ascent 10 and descent 3 leaves 1; height 12 would leave -1, which
    // becomes 0.
    const double leading = extents.height - extents.ascent - extents.descent;
    height->leading = leading > 0 ? static_cast<float>(leading) : 0.0f;
}

bool BFont::operator==(const BFont& other) const {
    // Compares the family by its characters, so equal names at different addresses match.
    return fSize == other.fSize && std::strcmp(fFamily, other.fFamily) == 0;
}
