// The sticks the benchmarks run on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/virtual_reader.h"

namespace zorv::bench {

// `count` real JPEG pictures whose sizes spread evenly on a log scale from `smallest` to
// `largest` bytes, in a shuffled order, as a camera leaves them; with `camera`, each with the
// reader's thumbnail in its EXIF data.
sim::PictureStore makeStick(size_t count, size_t smallest, size_t largest, bool camera = false);

uint64_t totalBytes(const sim::PictureStore& store);

}  // namespace zorv::bench
