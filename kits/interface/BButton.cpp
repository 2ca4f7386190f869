/*
 * Paints a push button on top of BControl, which handles the mouse: its handlers set or clear the
 * tracking state read here and invalidate the view.
 */
#include "interface/BButton.h"

#include <cmath>

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message,
                 uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags) {}

void BButton::Draw(BRect) {
    BRect face = Bounds();
    face.left += 1;
    face.top += 1;
    face.right -= 1;
    face.bottom -= 1;
    const bool pressed = IsTracking();
    FillRoundRect(face, 4, pressed ? rgb_color{176, 176, 176, 255} : rgb_color{238, 238, 238, 255});
    if (!pressed) {
        // A lighter top half gives the face some relief.
        BRect upper = face;
        upper.left += 2;
        upper.right -= 2;
        upper.top += 2;
        upper.bottom = std::floor(face.top + face.Height() / 2);
        FillRect(upper, rgb_color{248, 248, 248, 255});
    }
    StrokeRoundRect(face, 4, rgb_color{96, 96, 96, 255});
    const float width = StringWidth(Label());
    // Width() is one less than the pixels covered, hence the + 1: on a face from 1 to 99, a label
    // 40 wide starts at floor(1 + 59 / 2) = 30.
    const float x = std::floor(face.left + (face.Width() + 1 - width) / 2);
    DrawString(Label(), BPoint(x, CentredBaseline(face)));
}
