#include "interface/BBox.h"

#include <cmath>

namespace {

constexpr rgb_color kShadow{144, 144, 144, 255};
constexpr rgb_color kLight{255, 255, 255, 255};
constexpr float kLabelInset = 8;  // from the frame's left edge to the label text

}  // namespace

BBox::BBox(BRect frame, const char* name, uint32 resizingMode, uint32 flags, border_style border)
    : BView(frame, name, resizingMode, flags), fBorder(border) {
    InheritViewColor();
}

void BBox::SetLabel(const char* label) {
    fHasLabel = label != nullptr;
    fLabel = label != nullptr ? label : "";
    Invalidate();
}

void BBox::SetBorder(border_style border) {
    fBorder = border;
    Invalidate();
}

void BBox::Draw(BRect) {
    const BRect bounds = Bounds();
    font_height fh;
    BFont font;
    GetFont(&font);
    font.GetHeight(&fh);
    // The top edge runs through the middle of the label's letters.
    const float top = fHasLabel ? std::floor((fh.ascent + fh.descent) / 2) : 0;
    BRect frame(bounds.left, top, bounds.right, bounds.bottom);
    switch (fBorder) {
        case B_FANCY_BORDER: {
            // An etched line: shadow, with a light line one unit down and right.
            BRect dark(frame.left, frame.top, frame.right - 1, frame.bottom - 1);
            BRect light(frame.left + 1, frame.top + 1, frame.right, frame.bottom);
            StrokeRect(light, kLight);
            StrokeRect(dark, kShadow);
            break;
        }
        case B_PLAIN_BORDER:
            StrokeRect(frame, kShadow);
            break;
        case B_NO_BORDER:
            break;
    }
    if (fHasLabel && !fLabel.empty()) {
        const float width = StringWidth(fLabel.c_str());
        const BRect gap(kLabelInset - 2, 0, kLabelInset + width + 1,
                        std::ceil(fh.ascent + fh.descent));
        FillRect(gap, ViewColor());
        DrawString(fLabel.c_str(), BPoint(kLabelInset, std::ceil(fh.ascent) - 1));
    }
}
