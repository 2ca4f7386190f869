// A label followed by a pop-up button for a menu. A press on the button opens the menu as a
// list below it; a click on an item chooses it.
#pragma once

#include <string>

#include "interface/BMenu.h"
#include "interface/BView.h"

class BMenuField : public BView {
public:
    // The field owns `menu`.
    BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
               uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
               uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BMenuField() override;

    BMenu* Menu() const { return fMenu; }
    const char* Label() const { return fLabel.c_str(); }
    void SetLabel(const char* label);
    // Where, in the field's own coordinates, the label part ends and the menu part begins.
    // Starts 5 units right of the label's text.
    void SetDivider(float divider);
    float Divider() const { return fDivider; }

    // What the pop-up button shows: with label-from-marked the marked item's label (empty
    // when none is marked), else the menu's name.
    const char* MenuLabel() const;
    // The pop-up button, in the field's coordinates.
    BRect PopUpFrame() const;
    // Where the list stands when open, and item `index` in it, in window coordinates.
    BRect MenuFrame() const;
    BRect ItemFrame(int32 index) const;
    // The item at `where` (window coordinates) in the open list, -1 for none.
    int32 ItemIndexAt(BPoint where) const;
    bool IsMenuOpen() const;

    void Draw(BRect updateRect) override;
    void MouseDown(BPoint where) override;

    // Draws the list with its left top at the context's origin; `pressed` is the item under
    // a held button (-1 for none).
    void DrawMenu(cairo_t* cr, int32 pressed) const;

private:
    float ItemHeight() const;
    float WidestItem() const;

    std::string fLabel;
    BMenu* fMenu;
    float fDivider;
};
