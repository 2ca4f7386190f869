// What the end-to-end runs tell of the estimate of the time left: the transfers `get --json`
// told, how far each estimate was off, and whether thumbnail sizes would tell a stick's bytes
// better than the mean.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/virtual_reader.h"

namespace zorv::bench {

// What `get --json` told of one picture's transfer.
struct Transfer {
    double seconds = 0;
    std::optional<double> estimate;  // of the time left after it
};

// The transfers `get --json` told on stdout.
std::vector<Transfer> transfersOf(const std::string& out);

// How far each estimate told at a picture's end was from the time the later pictures' own
// transfers then took (as a share of it): its median and its worst. Nothing without two
// pictures.
std::optional<std::pair<double, double>> estimateErrors(const std::vector<Transfer>& transfers);

// Whether a picture's thumbnail size, scaled by the bytes a thumbnail byte stood for so far,
// tells the rest of a stick's bytes better than the mean size so far: at each picture's end,
// how far each guess of the bytes still to come is off (median and worst, as a share). A
// Markdown table, a row a stick.
std::string sizePredictions(
    const std::vector<std::pair<std::string, const sim::PictureStore*>>& sticks);

}  // namespace zorv::bench
