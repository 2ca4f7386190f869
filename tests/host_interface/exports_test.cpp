// The built plugin exports exactly the entry points, under their plain names.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(PluginExports, ExactlyTheSeventeenEntryPoints) {
    const std::string library = ZORV_BUILD_DIR "/lib/libzorv_msac-sr1.so";
    FILE* nm = popen(("nm -D --defined-only '" + library + "' 2>&1").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    std::string all;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, nm) != nullptr) {
        all += buffer;
        std::istringstream line(buffer);
        std::string address, type, name;
        if (line >> address >> type >> name) exported.insert(name);
    }
    ASSERT_EQ(pclose(nm), 0) << all;

    const std::set<std::string> expected = {
        "get_ZORV_API_Revision", "getPluginVersion",
        "getSupportedCameras",   "getLevel3FunctionNames",
        "setMessageTarget",      "openCamera",
        "closeCamera",           "configurePlugin",
        "getNumberofPics",       "setCurrentPicture",
        "getImageName",          "getThumbnail",
        "downloadPicture",       "getImageSize",
        "getImageDate",          "deletePicture",
        "takePicture",
    };
    EXPECT_EQ(exported, expected) << all;
}

}  // namespace
