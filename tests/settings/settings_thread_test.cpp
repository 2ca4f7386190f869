// The configuration window's thread saves while the host's thread loads: neither may see a
// port of one save with the speed of another, and the file is always whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "settings/plugin_settings.h"
#include "support/config_home_test.h"

namespace zorv::test {
namespace {

using SettingsThreads = ConfigHomeTest;

// Save number n uses the port "portN" with the rate of index n % 5.
data_rate rateFor(int n) {
    return rate_for_speed_index(n % 5);
}

// -1 when the port name is not one of ours.
int numberOf(const char* port) {
    int n = -1;
    char extra = 0;
    return sscanf(port, "port%d%c", &n, &extra) == 1 ? n : -1;
}

TEST_F(SettingsThreads, LoadAndSaveNeverTear) {
    constexpr int kSaves = 200;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_guard());
        serialportsetting = "port0";
        speed = rateFor(0);
        SaveSettingsToFile();
    }
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};

    std::thread window([&] {
        for (int n = 1; n <= kSaves; ++n) {
            std::lock_guard<std::recursive_mutex> lock(settings_guard());
            serialportsetting = ("port" + std::to_string(n)).c_str();
            speed = rateFor(n);
            SaveSettingsToFile();
        }
        done = true;
    });
    std::thread host([&] {
        while (!done) {
            LoadSettingsFromFile();
            std::lock_guard<std::recursive_mutex> lock(settings_guard());
            int n = numberOf(serialportsetting.String());
            if (n < 0 || speed != rateFor(n)) ++torn;
        }
    });
    // A third reader of the file itself, without the guard: every file it sees is complete.
    std::thread reader([&] {
        const std::filesystem::path file = config / ZORV_SETTINGS_FILE;
        while (!done) {
            std::string text = Read(file);
            int n = -1;
            int index = -1;
            char port[32] = {};
            if (sscanf(text.c_str(), "2 line(s):\nserialport = %31s\nspeed = %d\n", port, &index) !=
                    2 ||
                (n = numberOf(port)) < 0 || index != n % 5 ||
                text != "2 line(s):\nserialport = " + std::string(port) +
                            "\nspeed = " + std::to_string(index) + "\n")
                ++torn;
        }
    });
    window.join();
    host.join();
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    LoadSettingsFromFile();
    EXPECT_STREQ(serialportsetting.String(), ("port" + std::to_string(kSaves)).c_str());
    EXPECT_EQ(speed, rateFor(kSaves));
    // Only the settings file is left: no temporary file survives a save.
    EXPECT_EQ(Listing(config), std::string(ZORV_SETTINGS_FILE) + "|");
}

}  // namespace
}  // namespace zorv::test
