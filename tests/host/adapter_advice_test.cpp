// What zorv says of a USB serial adapter's latency timer: nothing where there is no timer or
// it is at 1 ms already, else its cost at the session's speed and the way to lower it.
#include <gtest/gtest.h>

#include <string>

#include "importer/session/adapter_advice.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

TEST(LatencyAdviceTest, SaysNothingWithoutATimerOrAtOneMillisecond) {
    for (int latency : {-1, 0, 1}) {
        EXPECT_FALSE(latencyAdvice(latency, 115200, "ttyUSB0").has_value()) << latency;
    }
}

TEST(LatencyAdviceTest, TellsTheTimerItsCostAndHowToLowerIt) {
    const std::optional<std::string> advice = latencyAdvice(16, 115200, "ttyUSB3");
    ASSERT_TRUE(advice.has_value());
    EXPECT_NE(advice->find("latency timer is 16 ms"), std::string::npos) << *advice;
    EXPECT_NE(advice->find("at 115200 bps that costs about 3 %"), std::string::npos) << *advice;
    EXPECT_NE(advice->find("/sys/bus/usb-serial/devices/ttyUSB3/latency_timer"), std::string::npos)
        << *advice;
    EXPECT_NE(advice->find("60-zorv-serial-adapters.rules"), std::string::npos) << *advice;
    // A tiny share is not given as "0 %".
    const std::optional<std::string> slow = latencyAdvice(4, 9600, "");
    ASSERT_TRUE(slow.has_value());
    EXPECT_NE(slow->find("costs less than 0.1 %"), std::string::npos) << *slow;
    EXPECT_NE(slow->find("devices/ttyUSB0/latency_timer"), std::string::npos) << *slow;
}

TEST(LatencyAdviceTest, CostGrowsWithTheTimerAndTheSpeed) {
    EXPECT_LT(latencyCost(1, 115200), latencyCost(4, 115200));
    EXPECT_LT(latencyCost(4, 115200), latencyCost(16, 115200));
    EXPECT_LT(latencyCost(16, 9600), latencyCost(16, 115200));
    EXPECT_EQ(latencyCost(-1, 115200), 0.0);
}

TEST(LatencyAdviceTest, APortWithoutAnAdapterHasNoTimer) {
    EXPECT_EQ(latencyTimerOfPort("/dev/null"), -1);
    EXPECT_EQ(latencyTimerOfPort("/no/such/device"), -1);
    EXPECT_FALSE(adapterNote("/dev/null", 115200).has_value());
}

TEST(LatencyAdviceTest, PortDescriptionGainsTheTimer) {
    EXPECT_EQ(withLatencyTimer("FTDI FT232R", 16), "FTDI FT232R, latency timer 16 ms");
    EXPECT_EQ(withLatencyTimer("", 1), "latency timer 1 ms");
    EXPECT_EQ(withLatencyTimer("16550A UART", -1), "16550A UART");
}

}  // namespace
}  // namespace zorv::test
