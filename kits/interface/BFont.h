// A font: family and size. Measuring and drawing use the same cairo face and font options,
// so a width measured here is the width the text takes on screen and in a snapshot.
#pragma once

#include "support/SupportDefs.h"

struct font_height {
    float ascent;
    float descent;
    float leading;
};

class BFont {
public:
    constexpr BFont() : fFamily("DejaVu Sans"), fSize(10.0f) {}  // the plain font
    BFont(const BFont& other) = default;
    BFont& operator=(const BFont& other) = default;

    void SetSize(float size);
    float Size() const { return fSize; }
    const char* Family() const { return fFamily; }

    // The advance of `text` (UTF-8) in frame units; 0 for null or empty text.
    float StringWidth(const char* text) const;
    void GetHeight(font_height* height) const;

    bool operator==(const BFont& other) const;

private:
    const char* fFamily;
    float fSize;
};

// The system's plain font: DejaVu Sans at 10 units, the size the dialogs' fixed frames are
// laid out for.
extern const BFont* be_plain_font;
