/*
 * Estimates the time left from the mean size of the finished pictures and the rate since the first
 * transfer began. The start and end calls feed the totals that estimate() reads, and until one
 * picture has ended it returns both values empty.
 */
#include "importer/time_left.h"

#include <algorithm>

namespace zorv::importer {

namespace {

// The share a picture's bar shows at most before its end mark: past its expected size the
// picture may still be anything longer.
constexpr double kMostShareBeforeTheEnd = 0.99;

}  // namespace

void TimeLeft::transferStarted(double now) {
    if (!fFirstStart) fFirstStart = now;
}

void TimeLeft::transferEnded(uint64_t bytes, double now) {
    fDoneBytes += bytes;
    ++fCame;
    if (fFirstStart) fBusySeconds = now - *fFirstStart;
}

TimeLeftEstimate TimeLeft::at(uint64_t bytes, size_t picturesAfter, double now) const {
    return estimate(bytes, picturesAfter, now);
}

TimeLeftEstimate TimeLeft::between(size_t picturesAfter, double now) const {
    return estimate(std::nullopt, picturesAfter, now);
}

TimeLeftEstimate TimeLeft::estimate(std::optional<uint64_t> onTheWay, size_t picturesAfter,
                                    double now) const {
    TimeLeftEstimate estimate;
    if (fCame == 0 || !fFirstStart) return estimate;
    const double mean = static_cast<double>(fDoneBytes) / static_cast<double>(fCame);
    const double bytes = static_cast<double>(onTheWay.value_or(0));
    // A `now` before the last transfer's end cannot shorten the measured time.
    const double seconds = std::max(now - *fFirstStart, fBusySeconds);
    const double rate = (static_cast<double>(fDoneBytes) + bytes) / std::max(seconds, 1e-3);
    if (rate <= 0) return estimate;
    const double rest = onTheWay ? std::max(0.0, mean - bytes) : 0.0;
    // With 2 pictures of 100000 bytes done, 50000 bytes in after 25 s and 3 pictures after, the
    // rate is 10000 and 350000 bytes are left: 35 s, share 0.5.
    estimate.seconds = (rest + mean * static_cast<double>(picturesAfter)) / rate;
    if (onTheWay)
        estimate.pictureShare = mean > 0 ? std::min(kMostShareBeforeTheEnd, bytes / mean) : 0.0;
    return estimate;
}

}  // namespace zorv::importer
