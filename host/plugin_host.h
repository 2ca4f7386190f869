// The plugin as the host application meets it: a shared library loaded by file path, its
// seventeen entry points looked up by their plain names, a looper of ours as the target of
// its diagnostics, and one reader session at a time.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/BLooper.h"
#include "console.h"
#include "host_interface/entry_points.h"
#include "settings_file.h"

namespace zorv::host {

// The entry points, typed from their declarations (the plugin itself is never linked).
struct EntryPoints {
    decltype(&::get_ZORV_API_Revision) get_ZORV_API_Revision = nullptr;
    decltype(&::getPluginVersion) getPluginVersion = nullptr;
    decltype(&::getSupportedCameras) getSupportedCameras = nullptr;
    decltype(&::getLevel3FunctionNames) getLevel3FunctionNames = nullptr;
    decltype(&::setMessageTarget) setMessageTarget = nullptr;
    decltype(&::openCamera) openCamera = nullptr;
    decltype(&::closeCamera) closeCamera = nullptr;
    decltype(&::configurePlugin) configurePlugin = nullptr;
    decltype(&::getNumberofPics) getNumberofPics = nullptr;
    decltype(&::setCurrentPicture) setCurrentPicture = nullptr;
    decltype(&::getImageName) getImageName = nullptr;
    decltype(&::getThumbnail) getThumbnail = nullptr;
    decltype(&::downloadPicture) downloadPicture = nullptr;
    decltype(&::getImageSize) getImageSize = nullptr;
    decltype(&::getImageDate) getImageDate = nullptr;
    decltype(&::deletePicture) deletePicture = nullptr;
    decltype(&::takePicture) takePicture = nullptr;
};

// The plugin beside the executable: <exe dir>/../lib/zorv/ once installed, <exe dir>/../lib/
// in the build tree.
std::string defaultPluginPath();

class PluginLibrary {
public:
    // Loads the library and resolves every entry point; throws CommandError naming what is
    // missing.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const EntryPoints& api() const { return fApi; }
    const std::string& path() const { return fPath; }
    // The library stays loaded when this object goes (for a session that is left open).
    void keepLoaded() { fKeepLoaded = true; }

private:
    std::string fPath;
    void* fHandle = nullptr;
    bool fKeepLoaded = false;
    EntryPoints fApi;
};

// Receives the plugin's diagnostic texts on its own thread, keeps them in order, and with
// `verbose` prints each on stderr as it comes.
class DiagnosticLooper : public BLooper {
public:
    DiagnosticLooper(Console& console, bool verbose);
    ~DiagnosticLooper() override;

    void MessageReceived(BMessage* message) override;

    // Returns once every message posted before the call has been handled.
    void sync();
    // The number of texts received so far, to be given to since().
    size_t mark() const;
    // The texts received after `mark`; call sync() first for those of a finished call.
    std::vector<std::string> since(size_t mark) const;
    // Called on the looper thread with each text, after it is stored and printed.
    void setObserver(std::function<void(const std::string&)> observer);

private:
    Console& fConsole;
    bool fVerbose;
    mutable std::mutex fLock;
    std::condition_variable fSynced;
    std::vector<std::string> fTexts;
    std::function<void(const std::string&)> fObserver;
    int32 fTokensPosted = 0;
    int32 fTokensSeen = 0;
};

// One picture's thumbnail as fetched.
struct Thumbnail {
    std::unique_ptr<BBitmap> bitmap;  // null when the bytes did not decode
};

// The loaded plugin with its message target, and at most one open session. All calls are
// made from the thread that owns this object, one at a time.
class PluginHost {
public:
    PluginHost(const std::string& pluginPath, Console& console, bool verbose);
    // Closes the session if one is open, waits for every diagnostic, clears the target.
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const EntryPoints& api() const { return fLibrary.api(); }
    const std::string& pluginPath() const { return fLibrary.path(); }
    DiagnosticLooper& diagnostics() { return *fLooper; }

    // openCamera with these settings in force (the caller made sure the plugin reads them).
    // `announceEveryAttempt`: tell each greeting on stderr, not only the repeats. Throws
    // CommandError (one sentence) when the reader cannot be reached.
    void openSession(const PortSettings& settings, bool announceEveryAttempt);
    void closeSession();
    bool sessionOpen() const { return fSessionOpen; }
    // "serial1 (/dev/ttyS0) at 115200 bps"
    std::string where() const;
    const PortSettings& settings() const { return fSettings; }

    // The picture operations, each failing with one sentence when the reader stops
    // answering. Numbers count from 1.
    int countPictures();
    std::string pictureName(int number);
    Thumbnail thumbnail(int number);
    // Downloads picture `number` into `folder` (as "Image N"); throws when the transfer broke.
    void download(int number, const std::string& folder);

private:
    [[noreturn]] void readerStopped(const std::string& during);
    bool linkFailedSince(size_t mark);

    Console& fConsole;
    PluginLibrary fLibrary;
    std::unique_ptr<DiagnosticLooper> fLooper;
    bool fSessionOpen = false;
    PortSettings fSettings;
};

// The port as the user sees it: the name and, when it maps to a device, its path.
std::string describePort(const std::string& port);

// Plugin texts the host acts on.
extern const char* const kTextLinkFailed;

}  // namespace zorv::host
