// A rectangle given by its edges; (left, top, right, bottom) are all inside it, so a rect
// from 0 to 9 is 9 wide in Width() but covers 10 pixels.
#pragma once

#include <algorithm>

#include "interface/BPoint.h"

// Stores four inclusive edges and derives sizes, hit tests and intersections from them. Nothing
// reorders the edges: a right edge left of the left one is kept and means an empty rectangle,
// which IsValid reports. Callers test that after an intersection.
class BRect {
public:
    float left;
    float top;
    float right;
    float bottom;

    // Right and bottom of -1 make the default rectangle invalid; all zeros would cover one pixel.
    BRect() : left(0), top(0), right(-1), bottom(-1) {}
    BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

    void Set(float l, float t, float r, float b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    // Rounds by adding a half and truncating: 9.6 gives 10, and the default rectangle's -1 gives
    // 0.
    int32_t IntegerWidth() const { return static_cast<int32_t>(right - left + 0.5f); }
    int32_t IntegerHeight() const { return static_cast<int32_t>(bottom - top + 0.5f); }
    BPoint LeftTop() const { return BPoint(left, top); }
    BPoint RightBottom() const { return BPoint(right, bottom); }
    // Equal edges are valid and cover one pixel.
    bool IsValid() const { return left <= right && top <= bottom; }
    bool Contains(BPoint p) const {
        return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
    }
    void OffsetBy(float dx, float dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    BRect OffsetByCopy(float dx, float dy) const {
        BRect r = *this;
        r.OffsetBy(dx, dy);
        return r;
    }
    // Moves by the difference, so width and height are kept.
    void OffsetTo(float x, float y) { OffsetBy(x - left, y - top); }
    // Without overlap the result is invalid: 0 to 9 and 20 to 29 give left 20, right 9.
    BRect operator&(const BRect& o) const {  // intersection
        return BRect(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                     std::min(bottom, o.bottom));
    }
    bool operator==(const BRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const BRect& o) const { return !(*this == o); }
};
