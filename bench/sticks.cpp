/*
 * Makes sticks whose picture sizes and their order follow from the arguments alone, so benchmarks
 * can be compared between runs.
 */
#include "bench/sticks.h"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace zorv::bench {

using sim::Picture;
using sim::PictureStore;

PictureStore makeStick(size_t count, size_t smallest, size_t largest, bool camera) {
    PictureStore store;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < count; ++i) {
        const double t = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0;
        // Sizes grow by a constant factor: three from 1000 to 100000 give about 1000, 10000 and
        // 100000. `smallest` must not be 0.
        sizes.push_back(static_cast<size_t>(smallest * std::pow(double(largest) / smallest, t)));
    }
    for (size_t i = 0; i < count; ++i) {
        // Steps of 7 reach each size once only if 7 does not divide `count`: ten pictures take
        // sizes 0, 7, 4, 1 and so on. Otherwise the order stays rising.
        const size_t size = sizes[std::gcd<size_t>(7, count) == 1 ? i * 7 % count : i];
        char name[32];
        std::snprintf(name, sizeof name, "DSC%05zu.JPG", i + 1);
        const uint32_t seed = static_cast<uint32_t>(i + 1);
        store.pictures.push_back(camera ? PictureStore::camera(name, size, seed)
                                        : PictureStore::photo(name, size, seed));
    }
    return store;
}

uint64_t totalBytes(const PictureStore& store) {
    uint64_t total = 0;
    for (const Picture& p : store.pictures) total += p.data.size();
    return total;
}

}  // namespace zorv::bench
