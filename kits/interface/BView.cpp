/*
 * Keeps the view tree, converts coordinates along it, and draws and hit-tests it recursively.
 * AddChild and RemoveChild link the views, and SetWindow carries the window through the subtree
 * and calls the attach and detach hooks. DrawTree lends the cairo context to a view just while its
 * Draw runs, which is when the drawing calls take effect. Changes to geometry, colour or font end
 * in Invalidate, which does nothing for a view without a window.
 */
#include "interface/BView.h"

#include <algorithm>

#include "interface/BWindow.h"
#include "interface/Painter.h"

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : fName(name != nullptr ? name : ""),
      fFrame(frame),
      fResizingMode(resizingMode),
      fFlags(flags),
      fViewColor{255, 255, 255, 255},
      fHighColor{0, 0, 0, 255},
      fFont(*be_plain_font) {}

BView::~BView() {
    for (BView* child : fChildren) {
        child->fParent = nullptr;
        // Each child's destructor deletes its own children in turn, so the whole subtree goes.
        delete child;
    }
}

void BView::AddChild(BView* child) {
    // A view with a window but no parent is a window's top-level view, so it is refused as well. A
    // refused child stays with the caller.
    if (child == nullptr || child == this || child->fParent != nullptr || child->fWindow != nullptr)
        return;
    fChildren.push_back(child);
    child->fParent = this;
    // Done after the parent link is set, so AttachedToWindow can already use Parent() and convert
    // coordinates.
    if (fWindow != nullptr) child->SetWindow(fWindow);
    Invalidate();
}

bool BView::RemoveChild(BView* child) {
    auto it = std::find(fChildren.begin(), fChildren.end(), child);
    if (it == fChildren.end()) return false;
    Invalidate();
    // The parent link is still there while DetachedFromWindow runs. Afterwards the caller owns the
    // child.
    child->SetWindow(nullptr);
    fChildren.erase(it);
    child->fParent = nullptr;
    return true;
}

BView* BView::ChildAt(int32 index) const {
    if (index < 0 || index >= CountChildren()) return nullptr;
    return fChildren[static_cast<size_t>(index)];
}

BView* BView::FindView(const char* name) const {
    if (name == nullptr) return nullptr;
    // The view itself is tested before its children, so it wins over a descendant of the same
    // name.
    if (fName == name) return const_cast<BView*>(this);
    for (BView* child : fChildren) {
        if (BView* found = child->FindView(name)) return found;
    }
    return nullptr;
}

void BView::MoveTo(float x, float y) {
    Invalidate();
    fFrame.OffsetTo(x, y);
    Invalidate();
}

void BView::ResizeTo(float width, float height) {
    Invalidate();
    // The width is an edge distance, so 9 covers 10 pixels. Children keep their frames; the
    // resizing mode is not consulted here.
    fFrame.right = fFrame.left + width;
    fFrame.bottom = fFrame.top + height;
    Invalidate();
}

void BView::SetViewColor(rgb_color color) {
    fViewColor = color;
    // Remembered apart from the colour, so that a white set on purpose is told from the initial
    // white.
    fViewColorSet = true;
    Invalidate();
}

void BView::SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha) {
    SetViewColor(rgb_color{red, green, blue, alpha});
}

rgb_color BView::ViewColor() const {
    // Looked up at each call, so a later change of the parent's colour shows through. The search
    // climbs until a view has its own colour; an inheriting top-level view takes the panel colour,
    // and one without a window the stored colour.
    if (!fViewColorSet && fInheritsViewColor) {
        if (fParent != nullptr) return fParent->ViewColor();
        if (fWindow != nullptr) return ui_panel_color();
    }
    return fViewColor;
}

void BView::SetFont(const BFont* font) {
    if (font == nullptr) return;
    // The font is copied, so later changes to the caller's object have no effect here.
    fFont = *font;
    Invalidate();
}

void BView::GetFont(BFont* font) const {
    if (font != nullptr) *font = fFont;
}

BPoint BView::ConvertToWindow(BPoint point) const {
    // Adds the left top of this view and of each ancestor: (1, 1) in a view at (5, 5) whose parent
    // is at (10, 20) becomes (16, 26).
    for (const BView* v = this; v != nullptr; v = v->fParent) {
        point.x += v->fFrame.left;
        point.y += v->fFrame.top;
    }
    return point;
}

BRect BView::ConvertToWindow(BRect rect) const {
    return BRect(ConvertToWindow(rect.LeftTop()), ConvertToWindow(rect.RightBottom()));
}

BPoint BView::ConvertFromWindow(BPoint point) const {
    for (const BView* v = this; v != nullptr; v = v->fParent) {
        point.x -= v->fFrame.left;
        point.y -= v->fFrame.top;
    }
    return point;
}

BRect BView::ConvertFromWindow(BRect rect) const {
    return BRect(ConvertFromWindow(rect.LeftTop()), ConvertFromWindow(rect.RightBottom()));
}

BRect BView::VisibleBounds() const {
    // Works in window coordinates, where the bounds of all ancestors can be intersected directly,
    // and converts back at the end.
    BRect visible = ConvertToWindow(Bounds());
    for (const BView* v = fParent; v != nullptr; v = v->fParent)
        visible = visible & v->ConvertToWindow(v->Bounds());
    if (fWindow != nullptr) visible = visible & fWindow->Bounds();
    return ConvertFromWindow(visible);
}

void BView::Invalidate() {
    if (fWindow != nullptr) fWindow->Invalidate();
}

void BView::Draw(BRect) {}
void BView::MouseDown(BPoint) {}
void BView::MouseUp(BPoint) {}
void BView::AttachedToWindow() {}
void BView::DetachedFromWindow() {}

void BView::SetWindow(BWindow* window) {
    // Makes a repeated call harmless, such as for a child that AttachedToWindow added and that
    // already got its window.
    if (fWindow == window) return;
    if (fWindow != nullptr) {
        // Leaving goes from the children up, and each view's hook runs while its Window() is still
        // set. Entering below goes the other way, the parent before its children.
        for (BView* child : fChildren) child->SetWindow(nullptr);
        DetachedFromWindow();
        fWindow->ViewDetached(this);
        fWindow = nullptr;
    }
    if (window != nullptr) {
        fWindow = window;
        AttachedToWindow();
        for (BView* child : fChildren) child->SetWindow(window);
    }
}

void BView::DrawTree(cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, fFrame.left, fFrame.top);
    // The +1 covers the inclusive last column and row. The clip nests in the ancestors' clips, so
    // a child cannot paint outside them.
    cairo_rectangle(cr, 0, 0, fFrame.Width() + 1, fFrame.Height() + 1);
    cairo_clip(cr);
    painter::FillRect(cr, Bounds(), ViewColor());
    // Without the flag only Draw is skipped; the background and the children still appear.
    if ((fFlags & B_WILL_DRAW) != 0) {
        // A second save, so that whatever Draw changes in the context does not carry over to the
        // children.
        cairo_save(cr);
        fCairo = cr;
        Draw(Bounds());
        // Cleared so that drawing calls made after Draw find no context and do nothing.
        fCairo = nullptr;
        cairo_restore(cr);
    }
    for (BView* child : fChildren) child->DrawTree(cr);
    cairo_restore(cr);
}

BView* BView::ViewAt(BPoint where) {
    if (!fFrame.Contains(where)) return nullptr;
    // The children's frames are relative to this view, so the point is shifted before they are
    // asked.
    const BPoint local = where - fFrame.LeftTop();
    // Goes backwards because the last child is drawn on top and should get the press first. Points
    // outside this view were refused above, so a child's overhanging part gets none.
    for (auto it = fChildren.rbegin(); it != fChildren.rend(); ++it) {
        if (BView* hit = (*it)->ViewAt(local)) return hit;
    }
    return this;
}

void BView::FillRect(BRect rect) {
    FillRect(rect, fHighColor);
}
void BView::FillRect(BRect rect, rgb_color color) {
    // The null check turns a call outside Draw into a no-op; the other drawing calls do the same.
    if (fCairo != nullptr) painter::FillRect(fCairo, rect, color);
}
void BView::StrokeRect(BRect rect) {
    StrokeRect(rect, fHighColor);
}
void BView::StrokeRect(BRect rect, rgb_color color) {
    if (fCairo != nullptr) painter::StrokeRect(fCairo, rect, color);
}
void BView::StrokeLine(BPoint from, BPoint to) {
    StrokeLine(from, to, fHighColor);
}
void BView::StrokeLine(BPoint from, BPoint to, rgb_color color) {
    if (fCairo != nullptr) painter::StrokeLine(fCairo, from, to, color);
}
void BView::FillEllipse(BRect rect) {
    FillEllipse(rect, fHighColor);
}
void BView::FillEllipse(BRect rect, rgb_color color) {
    if (fCairo != nullptr) painter::FillEllipse(fCairo, rect, color);
}
void BView::StrokeEllipse(BRect rect) {
    StrokeEllipse(rect, fHighColor);
}
void BView::StrokeEllipse(BRect rect, rgb_color color) {
    if (fCairo != nullptr) painter::StrokeEllipse(fCairo, rect, color);
}
void BView::FillRoundRect(BRect rect, float radius, rgb_color color) {
    if (fCairo != nullptr) painter::FillRoundRect(fCairo, rect, radius, color);
}
void BView::StrokeRoundRect(BRect rect, float radius, rgb_color color) {
    if (fCairo != nullptr) painter::StrokeRoundRect(fCairo, rect, radius, color);
}
void BView::FillTriangle(BPoint a, BPoint b, BPoint c, rgb_color color) {
    if (fCairo != nullptr) painter::FillTriangle(fCairo, a, b, c, color);
}
void BView::DrawString(const char* text, BPoint baseline) {
    DrawString(text, baseline, fHighColor);
}
void BView::DrawString(const char* text, BPoint baseline, rgb_color color) {
    if (fCairo != nullptr) painter::DrawString(fCairo, fFont, text, baseline, color);
}
float BView::CentredBaseline(BRect rect) const {
    // Uses this view's own font, the one DrawString draws with, so the two agree.
    return painter::CentredBaseline(fFont, rect);
}
