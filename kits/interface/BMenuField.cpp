/*
 * Lays out and draws a label, its pop-up button and the list that opens below. PopUpFrame works in
 * the field's coordinates; MenuFrame converts it to the window's, and ItemFrame divides that list
 * into rows, which both hit testing and DrawMenu use. Sizes are computed anew on each call from
 * the current font and items, so there is no cached layout to refresh. A press only asks the
 * window to open the list, and the window holds the open state.
 */
#include "interface/BMenuField.h"

#include <algorithm>
#include <cmath>

#include "interface/BMenuItem.h"
#include "interface/BWindow.h"
#include "interface/Painter.h"

namespace {

constexpr rgb_color kText{0, 0, 0, 255};
constexpr rgb_color kEdge{96, 96, 96, 255};
constexpr rgb_color kFace{250, 250, 250, 255};
constexpr rgb_color kPressedFace{200, 200, 200, 255};
constexpr rgb_color kHighlight{60, 100, 170, 255};
constexpr rgb_color kHighlightText{255, 255, 255, 255};
constexpr float kTextInset = 5;    // left of the text in the button
constexpr float kArrowWidth = 7;   // the pop-up mark at the button's right
constexpr float kMarkColumn = 14;  // where the list's labels start, after the mark
// ItemFrame insets the rows by this much, so a highlight does not cover the list's outline.
constexpr float kListBorder = 1;

}  // namespace

BMenuField::BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
                       uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fLabel(label != nullptr ? label : ""), fMenu(menu) {
    InheritViewColor();
    // A text width of 41.3 gives 42 + 5 = 47. Without a label the button starts at the left edge.
    fDivider = fLabel.empty() ? 0 : std::ceil(StringWidth(fLabel.c_str())) + 5;
    // The back pointer is what lets the menu redraw this field and find a window for its messages.
    if (fMenu != nullptr) fMenu->fField = this;
}

BMenuField::~BMenuField() {
    if (fMenu != nullptr) {
        // Unlinked before the delete, so nothing run by the menu's destruction calls into this
        // field.
        fMenu->fField = nullptr;
        delete fMenu;
    }
}

void BMenuField::SetLabel(const char* label) {
    fLabel = label != nullptr ? label : "";
    Invalidate();
}

void BMenuField::SetDivider(float divider) {
    fDivider = divider;
    Invalidate();
}

const char* BMenuField::MenuLabel() const {
    if (fMenu == nullptr) return "";
    if (!fMenu->IsLabelFromMarked()) return fMenu->Name();
    BMenuItem* marked = fMenu->FindMarked();
    return marked != nullptr ? marked->Label() : "";
}

float BMenuField::WidestItem() const {
    // The button's own text counts too, because a menu's name may be wider than its items.
    float widest = StringWidth(MenuLabel());
    if (fMenu != nullptr) {
        for (int32 i = 0; i < fMenu->CountItems(); ++i)
            widest = std::max(widest, StringWidth(fMenu->ItemAt(i)->Label()));
    }
    return std::ceil(widest);
}

BRect BMenuField::PopUpFrame() const {
    const BRect bounds = Bounds();
    // The text's width plus 21 for insets and arrow: 60 gives 81, and short texts get at least 41.
    // The right edge is then cut at the field's own, so a narrow field gets a narrower button.
    const float width = std::max(WidestItem(), 20.0f) + kTextInset + 4 + kArrowWidth + 5;
    return BRect(fDivider, 1, std::min(fDivider + width, bounds.right), bounds.bottom - 1);
}

float BMenuField::ItemHeight() const {
    BFont font;
    GetFont(&font);
    font_height fh;
    font.GetHeight(&fh);
    // Ascent 9.3 and descent 2.4 give 12 + 6 = 18 units per row.
    return std::ceil(fh.ascent + fh.descent) + 6;
}

BRect BMenuField::MenuFrame() const {
    const BRect button = ConvertToWindow(PopUpFrame());
    const int32 count = fMenu != nullptr ? fMenu->CountItems() : 0;
    // At least as wide as the button, and wide enough for the mark column, the longest label and
    // 10 units of margin.
    const float width = std::max(button.Width(), WidestItem() + kMarkColumn + 10);
    // Three rows of 18 make 54 + 2 + 1 = 57. Below a button ending at 20 the list then runs from
    // 21 to 77, and its rows fill 22 to 75.
    const float height = count * ItemHeight() + 2 * kListBorder + 1;
    return BRect(button.left, button.bottom + 1, button.left + width, button.bottom + height);
}

BRect BMenuField::ItemFrame(int32 index) const {
    const BRect list = MenuFrame();
    const float top = list.top + kListBorder + index * ItemHeight();
    // Edges are inclusive, hence the -1: rows of 18 starting at 22 cover 22 to 39, then 40 to 57.
    return BRect(list.left + kListBorder, top, list.right - kListBorder, top + ItemHeight() - 1);
}

int32 BMenuField::ItemIndexAt(BPoint where) const {
    if (fMenu == nullptr) return -1;
    for (int32 i = 0; i < fMenu->CountItems(); ++i) {
        if (ItemFrame(i).Contains(where)) return i;
    }
    // Points on the list's border or outside it end here.
    return -1;
}

bool BMenuField::IsMenuOpen() const {
    return Window() != nullptr && Window()->OpenMenuField() == this;
}

void BMenuField::Draw(BRect) {
    const BRect bounds = Bounds();
    DrawString(Label(), BPoint(0, CentredBaseline(bounds)));

    const BRect button = PopUpFrame();
    // A divider beyond the field's right edge, such as 120 in a field 100 wide, leaves no room for
    // a button.
    if (!button.IsValid()) return;
    FillRect(button, IsMenuOpen() ? kPressedFace : kFace);
    // A light edge at the top left and a dark one around: a raised button.
    StrokeRect(button, kEdge);
    StrokeLine(BPoint(button.left + 1, button.top + 1), BPoint(button.right - 1, button.top + 1),
               rgb_color{255, 255, 255, 255});
    const float baseline = CentredBaseline(button);
    DrawString(MenuLabel(), BPoint(button.left + kTextInset, baseline));
    // The pop-up mark: a small triangle pointing down.
    const float ax = button.right - 4 - kArrowWidth;
    // Rounded down to a whole unit: a button from 1 to 21 gives 1 + 8.5, so the triangle starts at
    // 9.
    const float ay = std::floor(button.top + (button.Height() - 3) / 2);
    FillTriangle(BPoint(ax, ay), BPoint(ax + kArrowWidth - 1, ay),
                 BPoint(ax + (kArrowWidth - 1) / 2, ay + 3), kText);
}

void BMenuField::MouseDown(BPoint where) {
    // An empty menu does not open, as there would be no row to choose.
    if (fMenu == nullptr || fMenu->CountItems() == 0 || Window() == nullptr) return;
    // A press on the label part does nothing; one further right counts even beyond the button's
    // edge.
    if (where.x < fDivider) return;
    Window()->OpenMenu(this);
}

void BMenuField::DrawMenu(cairo_t* cr, int32 pressed) const {
    const BRect list = MenuFrame();
    // The list lies outside the field's clip and is drawn outside Draw, so this uses the painter
    // with the given context rather than the view's own drawing calls.
    const BRect local(0, 0, list.Width(), list.Height());
    painter::FillRect(cr, local, kFace);
    painter::StrokeRect(cr, local, kEdge);
    BFont font;
    GetFont(&font);
    for (int32 i = 0; fMenu != nullptr && i < fMenu->CountItems(); ++i) {
        BMenuItem* item = fMenu->ItemAt(i);
        BRect frame = ItemFrame(i);
        // ItemFrame answers in window coordinates; the shift makes them relative to the list's
        // corner, where the context's origin is.
        frame.OffsetBy(-list.left, -list.top);
        const bool lit = i == pressed;
        if (lit) painter::FillRect(cr, frame, kHighlight);
        const rgb_color text = lit ? kHighlightText : kText;
        if (item->IsMarked()) {
            // A row from 1 to 18 has its centre at 9.5, taken as 9, so the dot spans 7 to 11. It
            // ends 8 units into the row, left of the label column.
            const float cy = std::floor(frame.top + frame.Height() / 2);
            painter::FillEllipse(cr, BRect(frame.left + 4, cy - 2, frame.left + 8, cy + 2), text);
        }
        painter::DrawString(cr, font, item->Label(),
                            BPoint(frame.left + kMarkColumn, painter::CentredBaseline(font, frame)),
                            text);
    }
}
