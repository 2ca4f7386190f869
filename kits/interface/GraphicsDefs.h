// Colours and colour spaces.
#pragma once

#include "support/SupportDefs.h"

struct rgb_color {
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;
};

inline rgb_color make_color(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255) {
    return rgb_color{red, green, blue, alpha};
}

enum color_space {
    B_NO_COLOR_SPACE = 0x0000,
    // 32 bits a pixel, in memory B, G, R, then an unused byte (the layout of a little-endian
    // 0xXXRRGGBB word, which is also cairo's RGB24).
    B_RGB32 = 0x0008,
    B_RGBA32 = 0x2008,
};
