// A rectangle of a window that draws itself and takes the mouse. Views form a tree: a view's
// frame is given in its parent's coordinates, its children stand in the order added (drawn
// in that order, so later ones lie on top), and a parent clips its children to its bounds.
#pragma once

#include <string>
#include <vector>

#include "interface/BFont.h"
#include "interface/BPoint.h"
#include "interface/BRect.h"
#include "interface/GraphicsDefs.h"
#include "interface/InterfaceDefs.h"
#include "support/SupportDefs.h"

class BWindow;
typedef struct _cairo cairo_t;

class BView {
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    BView(const BView&) = delete;
    BView& operator=(const BView&) = delete;
    // Deletes the children. A view still in a tree must be removed first (the window deletes
    // its own views).
    virtual ~BView();

    // Appends `child` (which must have no parent); the view owns it from then on.
    virtual void AddChild(BView* child);
    // Takes `child` out of the tree without deleting it; false when it is not a child here.
    bool RemoveChild(BView* child);
    int32 CountChildren() const { return static_cast<int32>(fChildren.size()); }
    // Null outside 0 .. CountChildren() - 1.
    BView* ChildAt(int32 index) const;
    // The parent view; null for a window's top-level view and for a view in no tree.
    BView* Parent() const { return fParent; }
    BWindow* Window() const { return fWindow; }
    // The first view named `name`, this one or below it, depth first in the order added.
    BView* FindView(const char* name) const;

    const char* Name() const { return fName.c_str(); }
    BRect Frame() const { return fFrame; }
    BRect Bounds() const { return BRect(0, 0, fFrame.Width(), fFrame.Height()); }
    uint32 ResizingMode() const { return fResizingMode; }
    uint32 Flags() const { return fFlags; }
    void MoveTo(float x, float y);
    void ResizeTo(float width, float height);

    // The colour the view's background is filled with before Draw. A plain view starts
    // white; the kit's controls, boxes and captions show their parent's colour until one is
    // set. The alpha is not blended: view colours are opaque.
    void SetViewColor(rgb_color color);
    void SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
    rgb_color ViewColor() const;
    void SetHighColor(rgb_color color) { fHighColor = color; }
    rgb_color HighColor() const { return fHighColor; }
    void SetFont(const BFont* font);
    void GetFont(BFont* font) const;
    float StringWidth(const char* text) const { return fFont.StringWidth(text); }

    // Between this view's coordinates and its window's.
    BPoint ConvertToWindow(BPoint point) const;
    BRect ConvertToWindow(BRect rect) const;
    BPoint ConvertFromWindow(BPoint point) const;
    BRect ConvertFromWindow(BRect rect) const;
    // The part of Bounds() that its ancestors leave visible (their clipping), in this view's
    // coordinates; invalid when nothing shows.
    BRect VisibleBounds() const;

    // Asks for the window to be drawn again.
    void Invalidate();

    // Draws the view's content over its view colour, in its own coordinates and clipped to
    // what shows; called only for views with B_WILL_DRAW. The default draws nothing.
    virtual void Draw(BRect updateRect);
    // A mouse button went down on this view, or came up after going down on it; `where` in
    // this view's coordinates. The defaults do nothing.
    virtual void MouseDown(BPoint where);
    virtual void MouseUp(BPoint where);
    // The view became part of a window's tree, or left it.
    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();

    // Drawing, valid inside Draw; in the high colour unless one is given.
    void FillRect(BRect rect);
    void FillRect(BRect rect, rgb_color color);
    void StrokeRect(BRect rect);
    void StrokeRect(BRect rect, rgb_color color);
    void StrokeLine(BPoint from, BPoint to);
    void StrokeLine(BPoint from, BPoint to, rgb_color color);
    void FillEllipse(BRect rect);
    void FillEllipse(BRect rect, rgb_color color);
    void StrokeEllipse(BRect rect);
    void StrokeEllipse(BRect rect, rgb_color color);
    void FillRoundRect(BRect rect, float radius, rgb_color color);
    void StrokeRoundRect(BRect rect, float radius, rgb_color color);
    void FillTriangle(BPoint a, BPoint b, BPoint c, rgb_color color);
    void DrawString(const char* text, BPoint baseline);
    void DrawString(const char* text, BPoint baseline, rgb_color color);
    // The baseline at which this view's font stands vertically centred in `rect`.
    float CentredBaseline(BRect rect) const;

protected:
    // For the kit's controls and boxes: until SetViewColor, show the parent's view colour.
    void InheritViewColor() { fInheritsViewColor = true; }

private:
    friend class BWindow;

    void SetWindow(BWindow* window);
    void DrawTree(cairo_t* cr);
    BView* ViewAt(BPoint where);  // `where` in the parent's coordinates

    std::string fName;
    BRect fFrame;
    uint32 fResizingMode;
    uint32 fFlags;
    rgb_color fViewColor;
    bool fViewColorSet = false;
    bool fInheritsViewColor = false;
    rgb_color fHighColor;
    BFont fFont;
    BView* fParent = nullptr;
    BWindow* fWindow = nullptr;
    std::vector<BView*> fChildren;
    cairo_t* fCairo = nullptr;  // set while Draw runs
};
