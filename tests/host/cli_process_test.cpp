// zorv as a process, without a reader: help, version, info, usage errors, ports, config.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "zorv_fixture.h"

namespace zorv::test {
namespace {

// Starts zorv as a user would and checks the exit status, the shape of its messages and the files
// it leaves, without pinning every word. Most tests use zorv(), which runs the process to its end;
// the window test has to act while zorv is running, so it handles the processes itself. The
// settings file is the state that runs in one test share: config creates it, later runs update it,
// and usage errors and one-off ports must not create it.
class ZorvCli : public ZorvUser {};

TEST_F(ZorvCli, HelpNamesTheCommands) {
    ProcessResult r = zorv({"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Looks for the names anywhere in the text, so the layout of the help may change freely.
    for (const char* command : {"info", "ports", "config", "check", "sim", "list", "thumbs", "get",
                                "demo", "--port", "--speed", "--verbose", "--plugin"})
        EXPECT_NE(r.out.find(command), std::string::npos) << command;
    ProcessResult sub = zorv({"get", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("--force"), std::string::npos);
}

TEST_F(ZorvCli, Version) {
    ProcessResult r = zorv({"--version"});
    EXPECT_EQ(r.status, 0);
    // The three literals are joined by the compiler, so ZORV_TEST_VERSION has to be a string
    // literal. The comparison allows nothing else on stdout.
    EXPECT_EQ(r.out, "zorv " ZORV_TEST_VERSION "\n");
}

TEST_F(ZorvCli, InfoTellsWhatThePluginIs) {
    ProcessResult r = zorv({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The newline at the end of a part pins the whole rest of that line; "legal notice: " has
    // none, so its wording stays open.
    for (const char* line :
         {"API revision: 2\n", "version: 1.0.0\n", "about: ZORV Sony Memory Stick Reader Plugin.\n",
          "supported camera: Sony Serial Memory Stick Reader (MSAC-SR1)\n", "legal notice: "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

TEST_F(ZorvCli, APluginThatIsMissingOrIncompleteIsNamed) {
    ProcessResult missing = zorv({"--plugin", "/nonexistent/libx.so", "info"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(oneSentence(missing.err));
    EXPECT_NE(missing.err.find("/nonexistent/libx.so"), std::string::npos);

    // The kits library loads but exports none of the entry points.
    ProcessResult incomplete = zorv({"--plugin", ZORV_BUILD_DIR "/lib/libzorv_kits.so", "info"});
    EXPECT_EQ(incomplete.status, 1);
    EXPECT_TRUE(oneSentence(incomplete.err));
    // One sentence has to name several missing entry points, so a plugin's author does not learn
    // of them one run at a time.
    for (const char* name :
         {"get_ZORV_API_Revision", "openCamera", "getNumberofPics", "takePicture"})
        EXPECT_NE(incomplete.err.find(name), std::string::npos) << name;
}

TEST_F(ZorvCli, UsageErrorsExitWith2InOneSentence) {
    // Here the status and the single sentence count, not the wording. Some rows are refused for
    // their place or combination alone: --port is accepted after config but not before it, and
    // --window does not go with --port. "dev/ttyS0" lacks the leading slash, so it is neither a
    // device path nor a serialN name. The first row is an empty argument list.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob"},
        {"--bogus", "info"},
        {"--speed", "12345", "list"},
        {"--speed", "fast", "check"},
        {"--port", "", "list"},
        {"config", "--speed", "300"},
        {"config", "--port", "dev/ttyS0"},
        {"--port", "serial2", "config"},
        {"config", "--window", "--port", "serial1"},
        {"get", "--bogus"},
        {"get", "--wait=5x"},
        {"sim", "--fault", "explode@3"},
        {"sim", "--fault", "drop"},
        {"sim", "--seed", "3"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += "'" + a + "' ";
        ProcessResult r = zorv(args);
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_TRUE(oneSentence(r.err)) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_FALSE(exists(settingsFile())) << "a usage error saves nothing";
}

TEST_F(ZorvCli, PortsListsWhatZorvSerialPortsNames) {
    // The variable holds paths separated by colons, numbered from serial1 in the order given,
    // which makes the result independent of the machine's own ports.
    ProcessResult r = zorv({"ports"}, {{"ZORV_SERIAL_PORTS", "/dev/ptmx:/dev/tty"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    // rfind with position 0 tests how the line begins. What follows the path is left open, as it
    // depends on what the machine knows of the device.
    EXPECT_EQ(out[0].rfind("serial1\t/dev/ptmx", 0), 0u) << out[0];
    EXPECT_EQ(out[1].rfind("serial2\t/dev/tty", 0), 0u) << out[1];
}

TEST_F(ZorvCli, ConfigShowsDefaultsThenSavesInThePluginsFormat) {
    ProcessResult shown = zorv({"config"}, {{"ZORV_SERIAL_PORTS", "/dev/ptmx"}});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("port: serial1 (/dev/ptmx)\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("speed: 115200 bps\n"), std::string::npos);
    // Has to come before the first save below, which creates the file.
    EXPECT_FALSE(exists(settingsFile())) << "showing writes nothing";

    ProcessResult saved = zorv({"config", "--port", "serial2", "--speed", "19200"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    // The first line counts the entries after it. The speed is stored as an index and not in bps:
    // 19200 is 1, 57600 below is 3, and 9600 in the window test is 0.
    EXPECT_EQ(readText(settingsFile()), "2 line(s):\nserialport = serial2\nspeed = 1\n");

    // Giving one setting must keep the other: serial2 comes from the file saved just before, not
    // from the default serial1.
    ProcessResult speedOnly = zorv({"config", "--speed", "57600"});
    ASSERT_EQ(speedOnly.status, 0) << speedOnly.err;
    EXPECT_EQ(readText(settingsFile()), "2 line(s):\nserialport = serial2\nspeed = 3\n");
    EXPECT_NE(speedOnly.out.find("port: serial2"), std::string::npos);
    EXPECT_NE(speedOnly.out.find("speed: 57600 bps"), std::string::npos);
}

TEST_F(ZorvCli, ConfigKeepsTheOrderOfAnExistingFile) {
    ASSERT_EQ(mkdir(config().c_str(), 0700), 0);
    // The entries stand in another order than zorv writes by itself, and colour is none of its own
    // settings. Both must survive; only the value after "serialport = " may change.
    writeText(settingsFile(), "3 line(s):\nspeed = 0\ncolour = blue\nserialport = serial4\n");
    ProcessResult r = zorv({"config", "--port", "/dev/ttyUSB1"});
    // stderr is shown on failure but not compared: where /dev/ttyUSB1 does not exist, config adds
    // a note there and still succeeds.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(settingsFile()),
              "3 line(s):\nspeed = 0\ncolour = blue\nserialport = /dev/ttyUSB1\n");
}

TEST_F(ZorvCli, ConfigWindowWithoutADisplaySaysWhatToDoInstead) {
    // nullopt takes DISPLAY out of the environment, so the outcome is the same when the tests are
    // started from a desktop.
    ProcessResult r = zorv({"config", "--window"}, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneSentence(r.err));
    EXPECT_NE(r.err.find("zorv config --port NAME --speed BPS"), std::string::npos) << r.err;
}

TEST_F(ZorvCli, APortThatDoesNotExistIsNamedWithItsSpeed) {
    // The list holds one device, so serial9 cannot exist. The second run below covers a port given
    // as a path.
    ProcessResult r = zorv({"--port", "serial9", "--speed", "38400", "check"},
                           {{"ZORV_SERIAL_PORTS", "/dev/ptmx"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(oneSentence(r.err));
    EXPECT_NE(r.err.find("serial9"), std::string::npos) << r.err;
    ProcessResult path = zorv({"--port", "/dev/nonexistent-tty", "list"});
    EXPECT_EQ(path.status, 1);
    EXPECT_TRUE(oneSentence(path.err));
    EXPECT_NE(path.err.find("/dev/nonexistent-tty"), std::string::npos) << path.err;
    // --port before the command serves that run alone; config --port is what saves.
    EXPECT_FALSE(exists(settingsFile())) << "a one-off port is not saved";
}

}  // namespace
}  // namespace zorv::test

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// The window under a real (virtual) X display: zorv centres it, waits for it, and shows
// what OK saved.
TEST_F(ZorvCli, ConfigWindowCentresThePluginsWindowAndShowsWhatOkSaved) {
    if (!exists("/usr/bin/Xvfb") || !exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool";
    // With -displayfd 1 the server picks a free display number and writes it to stdout once it is
    // ready, so reading the first line both waits for the server and tells where it is. The fixed
    // screen size is what the expected window position rests on.
    Process xvfb(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    std::optional<std::string> number = xvfb.firstLine(30s);
    ASSERT_TRUE(number) << xvfb.err();
    const std::string display = ":" + *number;

    ProcessOptions windowOptions;
    // This process is not started through zorv(), so the home and config folders are named here;
    // they are the ones settingsFile() is looked up in at the end.
    windowOptions.env = {{"HOME", fHome.path()},
                         {"XDG_CONFIG_HOME", config()},
                         {"DISPLAY", display},
                         {"ZORV_SERIAL_PORTS", "/dev/ptmx"}};
    Process window({zorvPath(), "config", "--window"}, windowOptions);
    ProcessOptions onDisplay;
    onDisplay.env = {{"DISPLAY", display}};
    onDisplay.timeLimit = 30s;
    // --sync makes xdotool wait until the window appears, and the time limit ends the wait if it
    // never does. --shell prints the position as lines such as X=438 and Y=262.
    ProcessResult found = runProcess({"/usr/bin/xdotool", "search", "--sync", "--name",
                                      "Communication Properties", "getwindowgeometry", "--shell"},
                                     onDisplay);
    ASSERT_EQ(found.status, 0) << found.err;
    // Stays -1 if no such line comes, which fails the comparison with 438 and 262 below.
    int x = -1, y = -1;
    for (const std::string& line : lines(found.out)) {
        if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
    }
    // 148 x 244 around the middle of the 1024 x 768 screen.
    EXPECT_NEAR(x, 512 - 74, 1);
    EXPECT_NEAR(y, 384 - 122, 1);

    // "9600 bps", then OK (the speed buttons at 22,43 and OK at 20,190 in the box at 7,8).
    for (const auto& [dx, dy] : {std::pair<int, int>{36, 51 + 88 + 6}, {77, 210}}) {
        // The offsets count from the window's corner. OK starts at 7 + 20 = 27 and 8 + 190 = 198,
        // so 77,210 lies 50 right and 12 down inside it. With the window at 438,262 the clicks go
        // to 474,407 and 515,472. The speed has to be chosen first, since OK saves and closes.
        ProcessResult click = runProcess({"/usr/bin/xdotool", "mousemove", std::to_string(x + dx),
                                          std::to_string(y + dy), "click", "1"},
                                         onDisplay);
        ASSERT_EQ(click.status, 0) << click.err;
    }
    std::optional<std::string> shown = window.firstLine(30s);
    // Waiting for the exit comes before reading the settings file, so the file is complete by
    // then.
    EXPECT_TRUE(window.wait(30s).exited(0)) << window.err();
    ASSERT_TRUE(shown) << window.err();
    EXPECT_EQ(*shown, "port: serial1 (/dev/ptmx)");
    // Speed 0 is 9600 bps and the default is 115200, so this also proves that the first click hit
    // its button.
    EXPECT_EQ(readText(settingsFile()), "2 line(s):\nserialport = serial1\nspeed = 0\n");
    // The display server goes last, when zorv no longer needs it.
    xvfb.stop(SIGTERM, 30s);
}

}  // namespace
}  // namespace zorv::test
