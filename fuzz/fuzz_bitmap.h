// What a decoded thumbnail must look like, for the targets that decode one. Compiled
// without coverage instrumentation (the helpers): the checks go over every pixel, and a
// comparison traced per pixel would set the pace of a fuzz run.
#pragma once

#include "interface/BBitmap.h"

namespace zorv::fuzz {

// A valid B_RGB32 bitmap within the decoder's limits, every pixel's fourth byte 255.
void checkBitmap(BBitmap* bitmap);
// Both null, or the same size and pixels.
bool sameBitmap(BBitmap* a, BBitmap* b);

}  // namespace zorv::fuzz
