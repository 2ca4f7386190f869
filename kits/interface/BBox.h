// A framed group of views whose label stands in the top edge of the frame.
#pragma once

#include <string>

#include "interface/BView.h"

class BBox : public BView {
public:
    BBox(BRect frame, const char* name = nullptr,
         uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
         uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP,
         border_style border = B_FANCY_BORDER);

    void SetLabel(const char* label);  // null: no label
    const char* Label() const { return fHasLabel ? fLabel.c_str() : nullptr; }
    void SetBorder(border_style border);
    border_style Border() const { return fBorder; }

    void Draw(BRect updateRect) override;

private:
    std::string fLabel;
    bool fHasLabel = false;
    border_style fBorder;
};
