/*
 * Draws a round mark with a label and keeps the buttons under one parent exclusive. A click goes
 * through Clicked to SetValue, which turns the siblings off before this button on, and then sends
 * the message.
 */
#include "interface/BRadioButton.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kMarkSize = 12;  // diameter of the round mark, in pixels
constexpr float kLabelGap = 5;

}  // namespace

BRadioButton::BRadioButton(BRect frame, const char* name, const char* label, BMessage* message,
                           uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags) {
    BFont font;
    GetFont(&font);
    const float needed = PreferredHeight(font);
    // Only the height grows; left, top and width stay as given.
    if (frame.Height() < needed) ResizeTo(frame.Width(), needed);
}

float BRadioButton::PreferredHeight(const BFont& font) {
    font_height fh;
    font.GetHeight(&fh);
    const float text = std::ceil(fh.ascent + fh.descent);
    // The -1 turns a pixel count into a frame height: text 12 high gives 15, which covers 16
    // pixels.
    return std::max(text, kMarkSize) + 4 - 1;
}

void BRadioButton::SetValue(int32 value) {
    // Any nonzero value counts as on.
    value = value != B_CONTROL_OFF ? B_CONTROL_ON : B_CONTROL_OFF;
    if (value == B_CONTROL_ON && Parent() != nullptr) {
        for (int32 i = 0; i < Parent()->CountChildren(); ++i) {
            auto* other = dynamic_cast<BRadioButton*>(Parent()->ChildAt(i));
            // The base version suffices here, since turning a sibling off needs no search through
            // the group.
            if (other != nullptr && other != this) other->BControl::SetValue(B_CONTROL_OFF);
        }
    }
    BControl::SetValue(value);
}

void BRadioButton::Clicked() {
    // Set before Invoke, so the group is already settled when the message goes out.
    SetValue(B_CONTROL_ON);
    Invoke();
}

void BRadioButton::Draw(BRect) {
    const BRect bounds = Bounds();
    // With a height of 15 this is (16 - 12) / 2 = 2, and the mark covers rows 2 to 13.
    const float top = std::floor((bounds.Height() + 1 - kMarkSize) / 2);
    const BRect mark(1, top, kMarkSize, top + kMarkSize - 1);
    const bool pressed = IsTracking();
    FillEllipse(mark, pressed ? rgb_color{200, 200, 200, 255} : rgb_color{255, 255, 255, 255});
    StrokeEllipse(mark, rgb_color{96, 96, 96, 255});
    if (Value() == B_CONTROL_ON) {
        BRect dot = mark;
        // Inset by 3 on each side, the 12-pixel mark leaves a dot of 6.
        dot.left += 3;
        dot.top += 3;
        dot.right -= 3;
        dot.bottom -= 3;
        FillEllipse(dot, rgb_color{0, 0, 0, 255});
    }
    const float x = mark.right + kLabelGap;
    DrawString(Label(), BPoint(x, CentredBaseline(bounds)));
}
