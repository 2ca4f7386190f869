// The window's import options and its check of the folder, on a real X server with real keys:
// what is chosen in the options gives the files `zorv get` gives with the same options, and
// the menu's check tells a file changed since its import.
#include <ftw.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/window_under_x11.h"
#include "record/fixtures.h"

namespace zorv::test {
namespace {

class WindowOptionsX11 : public ImportWindowX11 {
protected:
    unsigned long windowNamed(const std::string& pattern) {
        const std::string found =
            output("DISPLAY=" + fDisplayName +
                   " timeout 20 xdotool search --sync --onlyvisible --name '" + pattern + "'");
        if (found.empty()) return 0;
        return std::stoul(found.substr(found.rfind('\n', found.size() - 2) + 1));
    }
};

// A picture with an EXIF date when given.
sim::Picture shot(const std::string& name, uint64_t seed, const char* date) {
    const fixtures::Image image = fixtures::scene(320, 240, seed);
    sim::Picture picture;
    picture.name = name;
    picture.data =
        fixtures::jpegWithExif(image, date ? fixtures::exifBlock({}, date) : fixtures::Bytes{});
    picture.thumbnail = sim::jpeg::thumbnail(image);
    return picture;
}

// The regular files under `folder` and what they hold, by their path inside it, leaving out
// the hidden ones (the import record).
std::vector<std::pair<std::string, std::string>> filesUnder(const std::string& folder) {
    static std::vector<std::string>* found = nullptr;
    std::vector<std::string> paths;
    found = &paths;
    nftw(
        folder.c_str(),
        +[](const char* path, const struct stat*, int type, struct FTW* at) {
            if (type == FTW_F && path[at->base] != '.') found->push_back(path);
            return 0;
        },
        16, FTW_PHYS);
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& path : paths)
        files.emplace_back(path.substr(folder.size() + 1), readText(path));
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(WindowOptionsX11, DateFoldersAndNamesChosenInTheOptionsGiveTheCommandLinesFiles) {
    const std::vector<sim::Picture> pictures = {shot("DSC00001.JPG", 1, "2024:07:14 09:30:05"),
                                                shot("DSC00002.JPG", 2, "2025:01:02 23:59:59"),
                                                shot("DSC00003.JPG", 3, nullptr)};
    startReader(pictures);
    startApp(oneOffPort());

    // Ctrl+, opens the options: the date folders first, then the names.
    xdotool("windowfocus --sync " + std::to_string(fWindow) + " key ctrl+comma");
    const unsigned long dialog = windowNamed("^Import Options$");
    ASSERT_NE(dialog, 0u) << "the options did not appear";
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.line("options-dialog") == "open"; }, 10s));
    xdotool("windowfocus --sync " + std::to_string(dialog));
    // A wrong template is refused in the dialog, which stays open with what was typed.
    xdotool("type --delay 5 '%Y/%q'");
    xdotool("key Return");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.line("options-dialog") == "open" && s.line("options-problem") != "-" &&
                   s.line("options-problem").find("%q") != std::string::npos;
        },
        10s));
    xdotool("key ctrl+a BackSpace");
    xdotool("type --delay 5 '%Y/%m'");
    xdotool("key Tab");
    xdotool("type --delay 5 '%Y%m%d-%3n'");
    xdotool("key Return");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.line("options-dialog").empty() &&
                   s.line("options") == "into=%Y/%m name=%Y%m%d-%3n backups=0 again=no";
        },
        10s));
    const std::string remembered = readText(fHome / ".config/zorv/import.ini");
    EXPECT_NE(remembered.find("folder=" + out() + "\n"), std::string::npos) << remembered;
    EXPECT_NE(remembered.find("into=%Y/%m\n"), std::string::npos) << remembered;

    click("connect");
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "connected"; }, 60s));
    click("import");
    ASSERT_TRUE(waitUntil(
        [](const Shown& s) {
            return s.state == "connected" && s.line("status").rfind("Saved 3, ", 0) == 0;
        },
        60s));

    click("connect");  // Disconnect: the port is free for the command line
    ASSERT_TRUE(waitUntil([](const Shown& s) { return s.state == "idle"; }, 30s));
    // The command line with the same options, on the same stick, into a folder of its own.
    const std::string cli = fHome / "cli";
    ProcessOptions options;
    options.env = {{"HOME", fHome.path()}, {"XDG_CONFIG_HOME", fHome / ".config"}};
    const ProcessResult r = runProcess(
        {std::string(ZORV_BUILD_DIR) + "/bin/zorv", "--port", fReader->devicePath(), "--speed",
         "115200", "get", "-o", cli, "--into", "%Y/%m", "--name", "%Y%m%d-%3n"},
        options);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = filesUnder(out());
    const auto cliFiles = filesUnder(cli);
    std::vector<std::string> names, cliNames;
    for (const auto& [name, bytes] : files) names.push_back(name);
    for (const auto& [name, bytes] : cliFiles) cliNames.push_back(name);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "2024/07/20240714-001.JPG");
    EXPECT_EQ(names[1], "2025/01/20250102-002.JPG");
    EXPECT_EQ(names, cliNames);
    EXPECT_TRUE(files == cliFiles) << "the same bytes under each name";

    // The menu (F10) checks the folder: a byte changed in one file is told by its name.
    std::string changed = readText(fOut / "2025/01/20250102-002.JPG");
    changed[changed.size() / 2] ^= 1;
    writeText(fOut / "2025/01/20250102-002.JPG", changed);
    xdotool("windowfocus --sync " + std::to_string(fWindow) + " key F10");
    std::this_thread::sleep_for(500ms);  // the menu drawn
    xdotool("key v");
    ASSERT_TRUE(waitUntil(
        [&](const Shown& s) {
            return s.line("status") == "1 of 3 files of the import record in " + out() +
                                           " do not hold: 2025/01/20250102-002.JPG changed.";
        },
        20s));
    EXPECT_NE(shown().line("message"), "-") << "told as a warning too";

    // Options are remembered for the next run.
    EXPECT_EQ(quit(), 0);
    startApp({});
    EXPECT_EQ(shown().line("options"), "into=%Y/%m name=%Y%m%d-%3n backups=0 again=no");
    EXPECT_EQ(quit(), 0);
}

}  // namespace
}  // namespace zorv::test
