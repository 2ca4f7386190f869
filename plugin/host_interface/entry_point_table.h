// The entry points as a host holds them after dlsym: one slot each, typed from its
// declaration in entry_points.h, and the one list of their exported names that every loader
// walks, so no host can forget one or spell one differently.
#pragma once

#include "host_interface/entry_points.h"

namespace zorv::contract {

struct EntryPointTable {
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

// Calls visit(slot, "name") for every entry point of `table`, in the order above.
template <typename Visit>
void forEachEntryPoint(EntryPointTable& table, Visit&& visit) {
#define ZORV_ENTRY(name) visit(table.name, #name)
    ZORV_ENTRY(get_ZORV_API_Revision);
    ZORV_ENTRY(getPluginVersion);
    ZORV_ENTRY(getSupportedCameras);
    ZORV_ENTRY(getLevel3FunctionNames);
    ZORV_ENTRY(setMessageTarget);
    ZORV_ENTRY(openCamera);
    ZORV_ENTRY(closeCamera);
    ZORV_ENTRY(configurePlugin);
    ZORV_ENTRY(getNumberofPics);
    ZORV_ENTRY(setCurrentPicture);
    ZORV_ENTRY(getImageName);
    ZORV_ENTRY(getThumbnail);
    ZORV_ENTRY(downloadPicture);
    ZORV_ENTRY(getImageSize);
    ZORV_ENTRY(getImageDate);
    ZORV_ENTRY(deletePicture);
    ZORV_ENTRY(takePicture);
#undef ZORV_ENTRY
}

}  // namespace zorv::contract
