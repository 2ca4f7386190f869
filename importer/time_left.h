// An estimate of the time an import has left. The reader does not tell a picture's size
// before it comes, so the pictures still to come are taken at the mean size of those that
// came, at the rate measured so far (the whole run's, with what lies between transfers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zorv::importer {

struct TimeLeftEstimate {
    std::optional<double> seconds;       // the whole run's; none before a picture came whole
    std::optional<double> pictureShare;  // how far the picture on the way is, 0 to below 1
};

class TimeLeft {
public:
    // Seconds on one clock. A picture that came is one whose transfer ended with its end
    // mark: its bytes are its size.
    void transferStarted(double now);
    void transferEnded(uint64_t bytes, double now);

    // With `picturesAfter` pictures still to come after the one on the way, which has
    // `bytes` in at `now`.
    TimeLeftEstimate at(uint64_t bytes, size_t picturesAfter, double now) const;
    // Between two pictures: `picturesAfter` still to come after the one that came last.
    TimeLeftEstimate between(size_t picturesAfter, double now) const;

private:
    TimeLeftEstimate estimate(std::optional<uint64_t> onTheWay, size_t picturesAfter,
                              double now) const;

    uint64_t fDoneBytes = 0;  // of the pictures that came
    size_t fCame = 0;
    double fBusySeconds = 0;  // from the first transfer's start to the last one's end
    std::optional<double> fFirstStart;
};

}  // namespace zorv::importer
