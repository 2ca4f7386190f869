/*
 * Loads the plugin library, gathers the texts it posts, writes its settings and downloads one
 * picture at a time by way of a staging folder. PluginApi::load comes first, because
 * downloadStaged calls through the pointers it fills. TextCollector is shared between the looper,
 * which appends texts in MessageReceived, and the callers of texts(); fLock guards the list and
 * both sync counters. The other functions are stateless helpers for temporary folders, file
 * contents and open descriptors.
 */
#include "plugin_driver.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host_interface/host_contract.h"

namespace zorv::rel {
namespace {

constexpr uint32 kSyncWhat = 0x72656C73;  // 'rels': every message posted before is handled

// An absent symbol leaves the slot as it was and adds its name after a space, so one pass gathers
// them all: two absent names read "lacks: openCamera getThumbnail".
template <typename F>
void resolve(void* library, const char* name, F* slot, std::string* missing) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        *missing += std::string(" ") + name;
        return;
    }
    *slot = reinterpret_cast<F>(symbol);
}

}  // namespace

const PluginApi* PluginApi::load(const std::string& path, std::string* error) {
    static std::mutex lock;
    static PluginApi api;
    static bool loaded = false;
    std::lock_guard<std::mutex> guard(lock);
    if (loaded) return &api;
    // RTLD_NOW makes an unresolved dependency fail here with a reason, not in the middle of a run.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (error != nullptr) *error = "cannot load " + path + ": " + dlerror();
        return nullptr;
    }
    std::string missing;
    resolve(library, "setMessageTarget", &api.setMessageTarget, &missing);
    resolve(library, "openCamera", &api.openCamera, &missing);
    resolve(library, "closeCamera", &api.closeCamera, &missing);
    resolve(library, "getNumberofPics", &api.getNumberofPics, &missing);
    resolve(library, "setCurrentPicture", &api.setCurrentPicture, &missing);
    resolve(library, "getImageName", &api.getImageName, &missing);
    resolve(library, "getThumbnail", &api.getThumbnail, &missing);
    resolve(library, "downloadPicture", &api.downloadPicture, &missing);
    if (!missing.empty()) {
        if (error != nullptr) *error = path + " lacks:" + missing;
        return nullptr;
    }
    // Set only once every pointer is filled, so a failed load is tried again by the next call.
    // After a success the path argument no longer matters.
    loaded = true;
    return &api;
}

TextCollector::TextCollector() : BLooper("reliability host") {}

TextCollector::~TextCollector() {
    // The looper has to stop before the fields are destroyed, as MessageReceived uses the lock and
    // the list.
    StopLooper();
}

void TextCollector::MessageReceived(BMessage* message) {
    std::lock_guard<std::mutex> guard(fLock);
    if (message->what == kSyncWhat) {
        ++fSyncsSeen;
        fSynced.notify_all();
        return;
    }
    const char* text = nullptr;
    if (message->what == ZORV_DEBUG_MESSAGE &&
        message->FindString(ZORV_DEBUG_FIELD, &text) == B_OK && text != nullptr) {
        fTexts.emplace_back(text);
    }
}

std::vector<std::string> TextCollector::texts() {
    uint64_t mine;
    {
        // A ticket for this call: the third caller gets 3 and waits until three syncs are seen.
        // The lock is dropped before posting because MessageReceived takes it too.
        std::lock_guard<std::mutex> guard(fLock);
        mine = ++fSyncsSent;
    }
    if (PostMessage(kSyncWhat) == B_OK) {
        std::unique_lock<std::mutex> wait(fLock);
        // The wait is bounded, so a stuck looper delays the caller by ten seconds at most; the
        // texts gathered by then are returned.
        fSynced.wait_for(wait, std::chrono::seconds(10), [&] { return fSyncsSeen >= mine; });
    }
    std::lock_guard<std::mutex> guard(fLock);
    return fTexts;
}

bool writeSettings(const std::string& configDir, const std::string& port, int speedIndex,
                   std::string* error) {
    const std::string path = configDir + "/" ZORV_SETTINGS_FILE;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "2 line(s):\nserialport = " << port << "\nspeed = " << speedIndex << "\n";
    // Closing flushes the buffer, so the single test below covers a failed open, write or flush.
    out.close();
    if (!out) {
        if (error != nullptr) *error = "cannot write " + path;
        return false;
    }
    return true;
}

int descriptorsOpenOn(const std::string& device) {
    char resolved[PATH_MAX];
    // The links in /proc show resolved paths, so a symlinked device must be resolved before
    // comparing. If that fails the name is used as given.
    const std::string wanted = realpath(device.c_str(), resolved) != nullptr ? resolved : device;
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX];
        // readlink adds no terminating zero, hence the string built from the length n.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        if (std::string(target, static_cast<size_t>(n)) == wanted) ++count;
    }
    closedir(dir);
    return count;
}

std::string makeTempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

StagedDownload downloadStaged(const PluginApi& api, int number, const std::string& outDir) {
    StagedDownload outcome;
    // Staging lies inside outDir so that rename normally stays within one file system and needs no
    // copy.
    const std::string staging = outDir + "/.staging";
    mkdir(staging.c_str(), 0700);
    const std::string leaf = zorv::contract::pictureLeaf(number);
    // The plugin counts from 0: picture 2 is selected as 1.
    api.setCurrentPicture(number - 1);
    const auto start = std::chrono::steady_clock::now();
    outcome.result = api.downloadPicture(BPath(staging.c_str()));
    outcome.seconds = secondsSince(start);
    if (outcome.result == 0)
        outcome.moved =
            std::rename((staging + "/" + leaf).c_str(), (outDir + "/" + leaf).c_str()) == 0;
    // Counted after the move and before the removal, so a file that was moved is not among the
    // left-overs.
    outcome.leftInStaging = static_cast<int>(folderEntries(staging).size());
    removeTree(staging);
    return outcome;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zorv::rel
