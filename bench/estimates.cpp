#include "bench/estimates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bench/bench_text.h"
#include "bench/line_floor.h"

namespace zorv::bench {

// The transfers `get --json` told on stdout.
std::vector<Transfer> transfersOf(const std::string& out) {
    std::vector<Transfer> transfers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object() || !object.contains("transfer")) continue;
        const nlohmann::json& t = object["transfer"];
        Transfer transfer;
        transfer.seconds = t.value("seconds", 0.0);
        if (t.contains("seconds_left_estimate"))
            transfer.estimate = t["seconds_left_estimate"].get<double>();
        transfers.push_back(transfer);
    }
    return transfers;
}

// How far each estimate told at a picture's end was from the time the later pictures' own
// transfers then took (as a share of it): its median and its worst. Nothing without two
// pictures.
std::optional<std::pair<double, double>> estimateErrors(const std::vector<Transfer>& transfers) {
    std::vector<double> errors;
    for (size_t k = 0; k + 1 < transfers.size(); ++k) {
        double truth = 0;
        for (size_t j = k + 1; j < transfers.size(); ++j) truth += transfers[j].seconds;
        if (transfers[k].estimate && truth > 0)
            errors.push_back(std::abs(*transfers[k].estimate - truth) / truth);
    }
    if (errors.empty()) return std::nullopt;
    return std::make_pair(percentile(errors, 0.5), *std::max_element(errors.begin(), errors.end()));
}

// Whether a picture's thumbnail size, scaled by the bytes a thumbnail byte stood for so far,
// tells the rest of a stick's bytes better than the mean size so far: at each picture's end,
// how far each guess of the bytes still to come is off (median and worst, as a share).
std::string sizePredictions(
    const std::vector<std::pair<std::string, const sim::PictureStore*>>& sticks) {
    std::ostringstream out;
    out << "| stick | mean size so far: off median / worst % | thumbnail size x bytes a thumbnail "
           "byte stood for so far: off median / worst % |\n|---|---|---|\n";
    for (const auto& [name, store] : sticks) {
        const std::vector<sim::Picture>& pictures = store->pictures;
        std::vector<double> byMean, byThumbnail;
        double bytesSoFar = 0, thumbsSoFar = 0;
        for (size_t k = 0; k + 1 < pictures.size(); ++k) {
            bytesSoFar += static_cast<double>(pictures[k].data.size());
            thumbsSoFar += static_cast<double>(pictures[k].thumbnail.size());
            double rest = 0, restThumbs = 0;
            for (size_t j = k + 1; j < pictures.size(); ++j) {
                rest += static_cast<double>(pictures[j].data.size());
                restThumbs += static_cast<double>(pictures[j].thumbnail.size());
            }
            const double later = static_cast<double>(pictures.size() - k - 1);
            byMean.push_back(std::abs(later * bytesSoFar / static_cast<double>(k + 1) - rest) /
                             rest);
            byThumbnail.push_back(std::abs(restThumbs * bytesSoFar / thumbsSoFar - rest) / rest);
        }
        if (byMean.empty()) continue;
        auto told = [](const std::vector<double>& off) {
            return fixed(100 * percentile(off, 0.5), 1) + " / " +
                   fixed(100 * *std::max_element(off.begin(), off.end()), 1);
        };
        out << "| " << name << " | " << told(byMean) << " | " << told(byThumbnail) << " |\n";
    }
    return out.str();
}

}  // namespace zorv::bench
