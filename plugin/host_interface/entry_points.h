// The plugin's whole interface to its host: these functions are exported under their plain
// (unmangled) names and nothing else of the plugin is visible. A host includes this header
// only for the signatures (to type what dlsym returns); it never links against the plugin.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/BLooper.h"
#include "interface/BBitmap.h"
#include "interface/BPoint.h"
#include "storage/AppFileInfo.h"
#include "storage/BPath.h"

class BWindow;

#define ZORV_EXPORT __attribute__((visibility("default")))

extern "C" {
ZORV_EXPORT int get_ZORV_API_Revision(void);
ZORV_EXPORT void getPluginVersion(version_info& version);
ZORV_EXPORT void getSupportedCameras(std::vector<std::string>& cameras);
ZORV_EXPORT int getLevel3FunctionNames(std::map<char*, char*>& names);
ZORV_EXPORT int setMessageTarget(BLooper* target);
ZORV_EXPORT int openCamera(void);
ZORV_EXPORT int closeCamera(void);
ZORV_EXPORT BWindow* configurePlugin(BPoint* center);
ZORV_EXPORT int getNumberofPics(int& count);
ZORV_EXPORT int setCurrentPicture(int index);
ZORV_EXPORT int getImageName(char*& name);
ZORV_EXPORT int getThumbnail(BBitmap*& bitmap);
ZORV_EXPORT int downloadPicture(BPath directory);
ZORV_EXPORT int getImageSize(int& size);
ZORV_EXPORT int getImageDate(char*& date);
ZORV_EXPORT int deletePicture(void);
ZORV_EXPORT int takePicture(void);
}

// The diagnostic message that the plugin posts to the host's looper.
enum : uint32 { ZORV_DEBUG_MESSAGE = 0x01012000 };
#define ZORV_DEBUG_FIELD "debugmsg"
#define ZORV_PLUGNAME_FIELD "plugname"
#define ZORV_PLUGIN_NAME "libzorv_msac-sr1"
