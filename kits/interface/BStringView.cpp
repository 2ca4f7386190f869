/*
 * Draws one line of text from the left edge, centred vertically, over the parent's colour; null
 * text is stored as empty.
 */
#include "interface/BStringView.h"

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
                         uint32 flags)
    : BView(frame, name, resizingMode, flags), fText(text != nullptr ? text : "") {
    InheritViewColor();
}

void BStringView::SetText(const char* text) {
    fText = text != nullptr ? text : "";
    Invalidate();
}

void BStringView::Draw(BRect) {
    DrawString(Text(), BPoint(0, CentredBaseline(Bounds())));
}
