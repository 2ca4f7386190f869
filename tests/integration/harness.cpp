/*
 * Gives each test its own plugin set-up and takes it down again: SetUp loads the plugin, points
 * its settings folder at a scratch folder and attaches a collector for its messages. startReader
 * then runs the virtual reader, writes settings that name its device and arms a watchdog thread,
 * so it comes before Open. Open, Close and Download drive the plugin's entry points, and TearDown
 * joins the watchdog before it destroys the reader that thread points to. The free functions turn
 * logged frames into text and compare bitmaps.
 */
#include "harness.h"

#include <cstdio>

namespace zorv::test {

const Speed kSpeeds[5] = {
    {0, 13, 9600, 0}, {1, 14, 19200, 1}, {2, 15, 38400, 2}, {3, 16, 57600, 3}, {4, 17, 115200, 4},
};

void PrintTo(const Speed& speed, std::ostream* out) {
    *out << speed.bps << " bps";
}

void PluginTest::SetUp() {
    std::string error;
    api = PluginLibrary::built(&error);
    ASSERT_NE(api, nullptr) << error;

    fScratch = std::make_unique<ScratchDir>("zorv-integ");
    fRoot = fScratch->path();
    fConfigHome.emplace("XDG_CONFIG_HOME", fScratch->makeFolder("config"));
    fHome.emplace("HOME", fRoot);
    fScratch->makeFolder("pictures");

    collector = std::make_unique<DiagnosticsCollector>();
    api->setMessageTarget(collector.get());
}

void PluginTest::stopWatchdog() {
    if (!fWatchdog.joinable()) return;
    {
        // Set under the mutex so the change cannot fall between the thread's check of fFinished
        // and its wait, where the wake-up would be missed.
        std::lock_guard<std::mutex> lock(fWatchdogMutex);
        fFinished = true;
    }
    fWatchdogWake.notify_all();
    fWatchdog.join();
    EXPECT_FALSE(fExpired) << "the reader was stopped after " << kWatchdogSeconds
                           << " s: the plugin did not finish";
}

void PluginTest::TearDown() {
    stopWatchdog();
    // gtest runs TearDown even after a fatal failure in SetUp, so api may still be null.
    if (api != nullptr) {
        // A session left open by a failed assertion is closed here, as a host would.
        api->closeCamera();
        // The plugin was given a raw pointer to the collector, so it is detached before the
        // collector is destroyed.
        api->setMessageTarget(nullptr);
    }
    collector.reset();
    if (reader) reader->stop();
    reader.reset();
    fHome.reset();
    fConfigHome.reset();
    fScratch.reset();
}

// Call at most once per test: assigning to fWatchdog while it is still joinable would terminate
// the process.
void PluginTest::startReader(zorv::sim::Options options, int speedIndex) {
    reader = std::make_unique<zorv::sim::VirtualReader>(std::move(options));
    std::string error;
    ASSERT_TRUE(reader->start(&error)) << error;
    writeSettings(reader->devicePath(), speedIndex);
    zorv::sim::VirtualReader* watched = reader.get();
    fWatchdog = std::thread([this, watched] {
        std::unique_lock<std::mutex> lock(fWatchdogMutex);
        // Yields the predicate's value: true once stopWatchdog has set fFinished, false if the
        // time ran out first.
        if (fWatchdogWake.wait_for(lock, std::chrono::seconds(kWatchdogSeconds),
                                   [this] { return fFinished; })) {
            return;
        }
        fExpired = true;
        watched->stop();
    });
}

void PluginTest::writeSettings(const std::string& port, int speedIndex) {
    ASSERT_TRUE(writePluginSettings(fRoot + "/config", port, speedIndex));
}

void PluginTest::Open(int expected) {
    fOpen = true;
    ASSERT_EQ(api->openCamera(), expected);
}

void PluginTest::Close() {
    fOpen = false;
    EXPECT_EQ(api->closeCamera(), 0);
}

int PluginTest::Download(int index) {
    EXPECT_EQ(api->setCurrentPicture(index), 0);
    return api->downloadPicture(BPath(downloadDir().c_str()));
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The buffer fits a space, two digits and the NUL; {0x22, 0x01} gives "22 01".
        std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", bytes[i]);
        text += buffer;
    }
    return text;
}

std::string Frame(const Bytes& data, uint32_t bps) {
    return hex(data) + " @" + std::to_string(bps);
}

std::vector<std::string> frames(const std::vector<zorv::sim::FrameLogEntry>& log,
                                zorv::sim::Direction direction) {
    std::vector<std::string> frames;
    for (const auto& entry : log) {
        if (entry.direction == direction) frames.push_back(Frame(entry.data, entry.lineBps));
    }
    return frames;
}

// Twelve bytes, of which only the first varies: the session tests expect 0x00 on a first sending
// and 0x81 on a resend.
Bytes contactBytes(uint8_t code) {
    return {code, 0x01, 0x01, 'S', 'O', 'N', 'Y', ' ', ' ', ' ', ' ', ' '};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

::testing::AssertionResult samePixels(const BBitmap& expected, const BBitmap& actual) {
    // Equal layouts let one length and one index serve both buffers; with 640 bytes per row, a
    // difference at byte 1300 is reported in row 2.
    if (expected.Bounds() != actual.Bounds() || expected.BytesPerRow() != actual.BytesPerRow() ||
        expected.ColorSpace() != actual.ColorSpace()) {
        return ::testing::AssertionFailure() << "the bitmaps differ in size or layout";
    }
    const auto* a = static_cast<const uint8_t*>(expected.Bits());
    const auto* b = static_cast<const uint8_t*>(actual.Bits());
    const int32 length = expected.BitsLength();
    for (int32 i = 0; i < length; ++i) {
        if (a[i] != b[i]) {
            return ::testing::AssertionFailure() << "pixel bytes differ from byte " << i << " (row "
                                                 << i / expected.BytesPerRow() << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zorv::test
