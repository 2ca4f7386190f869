// The built plugin exports exactly the entry points, under their plain names.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/plugin_library.h"
#include "support/process.h"

namespace zorv::test {
namespace {

// Runs nm on the built plugin, collects the names of its defined dynamic symbols into a set and
// compares that with the full list, so a missing entry point fails the test and so does a helper
// that leaks out.
TEST(PluginExports, ExactlyTheSeventeenEntryPoints) {
    ProcessOptions options;
    options.searchPath = true;
    const ProcessResult nm = runProcess({"nm", "-D", "--defined-only", builtPluginPath()}, options);
    const std::string all = nm.out + nm.err + nm.startError;
    ASSERT_TRUE(nm.exited(0)) << all;
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream line(text);
        std::string address, type, name;
        // A defined symbol's line has an address, a type and a name; lines with fewer fields are
        // skipped. Names are taken as nm prints them, so an entry point without C linkage would
        // show up mangled and not match.
        if (line >> address >> type >> name) exported.insert(name);
    }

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
}  // namespace zorv::test
