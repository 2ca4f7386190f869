// The real plugin, loaded as the host loads it, against the virtual reader on a real
// pseudo-terminal. Each test case gets its own reader, settings folder and download folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "interface/BBitmap.h"
#include "sim/virtual_reader.h"
#include "storage/BPath.h"
#include "support/diagnostics_collector.h"
#include "support/expect.h"
#include "support/files.h"
#include "support/plugin_library.h"
#include "support/scratch_dir.h"

namespace zorv::test {

// One rate of the line: the settings file's index and what the plugin and reader use for it.
struct Speed {
    int index;       // in the settings file
    int dataRate;    // the platform's data_rate number, as the diagnostics print it
    uint32_t bps;    // the line speed
    uint8_t rateId;  // told to the reader
};
extern const Speed kSpeeds[5];
void PrintTo(const Speed& speed, std::ostream* out);
constexpr uint32_t k9600 = 9600;

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a reader with `options` and writes settings that point the plugin at it.
    void startReader(zorv::sim::Options options, int speedIndex = 4);
    void writeSettings(const std::string& port, int speedIndex);

    // openCamera, checked to return `expected`.
    void Open(int expected = 0);
    void Close();

    std::string downloadDir() const { return fRoot + "/pictures"; }
    std::string imagePath(int number) const {
        return downloadDir() + "/Image " + std::to_string(number);
    }
    // Downloads picture `index` (0-based) into downloadDir(); the plugin's result.
    int Download(int index);
    // Entries of downloadDir(), sorted.
    std::vector<std::string> downloadedFiles() const { return Entries(downloadDir()); }

    // A plugin that hangs (a download that never ends, say) would hold the suite up for good:
    // after this long the reader is stopped, which makes every read fail, and the test fails.
    static constexpr int kWatchdogSeconds = 90;

    const EntryPoints* api = nullptr;
    std::unique_ptr<DiagnosticsCollector> collector;
    std::unique_ptr<zorv::sim::VirtualReader> reader;
    std::string fRoot;
    bool fOpen = false;

private:
    void stopWatchdog();

    std::unique_ptr<ScratchDir> fScratch;
    // The plugin's settings folder; never the user's own.
    std::optional<ScopedEnv> fConfigHome;
    std::optional<ScopedEnv> fHome;
    std::thread fWatchdog;
    std::mutex fWatchdogMutex;
    std::condition_variable fWatchdogWake;
    bool fFinished = false;
    std::atomic<bool> fExpired{false};
};

std::string hex(const Bytes& bytes);

// The frames of the reader's log in one direction, as "HEX @bps" lines, which read well in a
// failure message.
std::vector<std::string> frames(const std::vector<zorv::sim::FrameLogEntry>& log,
                                zorv::sim::Direction direction);
std::string Frame(const Bytes& data, uint32_t bps);

// The bytes of ContactReader as the plugin stamps them with `code`.
Bytes contactBytes(uint8_t code);

// Seconds since `start`.
double secondsSince(std::chrono::steady_clock::time_point start);

// The bitmaps hold the same pixels.
::testing::AssertionResult samePixels(const BBitmap& expected, const BBitmap& actual);

}  // namespace zorv::test
