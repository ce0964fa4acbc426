/*
 * Feeds HasDefaultRoute route tables in the format of Linux's /proc/net/route and checks whether
 * it finds a usable default route. Each row of the case table is appended to the same title line.
 */
#include "slides/connectivity.h"

#include <gtest/gtest.h>

namespace slides {
namespace {

constexpr const char* kTitles =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// The expected results pin down three conditions on one and the same row: destination 0, mask 0
// and the up bit (value 1) in the flags. Flags 0003 therefore pass and 0002 fail.
TEST(SlideConnectivityTest, HasDefaultRoute) {
    struct Case {
        const char* name;
        std::string rows;
        bool expected;
    } cases[] = {
        {"default route", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
        {"default among others",
         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         true},
        {"only a local network", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         false},
        {"default route not up", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
         false},
        {"destination 0 with a mask",
         "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n", false},
        {"empty table", "", false},
        {"garbage", "not a route line at all\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HasDefaultRoute(kTitles + c.rows), c.expected);
    }
    // Text without even the title line must give false too.
    EXPECT_FALSE(HasDefaultRoute(""));
}

}  // namespace
}  // namespace slides
