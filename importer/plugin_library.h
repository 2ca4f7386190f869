// The plugin as a shared library loaded by file path, its seventeen entry points looked up by
// their plain names and typed from their declarations (the plugin itself is never linked).
#pragma once

#include <string>

#include "host_interface/entry_points.h"

namespace zorv::importer {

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

}  // namespace zorv::importer
