// The estimate of the time left: the pictures to come at the mean size of those that came, at
// the rate measured so far; a picture's share never reaches its end before its end mark.
#include <gtest/gtest.h>

#include "importer/time_left.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

TEST(TimeLeftTest, ThePicturesToComeAtTheMeanSizeAndTheRateSoFar) {
    TimeLeft timeLeft;
    timeLeft.transferStarted(0);
    EXPECT_FALSE(timeLeft.at(50000, 3, 5).seconds) << "nothing came yet";
    timeLeft.transferEnded(100000, 10);  // 10 000 B/s
    timeLeft.transferStarted(10);
    timeLeft.transferEnded(300000, 40);  // a mean of 200 000 B
    timeLeft.transferStarted(40);
    const struct {
        uint64_t bytes;  // of the picture on the way
        size_t after;
        double now;
        double seconds;
        double share;
    } cases[] = {
        {0, 2, 40, (200000 + 2 * 200000) / 10000.0, 0},
        {50000, 2, 45, (150000 + 2 * 200000) / 10000.0, 0.25},
        {150000, 0, 55, 50000 / 10000.0, 0.75},
        {400000, 1, 80, 200000 / 10000.0, 0.99},         // past the mean: still not at its end
        {100000, 0, 60, 100000 / (500000 / 60.0), 0.5},  // a slower line now
    };
    for (const auto& c : cases) {
        const TimeLeftEstimate estimate = timeLeft.at(c.bytes, c.after, c.now);
        ASSERT_TRUE(estimate.seconds) << c.bytes;
        EXPECT_NEAR(*estimate.seconds, c.seconds, 1e-6) << c.bytes;
        ASSERT_TRUE(estimate.pictureShare);
        EXPECT_NEAR(*estimate.pictureShare, c.share, 1e-9) << c.bytes;
        EXPECT_LT(*estimate.pictureShare, 1.0);
    }
    // Between pictures, none on the way: only those to come.
    EXPECT_NEAR(*timeLeft.between(2, 40).seconds, 2 * 200000 / 10000.0, 1e-6);
    EXPECT_NEAR(*timeLeft.between(0, 40).seconds, 0, 1e-9);
}

}  // namespace
}  // namespace zorv::test
