// One of a group of choices: the radio buttons that share a parent view; at most one is on.
#pragma once

#include "interface/BControl.h"

class BRadioButton : public BControl {
public:
    // A frame lower than the label needs is enlarged, downwards, to that height.
    BRadioButton(BRect frame, const char* name, const char* label, BMessage* message,
                 uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                 uint32 flags = B_WILL_DRAW | B_NAVIGABLE);

    // B_CONTROL_ON turns this button on and the other radio buttons of its parent off;
    // nothing is sent.
    void SetValue(int32 value) override;
    void Draw(BRect updateRect) override;

    // The height a button with this font needs, as a frame height (bottom - top).
    static float PreferredHeight(const BFont& font);

protected:
    // A click turns the button on (the others off) and sends its message.
    void Clicked() override;
};
