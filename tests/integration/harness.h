// The real plugin, loaded as the host loads it, against the virtual reader on a real
// pseudo-terminal. Each test case gets its own reader, settings folder and download folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/BLooper.h"
#include "interface/BBitmap.h"
#include "storage/AppFileInfo.h"
#include "storage/BPath.h"
#include "sim/virtual_reader.h"

namespace integ {

using Bytes = std::vector<uint8_t>;

// The entry points, found by their plain names in the built plugin.
struct PluginApi {
    int (*get_ZORV_API_Revision)() = nullptr;
    int (*setMessageTarget)(BLooper*) = nullptr;
    int (*openCamera)() = nullptr;
    int (*closeCamera)() = nullptr;
    int (*getNumberofPics)(int&) = nullptr;
    int (*setCurrentPicture)(int) = nullptr;
    int (*getImageName)(char*&) = nullptr;
    int (*getThumbnail)(BBitmap*&) = nullptr;
    int (*downloadPicture)(BPath) = nullptr;

    // Loaded once per process, like the host does; never unloaded (the receive state of the
    // link lives as long as the library). Null and a reason in `error` when it cannot be.
    static const PluginApi* Get(std::string* error);
};

// The host's looper: keeps the diagnostic texts in the order posted.
class Collector : public BLooper {
public:
    Collector();
    ~Collector() override;
    void MessageReceived(BMessage* message) override;

    // Every text posted so far (all messages posted before the call are handled first).
    std::vector<std::string> Texts();
    // Messages that were not diagnostics or lacked the plugin's name.
    int Strays();

private:
    std::mutex fMutex;
    std::condition_variable fSynced;
    std::vector<std::string> fTexts;
    int fStrays = 0;
    uint64_t fSyncsSeen = 0;
    uint64_t fSyncsSent = 0;
};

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
    void StartReader(zorv::sim::Options options, int speedIndex = 4);
    void WriteSettings(const std::string& port, int speedIndex);

    // openCamera, checked to return `expected`.
    void Open(int expected = 0);
    void Close();

    std::string DownloadDir() const { return fRoot + "/pictures"; }
    std::string ImagePath(int number) const {
        return DownloadDir() + "/Image " + std::to_string(number);
    }
    // Downloads picture `index` (0-based) into DownloadDir(); the plugin's result.
    int Download(int index);
    // Entries of DownloadDir(), sorted.
    std::vector<std::string> DownloadedFiles() const;

    // A plugin that hangs (a download that never ends, say) would hold the suite up for good:
    // after this long the reader is stopped, which makes every read fail, and the test fails.
    static constexpr int kWatchdogSeconds = 90;

    const PluginApi* api = nullptr;
    Collector* collector = nullptr;
    std::unique_ptr<zorv::sim::VirtualReader> reader;
    std::string fRoot;
    bool fOpen = false;

private:
    void StopWatchdog();

    std::thread fWatchdog;
    std::mutex fWatchdogMutex;
    std::condition_variable fWatchdogWake;
    bool fFinished = false;
    std::atomic<bool> fExpired{false};
};

// Reading back what the plugin wrote.
bool ReadFile(const std::string& path, Bytes* bytes);
bool Exists(const std::string& path);

// Equal byte strings, or where and how they differ (no dump of megabytes).
::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual);
// The file at `path` holds exactly `expected`.
::testing::AssertionResult FileHolds(const std::string& path, const Bytes& expected);

std::string Hex(const Bytes& bytes);

// The frames of the reader's log in one direction, as "HEX @bps" lines, which read well in a
// failure message.
std::vector<std::string> Frames(const std::vector<zorv::sim::FrameLogEntry>& log,
                                zorv::sim::Direction direction);
std::string Frame(const Bytes& data, uint32_t bps);

// The bytes of ContactReader as the plugin stamps them with `code`.
Bytes ContactBytes(uint8_t code);

// `count` copies of `text`, and lists put end to end: for the expected diagnostics.
std::vector<std::string> Times(int count, const std::string& text);
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts);

// `wanted` appear in `texts` in this order, with any others between them.
::testing::AssertionResult InOrder(const std::vector<std::string>& texts,
                                   const std::vector<std::string>& wanted);

// Seconds since `start`.
double SecondsSince(std::chrono::steady_clock::time_point start);

// The bitmaps hold the same pixels.
::testing::AssertionResult SamePixels(const BBitmap& expected, const BBitmap& actual);

}  // namespace integ
