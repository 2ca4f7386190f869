#include "harness.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_interface/entry_points.h"
#include "host_interface/host_contract.h"

namespace integ {
namespace fs = std::filesystem;

const Speed kSpeeds[5] = {
    {0, 13, 9600, 0}, {1, 14, 19200, 1}, {2, 15, 38400, 2}, {3, 16, 57600, 3}, {4, 17, 115200, 4},
};

void PrintTo(const Speed& speed, std::ostream* out) {
    *out << speed.bps << " bps";
}

namespace {

constexpr uint32 kSyncWhat = 0x696E7379;  // 'insy'

template <typename F>
bool Find(void* library, const char* name, F* function, std::string* error) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        *error += std::string(" ") + name;
        return false;
    }
    *function = reinterpret_cast<F>(symbol);
    return true;
}

}  // namespace

const PluginApi* PluginApi::Get(std::string* error) {
    static std::string loadError;
    static const PluginApi* api = []() -> const PluginApi* {
        const char* path = ZORV_BUILD_DIR "/lib/libzorv_msac-sr1.so";
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            loadError = std::string("cannot load ") + path + ": " + dlerror();
            return nullptr;
        }
        static PluginApi found;
        std::string missing;
        bool ok = Find(library, "get_ZORV_API_Revision", &found.get_ZORV_API_Revision, &missing);
        ok &= Find(library, "setMessageTarget", &found.setMessageTarget, &missing);
        ok &= Find(library, "openCamera", &found.openCamera, &missing);
        ok &= Find(library, "closeCamera", &found.closeCamera, &missing);
        ok &= Find(library, "getNumberofPics", &found.getNumberofPics, &missing);
        ok &= Find(library, "setCurrentPicture", &found.setCurrentPicture, &missing);
        ok &= Find(library, "getImageName", &found.getImageName, &missing);
        ok &= Find(library, "getThumbnail", &found.getThumbnail, &missing);
        ok &= Find(library, "downloadPicture", &found.downloadPicture, &missing);
        if (!ok) {
            loadError = std::string(path) + " lacks:" + missing;
            return nullptr;
        }
        return &found;
    }();
    if (api == nullptr && error != nullptr) *error = loadError;
    return api;
}

Collector::Collector() : BLooper("integration host") {}

Collector::~Collector() {
    StopLooper();
}

void Collector::MessageReceived(BMessage* message) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (message->what == kSyncWhat) {
        ++fSyncsSeen;
        fSynced.notify_all();
        return;
    }
    const char* text = nullptr;
    const char* plugin = nullptr;
    if (message->what != ZORV_DEBUG_MESSAGE ||
        message->FindString(ZORV_DEBUG_FIELD, &text) != B_OK ||
        message->FindString(ZORV_PLUGNAME_FIELD, &plugin) != B_OK ||
        std::string(plugin) != ZORV_PLUGIN_NAME) {
        ++fStrays;
    }
    if (text != nullptr) fTexts.emplace_back(text);
}

std::vector<std::string> Collector::Texts() {
    uint64_t mine;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        mine = ++fSyncsSent;
    }
    PostMessage(kSyncWhat);
    std::unique_lock<std::mutex> lock(fMutex);
    fSynced.wait_for(lock, std::chrono::seconds(10), [&] { return fSyncsSeen >= mine; });
    return fTexts;
}

int Collector::Strays() {
    Texts();
    std::lock_guard<std::mutex> lock(fMutex);
    return fStrays;
}

void PluginTest::SetUp() {
    std::string error;
    api = PluginApi::Get(&error);
    ASSERT_NE(api, nullptr) << error;

    char pattern[] = "/tmp/zorv-integ-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    fRoot = made;
    fs::create_directories(fRoot + "/config");
    fs::create_directories(DownloadDir());
    // The plugin's settings folder; never the user's own.
    setenv("XDG_CONFIG_HOME", (fRoot + "/config").c_str(), 1);
    setenv("HOME", fRoot.c_str(), 1);

    collector = new Collector;
    collector->Run();
    api->setMessageTarget(collector);
}

void PluginTest::StopWatchdog() {
    if (!fWatchdog.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(fWatchdogMutex);
        fFinished = true;
    }
    fWatchdogWake.notify_all();
    fWatchdog.join();
    EXPECT_FALSE(fExpired) << "the reader was stopped after " << kWatchdogSeconds
                           << " s: the plugin did not finish";
}

void PluginTest::TearDown() {
    StopWatchdog();
    if (api != nullptr) {
        // A session left open by a failed assertion is closed here, as a host would.
        api->closeCamera();
        api->setMessageTarget(nullptr);
    }
    delete collector;
    collector = nullptr;
    if (reader) reader->stop();
    reader.reset();
    if (!fRoot.empty()) {
        std::error_code ignored;
        fs::remove_all(fRoot, ignored);
    }
}

void PluginTest::StartReader(zorv::sim::Options options, int speedIndex) {
    reader = std::make_unique<zorv::sim::VirtualReader>(std::move(options));
    std::string error;
    ASSERT_TRUE(reader->start(&error)) << error;
    WriteSettings(reader->devicePath(), speedIndex);
    zorv::sim::VirtualReader* watched = reader.get();
    fWatchdog = std::thread([this, watched] {
        std::unique_lock<std::mutex> lock(fWatchdogMutex);
        if (fWatchdogWake.wait_for(lock, std::chrono::seconds(kWatchdogSeconds),
                                   [this] { return fFinished; })) {
            return;
        }
        fExpired = true;
        watched->stop();
    });
}

void PluginTest::WriteSettings(const std::string& port, int speedIndex) {
    std::ofstream out(fRoot + "/config/" ZORV_SETTINGS_FILE, std::ios::binary | std::ios::trunc);
    out << "2 line(s):\nserialport = " << port << "\nspeed = " << speedIndex << "\n";
    ASSERT_TRUE(out.good());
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
    return api->downloadPicture(BPath(DownloadDir().c_str()));
}

std::vector<std::string> PluginTest::DownloadedFiles() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(DownloadDir())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ReadFile(const std::string& path, Bytes* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    const size_t common = std::min(expected.size(), actual.size());
    size_t at = 0;
    while (at < common && expected[at] == actual[at]) ++at;
    auto failure = ::testing::AssertionFailure();
    failure << "expected " << expected.size() << " bytes, got " << actual.size();
    if (at < common) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "; first difference at byte %zu: %02X, not %02X", at,
                      actual[at], expected[at]);
        failure << detail;
    } else {
        failure << "; the shorter is a prefix of the longer";
    }
    return failure;
}

::testing::AssertionResult FileHolds(const std::string& path, const Bytes& expected) {
    Bytes actual;
    if (!ReadFile(path, &actual)) return ::testing::AssertionFailure() << "no file " << path;
    auto result = SameBytes(expected, actual);
    if (!result) return ::testing::AssertionFailure() << path << ": " << result.message();
    return result;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", bytes[i]);
        text += buffer;
    }
    return text;
}

std::string Frame(const Bytes& data, uint32_t bps) {
    return Hex(data) + " @" + std::to_string(bps);
}

std::vector<std::string> Frames(const std::vector<zorv::sim::FrameLogEntry>& log,
                                zorv::sim::Direction direction) {
    std::vector<std::string> frames;
    for (const auto& entry : log) {
        if (entry.direction == direction) frames.push_back(Frame(entry.data, entry.lineBps));
    }
    return frames;
}

Bytes ContactBytes(uint8_t code) {
    return {code, 0x01, 0x01, 'S', 'O', 'N', 'Y', ' ', ' ', ' ', ' ', ' '};
}

std::vector<std::string> Times(int count, const std::string& text) {
    return std::vector<std::string>(static_cast<size_t>(count), text);
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

::testing::AssertionResult InOrder(const std::vector<std::string>& texts,
                                   const std::vector<std::string>& wanted) {
    auto at = texts.begin();
    for (const std::string& text : wanted) {
        at = std::find(at, texts.end(), text);
        if (at == texts.end()) {
            std::string all;
            for (const std::string& t : texts) all += "\n  " + t;
            return ::testing::AssertionFailure()
                   << "\"" << text << "\" missing or out of order in:" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

::testing::AssertionResult SamePixels(const BBitmap& expected, const BBitmap& actual) {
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

}  // namespace integ
