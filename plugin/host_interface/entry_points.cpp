// The entry points the host looks up by name, and the one reader session between its calls.
#include "host_interface/entry_points.h"

#include <cstring>
#include <mutex>
#include <new>

#include "host_interface/diagnostics.h"
#include "host_interface/plugin_state.h"
#include "settings/plugin_settings.h"
#include "reader/MSAC_SR1.h"

#ifndef ZORV_LEGAL_NOTICE
#error "ZORV_LEGAL_NOTICE (the version record's one-line legal notice) must be defined"
#endif
#if !defined(ZORV_VERSION_MAJOR) || !defined(ZORV_VERSION_MIDDLE) || !defined(ZORV_VERSION_MINOR)
#error "the version record's numbers come from the project's version (link zorv_version)"
#endif

MSAC_SR1* stickReader = nullptr;

namespace {

const char kLegalNotice[] = ZORV_LEGAL_NOTICE;
static_assert(sizeof kLegalNotice <= sizeof(version_info::short_info),
              "the legal notice is at most 63 characters");
const char kLongInfo[] = "ZORV Sony Memory Stick Reader Plugin.";
static_assert(sizeof kLongInfo <= sizeof(version_info::long_info), "long_info fits");

const char kCameraName[] = "Sony Serial Memory Stick Reader (MSAC-SR1)";

// The session the picture calls may use: held, and greeted the reader. Without one they
// answer -1 and leave the host's variables alone.
MSAC_SR1* ReadySession() {
    if (stickReader != nullptr && stickReader->ready) return stickReader;
    debug("Reader not ready");
    return nullptr;
}

}  // namespace

int get_ZORV_API_Revision(void) {
    return 2;
}

void getPluginVersion(version_info& version) {
    // Only the integers and the two texts up to their NULs: the rest stays the host's.
    version.major = ZORV_VERSION_MAJOR;
    version.middle = ZORV_VERSION_MIDDLE;
    version.minor = ZORV_VERSION_MINOR;
    version.variety = 0;
    version.internal = 0;
    memcpy(version.short_info, kLegalNotice, sizeof kLegalNotice);
    memcpy(version.long_info, kLongInfo, sizeof kLongInfo);
}

void getSupportedCameras(std::vector<std::string>& cameras) {
    cameras.push_back(kCameraName);
}

int getLevel3FunctionNames(std::map<char*, char*>& names) {
    // The texts belong to the host; only the map's own nodes go.
    names.clear();
    return 0;
}

int setMessageTarget(BLooper* target) {
    msgtarget = target;
    return 0;
}

int openCamera(void) {
    // One session only: the old one closes first, so its port does not stay open.
    closeCamera();
    {
        // The configuration window's thread may write the two globals meanwhile.
        std::lock_guard<std::recursive_mutex> guard(settings_guard());
        LoadSettingsFromFile();
        stickReader = new (std::nothrow) MSAC_SR1(serialportsetting, speed);
    }
    if (stickReader == nullptr) return -1;
    // Held before init, so a failed open is closed like any other.
    return stickReader->init();
}

int closeCamera(void) {
    if (stickReader != nullptr) {
        MSAC_SR1* session = stickReader;
        stickReader = nullptr;
        delete session;
    }
    return 0;
}

int getNumberofPics(int& count) {
    MSAC_SR1* session = ReadySession();
    if (session == nullptr) {
        count = 0;
        return -1;
    }
    bool answered = false;
    count = session->getNumberOfPics(&answered);
    return answered ? 0 : -1;
}

int setCurrentPicture(int index) {
    MSAC_SR1* session = ReadySession();
    return session != nullptr ? session->setCurrentPicture(index) : -1;
}

int getImageName(char*& name) {
    MSAC_SR1* session = ReadySession();
    return session != nullptr ? session->getImageName(name) : -1;
}

int getThumbnail(BBitmap*& bitmap) {
    MSAC_SR1* session = ReadySession();
    return session != nullptr ? session->getThumbnail(bitmap) : -1;
}

int downloadPicture(BPath directory) {
    MSAC_SR1* session = ReadySession();
    if (session == nullptr) return -1;
    BPath copy(directory);
    return session->downloadPicture(copy);
}

int getImageSize(int& size) {
    return stickReader != nullptr ? stickReader->getImageSize(size) : -1;
}

int getImageDate(char*& date) {
    return stickReader != nullptr ? stickReader->getImageDate(date) : -1;
}

int deletePicture(void) {
    return stickReader != nullptr ? stickReader->deletePicture() : -1;
}

int takePicture(void) {
    return -1;
}
