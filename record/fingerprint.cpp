#include "record/fingerprint.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zorv::record {
namespace {

constexpr int kColumns = 8;
constexpr int kRows = 8;

// In units of 1 / cells of a pixel, source pixel i is [i * cells, (i + 1) * cells) and cell c
// is [c * pixels, (c + 1) * pixels): their overlap is a whole number, and so is every cell's
// sum, which keeps equal cells exactly equal whatever the picture's size.
uint64_t overlap(int i, int cell, int pixels, int cells) {
    const int64_t low = std::max<int64_t>(int64_t{i} * cells, int64_t{cell} * pixels);
    const int64_t high = std::min<int64_t>(int64_t{i + 1} * cells, int64_t{cell + 1} * pixels);
    return high > low ? static_cast<uint64_t>(high - low) : 0;
}

}  // namespace

std::optional<Fingerprint> fingerprintOf(int width, int height, int bytesPerRow,
                                         const uint8_t* bgra) {
    if (bgra == nullptr || width < 1 || height < 1 || width > kMaxFingerprintSide ||
        height > kMaxFingerprintSide || bytesPerRow < width * 4)
        return std::nullopt;

    // Each source pixel's share of every column, then each row's share of every cell.
    // Grey is 256 times the luma; a cell sums at most 65280 * width * height.
    std::vector<uint64_t> columnWeights(static_cast<size_t>(width) * kColumns);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < kColumns; ++c)
            columnWeights[static_cast<size_t>(x) * kColumns + c] = overlap(x, c, width, kColumns);
    uint64_t cells[kRows][kColumns] = {};
    uint64_t rowCells[kColumns];
    for (int y = 0; y < height; ++y) {
        std::fill(std::begin(rowCells), std::end(rowCells), 0);
        const uint8_t* pixel = bgra + static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow);
        for (int x = 0; x < width; ++x, pixel += 4) {
            const uint64_t grey = 29u * pixel[0] + 150u * pixel[1] + 77u * pixel[2];
            const uint64_t* weights = &columnWeights[static_cast<size_t>(x) * kColumns];
            for (int c = 0; c < kColumns; ++c) rowCells[c] += weights[c] * grey;
        }
        for (int r = 0; r < kRows; ++r) {
            const uint64_t share = overlap(y, r, height, kRows);
            if (share == 0) continue;
            for (int c = 0; c < kColumns; ++c) cells[r][c] += share * rowCells[c];
        }
    }

    // A cell's mean grey level is its sum / (256 * width * height), rounded.
    const uint64_t area = 256 * static_cast<uint64_t>(width) * height;
    Fingerprint print;
    int lowest = 255, highest = 0;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const int level = static_cast<int>((cells[r][c] + area / 2) / area);
            print[static_cast<size_t>(r * kColumns + c)] = static_cast<uint8_t>(level);
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
    if (highest - lowest < kMinFingerprintContrast) return std::nullopt;
    return print;
}

int fingerprintDistance(const Fingerprint& a, const Fingerprint& b) {
    int sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum;
}

}  // namespace zorv::record
