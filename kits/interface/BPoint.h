// A point in a view's or the screen's coordinates.
#pragma once

// A plain pair of float coordinates with componentwise arithmetic, used both for positions and for
// the offsets between them.
class BPoint {
public:
    float x;
    float y;

    BPoint() : x(0), y(0) {}
    BPoint(float x, float y) : x(x), y(y) {}
    void Set(float newX, float newY) {
        x = newX;
        y = newY;
    }
    // Exact comparison without tolerance, so results of different roundings can differ.
    bool operator==(const BPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const BPoint& other) const { return !(*this == other); }
    BPoint operator+(const BPoint& other) const { return BPoint(x + other.x, y + other.y); }
    BPoint operator-(const BPoint& other) const { return BPoint(x - other.x, y - other.y); }
};
