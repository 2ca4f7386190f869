// The plugin driven as a host drives it, for the reliability runs: loaded by its file path,
// its diagnostics collected by a looper of ours, its settings in a folder of ours, and each
// download staged and moved to its final name only when the plugin reported success.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "app/BLooper.h"
#include "host_interface/entry_points.h"

namespace zorv::rel {

// The entry points the runs use, typed from their declarations.
struct PluginApi {
    decltype(&::setMessageTarget) setMessageTarget = nullptr;
    decltype(&::openCamera) openCamera = nullptr;
    decltype(&::closeCamera) closeCamera = nullptr;
    decltype(&::getNumberofPics) getNumberofPics = nullptr;
    decltype(&::setCurrentPicture) setCurrentPicture = nullptr;
    decltype(&::getImageName) getImageName = nullptr;
    decltype(&::getThumbnail) getThumbnail = nullptr;
    decltype(&::downloadPicture) downloadPicture = nullptr;

    // Loads the library once per process and never unloads it (its receive state lives as
    // long as the library, across sessions). Null and a reason in `error` when it cannot.
    static const PluginApi* load(const std::string& path, std::string* error);
};

// The host's looper: keeps the diagnostic texts in the order posted.
class TextCollector : public BLooper {
public:
    TextCollector();
    ~TextCollector() override;
    void MessageReceived(BMessage* message) override;
    // Every text posted so far; messages posted before the call are handled first.
    std::vector<std::string> texts();

private:
    std::mutex fLock;
    std::condition_variable fSynced;
    std::vector<std::string> fTexts;
    uint64_t fSyncsSent = 0;
    uint64_t fSyncsSeen = 0;
};

// Writes the plugin's settings file into `configDir` (the folder XDG_CONFIG_HOME names).
bool writeSettings(const std::string& configDir, const std::string& port, int speedIndex,
                   std::string* error);

// How many descriptors of this process are open on `device` (compared as /proc shows them).
int descriptorsOpenOn(const std::string& device);

// A fresh folder under /tmp; "" when none can be made.
std::string makeTempFolder(const std::string& prefix);
void removeTree(const std::string& path);
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes);
// Regular names in a folder (no "." or ".."), sorted.
std::vector<std::string> folderEntries(const std::string& path);

// Picture `number` (from 1) downloaded as the host does it: into a staging folder inside
// `outDir`, then moved to outDir/"Image N" only on success.
struct StagedDownload {
    int result = -1;        // the plugin's result
    bool moved = false;     // the file went to its final name
    int leftInStaging = 0;  // files the plugin left behind in the staging folder
    double seconds = 0;     // the plugin's call alone
};
StagedDownload downloadStaged(const PluginApi& api, int number, const std::string& outDir);

double secondsSince(std::chrono::steady_clock::time_point start);

}  // namespace zorv::rel
