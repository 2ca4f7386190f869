// The settings file as zorv reads and writes it: through the plugin's store, so by the
// plugin's rules, the other entries kept in their order, and one-off settings that leave the
// saved ones alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "importer/errors.h"
#include "host_interface/host_contract.h"
#include "importer/session/settings.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

using zorv::test::ScopedEnv;
using zorv::test::ScratchDir;

// Points the settings directory at a fresh folder for the test.
class SettingsFolder : public ::testing::Test {
protected:
    std::string file() const { return fFolder / ZORV_SETTINGS_FILE; }

    ScratchDir fFolder{"zorv-settings"};
    ScopedEnv fConfigHome{"XDG_CONFIG_HOME", fFolder.path()};
};

struct LoadCase {
    const char* label;
    std::string text;
    std::string port;
    int speedIndex;
};

class SettingsFromFileTest : public SettingsFolder,
                             public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsFromFileTest, ReadsAsThePluginDoes) {
    if (!GetParam().text.empty()) zorv::test::writeText(file(), GetParam().text);
    PortSettings settings = loadSavedSettings();
    EXPECT_EQ(settings.port, GetParam().port);
    EXPECT_EQ(settings.speedIndex, GetParam().speedIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFromFileTest,
    ::testing::Values(LoadCase{"no_file", "", "serial1", 4},
                      LoadCase{"both", "2 line(s):\nserialport = serial2\nspeed = 0\n", "serial2",
                               0},
                      LoadCase{"index3", "1 line(s):\nspeed = 3\n", "serial1", 3},
                      LoadCase{"index5", "1 line(s):\nspeed = 5\n", "serial1", 4},
                      LoadCase{"minus1", "1 line(s):\nspeed = -1\n", "serial1", 4},
                      LoadCase{"letters", "1 line(s):\nspeed = abc\n", "serial1", 0},
                      LoadCase{"crlf", "1 line(s):\r\nspeed = 2\r\n", "serial1", 2},
                      LoadCase{"empty_port", "1 line(s):\nserialport = \n", "", 4},
                      LoadCase{"no_spaces", "1\nserialport=/dev/ttyUSB0\n", "/dev/ttyUSB0", 4},
                      LoadCase{"beyond_header", "1 line(s):\nother = 1\nspeed = 0\n", "serial1", 4},
                      LoadCase{"first_wins", "2 line(s):\nspeed = 1\nspeed = 2\n", "serial1", 1},
                      LoadCase{"no_header_number", "x line(s):\nspeed = 1\n", "serial1", 4}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.label; });

// The plugin's store keeps what it can read back unchanged, in order, and drops a line
// without "=".
TEST_F(SettingsFolder, RewritesWhatTheStoreReadsInTheSameOrder) {
    zorv::test::writeText(file(),
                          "4 line(s):\nspeed = 0\nwindow=1\nodd line\nserialport = a = b\n");
    EXPECT_EQ(loadSavedSettings().port, "a = b");
    saveSettings(PortSettings{"serial2", 0});
    EXPECT_EQ(zorv::test::readText(file()),
              "3 line(s):\nspeed = 0\nwindow = 1\nserialport = serial2\n");
}

// A port the store cannot hold in one line is refused, and never saved as another.
TEST_F(SettingsFolder, APortTooLongForTheStoreIsRefusedAndNotSaved) {
    const std::string port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    ASSERT_EQ(port.size(), 62u);
    ASSERT_TRUE(portNameProblem(port));
    EXPECT_NE(portNameProblem(port)->find("at most 58 bytes"), std::string::npos);
    EXPECT_THROW(saveSettings(PortSettings{port, 1}), CommandError);
    EXPECT_FALSE(zorv::test::exists(file()));
    // Written there by hand, it is skipped as the plugin skips it.
    zorv::test::writeText(file(), "1 line(s):\nserialport = " + port + "\n");
    EXPECT_EQ(loadSavedSettings().port, "serial1");
}

TEST_F(SettingsFolder, SavingWithNoFileWritesTheExactFormat) {
    saveSettings(PortSettings{"serial2", 1});
    EXPECT_EQ(zorv::test::readText(file()), "2 line(s):\nserialport = serial2\nspeed = 1\n");
    PortSettings back = loadSavedSettings();
    EXPECT_EQ(back.port, "serial2");
    EXPECT_EQ(back.speedIndex, 1);
}

TEST_F(SettingsFolder, SavingKeepsOtherEntriesAndTheirOrder) {
    zorv::test::writeText(file(), "3 line(s):\nspeed = 0\nother = x\nserialport = serial2\n");
    saveSettings(PortSettings{"/dev/ttyUSB0", 2});
    EXPECT_EQ(zorv::test::readText(file()),
              "3 line(s):\nspeed = 2\nother = x\nserialport = /dev/ttyUSB0\n");
    EXPECT_EQ(zorv::test::Entries(fFolder.path()), std::vector<std::string>{ZORV_SETTINGS_FILE})
        << "no temporary file is left behind";
}

TEST_F(SettingsFolder, SavingAppendsMissingKeysPortFirst) {
    zorv::test::writeText(file(), "1 line(s):\nother = x\n");
    saveSettings(PortSettings{"serial3", 4});
    EXPECT_EQ(zorv::test::readText(file()),
              "3 line(s):\nother = x\nserialport = serial3\nspeed = 4\n");
}

TEST_F(SettingsFolder, AFullFileIsRefusedAndLeftAsItWas) {
    std::string text = "10 line(s):\n";
    for (int i = 0; i < 10; ++i) text += "k" + std::to_string(i) + " = v\n";
    zorv::test::writeText(file(), text);
    EXPECT_THROW(saveSettings(PortSettings{"serial1", 4}), CommandError);
    EXPECT_EQ(zorv::test::readText(file()), text);
}

// As the plugin does: the link is read through, then replaced by a regular file.
TEST_F(SettingsFolder, SavingThroughALinkReplacesTheLink) {
    std::string real = fFolder / "real.prefs";
    zorv::test::writeText(real, "1 line(s):\nspeed = 0\n");
    ASSERT_EQ(symlink(real.c_str(), file().c_str()), 0);
    saveSettings(PortSettings{"serial2", 0});
    EXPECT_EQ(zorv::test::readText(file()), "2 line(s):\nspeed = 0\nserialport = serial2\n");
    EXPECT_EQ(zorv::test::readText(real), "1 line(s):\nspeed = 0\n");
    struct stat info {};
    ASSERT_EQ(lstat(file().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

// A settings file that is there but cannot be read is named, never taken for a missing one
// and never read without end (a link to /dev/zero).
TEST_F(SettingsFolder, AFileThatCannotBeReadIsNamedAndLeftAlone) {
    struct Case {
        const char* label;
        bool (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"link_to_device",
         [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
        {"no_permission",
         [](const std::string& p) {
             zorv::test::writeText(p, "1 line(s):\nspeed = 0\n");
             return chmod(p.c_str(), 0) == 0;
         }},
    };
    for (const Case& c : cases) {
        unlink(file().c_str());
        ASSERT_TRUE(c.make(file())) << c.label;
        if (std::string(c.label) == "no_permission" && access(file().c_str(), R_OK) == 0)
            continue;  // root reads it anyway
        for (bool save : {false, true}) {
            try {
                if (save)
                    saveSettings(PortSettings{"serial2", 1});
                else
                    loadSavedSettings();
                ADD_FAILURE() << c.label << (save ? " save" : " load") << ": no error";
            } catch (const CommandError& e) {
                EXPECT_EQ(e.status(), 1);
                EXPECT_EQ(std::string(e.what()).rfind(
                              "Cannot read the settings file " + file() + ": ", 0),
                          0u)
                    << e.what();
            }
        }
    }
    struct stat info {};
    ASSERT_EQ(lstat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0u) << "left as it was";
    unlink(file().c_str());
}

// A file far longer than any settings file: its start is read as the plugin would, but it is
// not rewritten from a part of it.
TEST_F(SettingsFolder, AnOverlongFileIsReadInPartAndNotRewritten) {
    std::string text = "1 line(s):\nspeed = 2\n" + std::string(kMaxSettingsFileBytes, '#');
    zorv::test::writeText(file(), text);
    EXPECT_EQ(loadSavedSettings().speedIndex, 2);
    EXPECT_THROW(saveSettings(PortSettings{"serial2", 1}), CommandError);
    EXPECT_EQ(zorv::test::readText(file()), text);
}

TEST_F(SettingsFolder, OneOffSettingsLeaveTheSavedOnesAloneAndGoAway) {
    saveSettings(PortSettings{"serial2", 1});
    std::string saved = zorv::test::readText(file());
    std::string folder;
    {
        OneOffSettings oneOff(PortSettings{"/dev/pts/9", 3});
        folder = oneOff.folder();
        EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), folder);
        EXPECT_EQ(zorv::test::readText(folder + "/" ZORV_SETTINGS_FILE),
                  "2 line(s):\nserialport = /dev/pts/9\nspeed = 3\n");
        PortSettings seen = loadSavedSettings();
        EXPECT_EQ(seen.port, "/dev/pts/9");
    }
    EXPECT_FALSE(zorv::test::exists(folder));
    EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), fFolder.path());
    EXPECT_EQ(zorv::test::readText(file()), saved);
}

// What a run uses with --port, --speed, both or neither over the saved "serial2" at 19200 bps:
// a choice is in force for the plugin while the run lasts, the rest comes from the file.
TEST_F(SettingsFolder, ARunPutsItsChoiceOverTheSavedSettings) {
    saveSettings(PortSettings{"serial2", 1});
    const std::string saved = zorv::test::readText(file());
    struct Case {
        const char* label;
        std::optional<std::string> port, speed;
        std::string wantPort;
        int wantSpeedIndex;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, "serial2", 1},
        {"port", "/dev/pts/9", std::nullopt, "/dev/pts/9", 1},
        {"speed", std::nullopt, "57600", "serial2", 3},
        {"both", "serial3", "9600", "serial3", 0},
    };
    for (const Case& c : cases) {
        const OneRunChoice choice = parseOneRunChoice(c.port, c.speed);
        {
            RunSettings run(choice);
            EXPECT_EQ(run.settings().port, c.wantPort) << c.label;
            EXPECT_EQ(run.settings().speedIndex, c.wantSpeedIndex) << c.label;
            EXPECT_EQ(run.oneOff(), choice.any()) << c.label;
            const PortSettings seen = loadSavedSettings();  // as the plugin will read them
            EXPECT_EQ(seen.port, c.wantPort) << c.label;
            EXPECT_EQ(seen.speedIndex, c.wantSpeedIndex) << c.label;
        }
        EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), fFolder.path()) << c.label;
        EXPECT_EQ(zorv::test::readText(file()), saved) << c.label;
    }
}

// With both chosen the saved file is not read, so one that cannot be read does not stop the
// run; with one of them it must be read, and is not passed over in silence.
TEST_F(SettingsFolder, ARunWithBothChosenNeedsNoReadableFile) {
    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);  // a folder where the file should be
    EXPECT_EQ(RunSettings(parseOneRunChoice("serial3", "9600")).settings().port, "serial3");
    EXPECT_THROW(RunSettings(parseOneRunChoice("serial3", std::nullopt)), CommandError);
    EXPECT_THROW(RunSettings(parseOneRunChoice(std::nullopt, std::nullopt)), CommandError);
}

TEST(OneRunChoice, RefusesWhatTheSettingsFileCannotHold) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> bad[] = {
        {"", std::nullopt},     {"dev/ttyS0", std::nullopt}, {std::string(300, 'a'), std::nullopt},
        {std::nullopt, "1200"}, {std::nullopt, "fast"},      {"serial1", "115200 "},
    };
    for (const auto& [port, speed] : bad) {
        int status = kExitOk;
        try {
            parseOneRunChoice(port, speed);
        } catch (const CommandError& error) {
            status = error.status();
        }
        EXPECT_EQ(status, kExitUsage) << port.value_or("-") << " " << speed.value_or("-");
    }
    EXPECT_FALSE(parseOneRunChoice(std::nullopt, std::nullopt).any());
}

}  // namespace
}  // namespace zorv::test
