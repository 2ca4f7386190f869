/*
 * Checks how the globals serialportsetting and speed travel to and from the preference file in the
 * configuration directory. Each fixture test prepares the file or the globals, calls
 * LoadSettingsFromFile or SaveSettingsToFile, and compares the other side. A load overwrites both
 * globals and leaves the file alone. A save merges the globals into the entries already on disk,
 * so their order and foreign keys survive. The rate is stored as an index from 0 to 4, and the
 * last test checks that mapping on its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "settings/plugin_settings.h"
#include "support/config_home_test.h"

namespace zorv::test {
namespace {

using namespace std::string_literals;

// Each test starts from the globals' values at load.
class PluginSettings : public ConfigHomeTest {
protected:
    // The globals outlive a test, so they are reset to values that differ from the defaults; a
    // load that left them alone would then show.
    void SetUp() override {
        ConfigHomeTest::SetUp();
        serialportsetting = "";
        speed = B_0_BPS;
    }
    std::filesystem::path file() const { return config / ZORV_SETTINGS_FILE; }

    void set(const char* port, data_rate rate) {
        serialportsetting = port;
        speed = rate;
    }
};

TEST_F(PluginSettings, NoFileGivesTheDefaultsAndCreatesNothing) {
    LoadSettingsFromFile();
    EXPECT_STREQ(serialportsetting.String(), "serial1");
    EXPECT_EQ(speed, B_115200_BPS);
    EXPECT_EQ(Listing(config), "");
}

TEST_F(PluginSettings, AMissingSettingsDirectoryIsMadeByTheFirstSaveOnly) {
    const std::filesystem::path fresh = root / "fresh" / "config";
    // The variable changes after the fixture is set up, so load and save have to look it up on
    // each call. Two directory levels are absent here, and file() still points into the old one.
    setenv("XDG_CONFIG_HOME", fresh.c_str(), 1);
    LoadSettingsFromFile();
    EXPECT_STREQ(serialportsetting.String(), "serial1");
    EXPECT_FALSE(std::filesystem::exists(root / "fresh"));

    serialportsetting = "serial2";
    speed = B_19200_BPS;
    SaveSettingsToFile();
    EXPECT_EQ(Read(fresh / "zorv.kodakdc210.prefs"),
              "2 line(s):\nserialport = serial2\nspeed = 1\n");
}

// Each setting falls back on its own: an unusable port gives serial1 without spoiling a good
// speed. Indexes 5 and -1 are out of range and give the default rate, but "abc" reads as the
// number 0 and so gives B_9600_BPS. The 59-character port fails because key and value together may
// have 68 characters, and 10 + 59 is 69.
TEST_F(PluginSettings, Loading) {
    struct {
        std::string file;
        const char* port;
        data_rate rate;
    } cases[] = {
        {"2 line(s):\nserialport = serial2\nspeed = 0\n", "serial2", B_9600_BPS},
        {"1 line(s):\nspeed = 1\n", "serial1", B_19200_BPS},
        {"1 line(s):\nspeed = 2\n", "serial1", B_38400_BPS},
        {"1 line(s):\nspeed = 3\n", "serial1", B_57600_BPS},
        {"1 line(s):\nspeed = 4\r\n", "serial1", B_115200_BPS},
        {"1 line(s):\nspeed = 5\n", "serial1", B_115200_BPS},
        {"1 line(s):\nspeed = -1\n", "serial1", B_115200_BPS},
        {"1 line(s):\nspeed = abc\n", "serial1", B_9600_BPS},
        {"1 line(s):\nserialport = /dev/ttyUSB0\n", "/dev/ttyUSB0", B_115200_BPS},
        {"1 line(s):\nserialport = \n", "", B_115200_BPS},
        // Bad files: the defaults, or the entries that read cleanly.
        {"hello world\x01\x02\n", "serial1", B_115200_BPS},
        {"serialport = serial5\nspeed = 1\n", "serial1", B_115200_BPS},  // no header
        {"2 line(s):\nserialport = ser\0ial9\nspeed = 2\n"s, "serial1", B_38400_BPS},
        {"\0\0\0\xff\xfe\n\0"s, "serial1", B_115200_BPS},
        {"3 line(s):\n" + std::string(5000, 'x') + "\nserialport = serial3\nspeed = 3\n", "serial3",
         B_57600_BPS},
        {"1 line(s):\nserialport = " + std::string(59, 'p') + "\n", "serial1", B_115200_BPS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 60));
        Write(file(), c.file);
        set("stale", B_230400_BPS);
        // The stale values must be replaced even when the file offers nothing, so a default has to
        // be assigned and not just assumed.
        LoadSettingsFromFile();
        EXPECT_STREQ(serialportsetting.String(), c.port);
        EXPECT_EQ(speed, c.rate);
        EXPECT_EQ(Read(file()), c.file);  // loading never writes
    }
}

TEST_F(PluginSettings, HugeFilesLoadFromTheirStartOnly) {
    // Megabytes of entries behind a huge count: the first entries count, the rest is never
    // read.
    std::string many = "999999999 line(s):\nserialport = serial4\nspeed = 2\n";
    // The filler lines are well-formed entries, 2.2 million bytes in all, so bad syntax is not
    // what ends the load.
    for (int i = 0; i < 200000; ++i) many += "filler = x\n";
    Write(file(), many);
    LoadSettingsFromFile();
    EXPECT_STREQ(serialportsetting.String(), "serial4");
    EXPECT_EQ(speed, B_38400_BPS);

    // 100 MB (sparse, so cheap to make): good entries then NULs, or one endless line.
    for (const std::string& start :
         {"2 line(s):\nserialport = serial6\nspeed = 0\n"s, "2 line(s): "s}) {
        SCOPED_TRACE(start);
        Write(file(), start);
        // Growing a file with truncate leaves a hole that reads as NUL bytes. In the second case
        // the header line therefore never ends, and no entry can follow it.
        ASSERT_EQ(truncate(file().c_str(), 100 << 20), 0);
        struct stat before;
        ASSERT_EQ(stat(file().c_str(), &before), 0);
        LoadSettingsFromFile();
        // The length tells the two cases apart: the first start has 42 characters, the second 11.
        EXPECT_STREQ(serialportsetting.String(), start.size() > 20 ? "serial6" : "serial1");
        EXPECT_EQ(speed, start.size() > 20 ? B_9600_BPS : B_115200_BPS);
        struct stat after;
        ASSERT_EQ(stat(file().c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        // Size and modification time stand in for comparing 100 MB; even a rewrite with equal
        // content would change the time.
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

TEST_F(PluginSettings, SavingWritesTheExactFile) {
    set("serial2", B_19200_BPS);
    SaveSettingsToFile();
    EXPECT_EQ(Read(file()), "2 line(s):\nserialport = serial2\nspeed = 1\n");
    // Without the old file this save starts from nothing, which fixes the order of new entries:
    // port, then speed.
    std::filesystem::remove(file());

    set("serial1", B_115200_BPS);
    SaveSettingsToFile();
    EXPECT_EQ(Read(file()), "2 line(s):\nserialport = serial1\nspeed = 4\n");

    set("", B_115200_BPS);
    SaveSettingsToFile();
    // An empty port is a value like any other: it replaces serial1 and is not turned into the
    // default.
    EXPECT_EQ(Read(file()), "2 line(s):\nserialport = \nspeed = 4\n");
}

TEST_F(PluginSettings, SaveThenLoadForEveryRate) {
    for (data_rate rate : {B_9600_BPS, B_19200_BPS, B_38400_BPS, B_57600_BPS, B_115200_BPS}) {
        SCOPED_TRACE(rate);
        set("/dev/ttyS1", rate);
        SaveSettingsToFile();
        set("x", B_0_BPS);
        // The globals were spoiled after the save, so matching values can only come from the file.
        LoadSettingsFromFile();
        EXPECT_STREQ(serialportsetting.String(), "/dev/ttyS1");
        EXPECT_EQ(speed, rate);
    }
}

// A save changes the two entries where they stand, appends a missing one and counts the header
// anew. A rate without an index leaves the speed entry as it is: with B_0_BPS the old 2 stays, and
// with B_230400_BPS none is added.
TEST_F(PluginSettings, SavingKeepsTheFilesOrderAndOtherKeys) {
    struct {
        const char* name;
        std::string before;
        data_rate rate;
        std::string after;
    } cases[] = {
        {"speed first", "2 line(s):\nspeed = 0\nserialport = serial9\n", B_57600_BPS,
         "2 line(s):\nspeed = 3\nserialport = serial2\n"},
        {"other key in its place", "3 line(s):\nserialport = a\ncolour = blue\nspeed = 1\n",
         B_9600_BPS, "3 line(s):\nserialport = serial2\ncolour = blue\nspeed = 0\n"},
        {"missing setting appended", "1 line(s):\nspeed = 2\n", B_38400_BPS,
         "2 line(s):\nspeed = 2\nserialport = serial2\n"},
        {"speed none of the five keeps the old index", "1 line(s):\nspeed = 2\n", B_0_BPS,
         "2 line(s):\nspeed = 2\nserialport = serial2\n"},
        {"speed none of the five stays missing", "1 line(s):\nx = y\n", B_230400_BPS,
         "2 line(s):\nx = y\nserialport = serial2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(file(), c.before);
        set("serial2", c.rate);
        SaveSettingsToFile();
        EXPECT_EQ(Read(file()), c.after);
    }
}

// Ten foreign entries fill the store, so neither setting finds room. The save drops both, and the
// load that follows gives the defaults, not serial2.
TEST_F(PluginSettings, AFullFileIsWrittenAgainUnchanged) {
    std::string full = "10 line(s):\n";
    for (int i = 0; i < 10; ++i) full += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    Write(file(), full);
    set("serial2", B_9600_BPS);
    SaveSettingsToFile();
    EXPECT_EQ(Read(file()), full);
    LoadSettingsFromFile();
    EXPECT_STREQ(serialportsetting.String(), "serial1");
    EXPECT_EQ(speed, B_115200_BPS);
}

TEST_F(PluginSettings, APortNameTheFileCannotHoldKeepsTheSavedOne) {
    set("serial3", B_9600_BPS);
    SaveSettingsToFile();
    for (const std::string& port : {std::string(59, 'p'), "serial\n4"s}) {
        set(port.c_str(), B_19200_BPS);
        SaveSettingsToFile();
        // The two settings are saved independently: the port is refused, yet the speed moves from
        // index 0 to 1.
        EXPECT_EQ(Read(file()), "2 line(s):\nserialport = serial3\nspeed = 1\n");
    }
    // 58 characters is the longest that fits.
    std::string longest(58, 'p');
    set(longest.c_str(), B_19200_BPS);
    SaveSettingsToFile();
    // With the 10 characters of the key this port makes exactly 68. Had the save refused it, this
    // load would bring back serial3.
    LoadSettingsFromFile();
    EXPECT_EQ(std::string(serialportsetting.String()), longest);
}

TEST_F(PluginSettings, ADirectoryInThePlaceOfTheFile) {
    std::filesystem::create_directory(file());
    LoadSettingsFromFile();
    EXPECT_STREQ(serialportsetting.String(), "serial1");
    EXPECT_EQ(speed, B_115200_BPS);
    set("serial2", B_9600_BPS);
    SaveSettingsToFile();
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_EQ(Listing(file()), "");
    // Listing ends each name with a bar; a single name means the failed save left no temporary
    // file behind.
    EXPECT_EQ(Listing(config), std::string(ZORV_SETTINGS_FILE) + "|");
}

TEST(SpeedIndex, MapsTheFiveRatesBothWays) {
    for (int value = B_0_BPS; value <= B_230400_BPS; ++value) {
        data_rate rate = static_cast<data_rate>(value);
        long index = speed_index_for_rate(rate);
        if (rate >= B_9600_BPS && rate <= B_115200_BPS) {
            // The mapping relies on the five rates having consecutive enum values: B_38400_BPS
            // lies two above B_9600_BPS, so its index is 2.
            EXPECT_EQ(index, value - B_9600_BPS);
            EXPECT_EQ(rate_for_speed_index(index), rate);
        } else {
            EXPECT_EQ(index, -1) << value;
        }
    }
    // An index out of range gives B_0_BPS here, not the default rate that a load ends up with.
    for (long index : {-1L, 5L, 13L, 17L}) EXPECT_EQ(rate_for_speed_index(index), B_0_BPS);
}

}  // namespace
}  // namespace zorv::test
