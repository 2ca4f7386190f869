// zorv's own sentences for a wrong command line, a port that is no serial port and the
// settings, each with its exit status, through the real process; and what its help shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "zorv_fixture.h"

namespace zorv::test {
namespace {

// Runs the real zorv process once per table row and compares its exit status and stderr with the
// expected text, mostly as whole strings, so a changed comma fails a test. Rows go through zorv(),
// whose result carries status, err and out. Runs within one test body share the fixture's home
// folder and settings file, so the order matters where one part expects no settings file and a
// later part saves one. Status 2 stands for arguments zorv refuses, status 1 for a port or
// settings file that fails at run time, and 0 for success, even with a note on stderr.
class ZorvMessages : public ZorvUser {};

// The rows fill this by position, so the order of the fields is part of every row: arguments,
// status, stderr.
struct MessageCase {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of stderr
};

// Spliced into three expected sentences: no command at all, an unknown command, and help for an
// unknown one. The order of the names and the closing "or" are compared too, so a new command has
// to be added here at the place where zorv prints it.
const char kCommands[] =
    "help, info, ports, config, check, find, sim, list, thumbs, get, verify or demo";

TEST_F(ZorvMessages, EachWrongCommandLineGetsItsOwnSentence) {
    // A std::string copy, because + cannot join a string literal to a char array.
    const std::string commands = kCommands;
    // Similar rows differ on purpose. In "--speed --port x list" an option follows --speed, so the
    // value is simply missing; in "--port list" the next word is a command, so the sentence shows
    // where the value goes. "-o a --out b" counts as one option given twice and is named by its
    // long form. "--force" is unknown before the command, although get takes it. For the range 4-2
    // the sentence offers the turned range, 2-4.
    const MessageCase cases[] = {
        {{}, 2, "zorv: give a command: " + commands + " (zorv help tells more).\n"},
        {{"frob"},
         2,
         "zorv: 'frob' is not a command of zorv; the commands are " + commands +
             " (zorv help tells more).\n"},
        {{"-x", "list"}, 2, "zorv: unknown option -x (zorv help lists the options).\n"},
        {{"--bogus"}, 2, "zorv: unknown option --bogus (zorv help lists the options).\n"},
        {{"--json", "-v", "list"},
         2,
         "zorv: --json belongs after the command (zorv list --json).\n"},
        {{"--force", "list"}, 2, "zorv: unknown option --force (zorv help lists the options).\n"},
        {{"--port"}, 2, "zorv: --port needs a value (--port NAME).\n"},
        {{"--speed", "--port", "x", "list"}, 2, "zorv: --speed needs a value (--speed BPS).\n"},
        {{"--port", "list"},
         2,
         "zorv: --port needs a value before the command (zorv --port NAME list).\n"},
        {{"list", "--plugin"}, 2, "zorv: --plugin needs a value (--plugin PATH).\n"},
        {{"--port", "a", "--port", "b", "list"}, 2, "zorv: --port is given twice; give it once.\n"},
        {{"--port", "a", "list", "--port", "b"}, 2, "zorv: --port is given twice; give it once.\n"},
        {{"get", "-o", "a", "--out", "b"}, 2, "zorv: --out is given twice; give it once.\n"},
        {{"get", "--bogus"},
         2,
         "zorv: unknown option --bogus for get (zorv help get lists its options).\n"},
        {{"list", "3"}, 2, "zorv: unexpected 3 after list (zorv help list tells more).\n"},
        {{"--port", "/dev/ttyS0", "ports"},
         2,
         "zorv: --port is not for zorv ports, which does not use the saved port (zorv help "
         "ports tells more).\n"},
        {{"--speed", "9600", "demo"},
         2,
         "zorv: --speed is not for zorv demo, which does not use the saved port (zorv help "
         "demo tells more).\n"},
        {{"help", "frob"},
         2,
         "zorv: 'frob' is not a command of zorv; the commands are " + commands +
             " (zorv help tells more).\n"},
        {{"get", "4-2"},
         2,
         "zorv: The range 4-2 runs backwards: give the lower number first (2-4).\n"},
        {{"thumbs", "1,x"},
         2,
         "zorv: x (in 1,x) is not a picture number: give numbers counted from 1 as zorv list "
         "shows them, ranges (2-4, 3-) or lists (1,3,5).\n"},
        {{"get", "-2"}, 2, "zorv: -2 is not a picture number: pictures count from 1.\n"},
        {{"get", "0-3"}, 2, "zorv: There is no picture 0 (in 0-3): pictures count from 1.\n"},
        {{"get", "--all", "2-"}, 2, "zorv: Give either --all or picture numbers, not both.\n"},
        {{"sim", "--block-size", "abc"},
         2,
         "zorv: sim: could not convert: --block-size = abc (zorv help sim tells more).\n"},
    };
    for (const MessageCase& c : cases) {
        std::string shown;
        // Quotes mark where an argument starts and ends, so a failing row reads like 'get' '4-2'.
        // The row without arguments leaves this empty.
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        ProcessResult r = zorv(c.args);
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        EXPECT_EQ(r.err, c.err) << shown;
        // A refused command line must keep stdout empty, so a script reading the output never
        // takes an error for data.
        EXPECT_EQ(r.out, "") << shown;
    }
    // Looked at once after the loop: all the rows ran with the same settings path, so a file
    // written by one of them would normally still be there.
    EXPECT_FALSE(exists(settingsFile())) << "a usage error saves nothing";
}

TEST_F(ZorvMessages, APortThatIsNoSerialPortIsCalledSo) {
    // Has to exist before the loop, since the first row expects to be told of a plain file and not
    // of a missing one.
    writeText(fHome / "plain", "not a tty");
    const std::pair<std::string, std::string> cases[] = {
        {fHome / "plain", " is not a serial port: it is a plain file"},
        {fHome.path(), " is not a serial port: it is a folder"},
        {"/dev/null", " is not a serial port: it is a device that is no terminal"},
    };
    for (const auto& [port, told] : cases) {
        ProcessResult r = zorv({"--port", port, "check"});
        // Status 1 and not 2: the command line is well formed, and the port turns out to be
        // unusable only when zorv looks at it.
        EXPECT_EQ(r.status, 1) << port << r.err;
        EXPECT_EQ(r.err, "zorv: " + port + told + "; zorv ports lists the serial ports.\n");
    }
    // The content must survive the attempt, which shows that nothing was sent to the file while
    // finding out what it is.
    EXPECT_EQ(readText(fHome / "plain"), "not a tty");
}

TEST_F(ZorvMessages, ConfigWarnsOfAPortThatIsNotThereAndSavesIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"serial7",
         "Note: there is no serial port named serial7 on this machine now (zorv ports lists "
         "them); saved anyway.\n"},
        {"/dev/ttyUSB97",
         "Note: there is no device /dev/ttyUSB97 on this machine now (zorv ports lists the "
         "ports); saved anyway.\n"},
    };
    for (const auto& [port, note] : cases) {
        // With one device in the list, serial1 is the only numbered port, so serial7 is missing
        // whatever hardware the test machine has.
        ProcessResult r = zorv({"config", "--port", port}, {{"ZORV_SERIAL_PORTS", "/dev/ptmx"}});
        EXPECT_EQ(r.status, 0) << r.err;
        // The note stands alone on stderr without the "zorv: " prefix of the errors, and the
        // status stays 0 because the port is saved all the same.
        EXPECT_EQ(r.err, note);
        // The newline in the searched text ends the name, so a longer port name that merely starts
        // the same does not match. The second round also shows that an already saved port is
        // replaced.
        EXPECT_NE(readText(settingsFile()).find("serialport = " + port + "\n"), std::string::npos);
    }
}

TEST_F(ZorvMessages, ALinkTooLongForTheSettingsFileIsRefusedWithTheDeviceItLeadsTo) {
    // As long as the stable names of USB adapters under /dev/serial/by-id are.
    std::string link =
        fHome / ("usb-FTDI_FT232R_USB_UART_A10KZ9QX-if00-port0-" + std::string(20, 'x'));
    // The link's own name has 45 + 20 = 65 characters, and the path of the home folder comes on
    // top. Without the link the refusal could not name a target, so a failure here ends the test.
    ASSERT_EQ(symlink("/dev/ptmx", link.c_str()), 0);
    ProcessResult r = zorv({"config", "--port", link});
    // Unlike a port that is merely absent, which is saved with a note, a name that does not fit
    // into the file is refused as a usage error.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(oneSentence(r.err));
    EXPECT_NE(r.err.find("a line of the settings file holds a port name of at most"),
              std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find("It leads to /dev/ptmx now; save that instead (zorv config --port /dev/ptmx)."),
        std::string::npos)
        << r.err;
    // Must be checked before the second half, which saves a port and so creates the file.
    EXPECT_FALSE(exists(settingsFile()));

    // The same target behind a shorter path is accepted, so it is the length that matters and not
    // the link. The link itself is saved, not /dev/ptmx.
    std::string shortLink = fHome / "by-id-port";
    ASSERT_EQ(symlink("/dev/ptmx", shortLink.c_str()), 0);
    ProcessResult saved = zorv({"config", "--port", shortLink});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_NE(readText(settingsFile()).find("serialport = " + shortLink + "\n"), std::string::npos);
}

TEST_F(ZorvMessages, ASettingsFileThatCannotBeReadIsToldOnceAndLeftAsItIs) {
    // mkdir makes one level at a time, so the config folder comes first. A folder in the place of
    // the file makes reading fail for root as well, which taking away the read permission would
    // not.
    ASSERT_EQ(mkdir(config().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(settingsFile().c_str(), 0700), 0);
    const std::string told =
        "zorv: Cannot read the settings file " + settingsFile() + ": it is a folder.\n";
    // Two rows show or change the settings and two would need the saved port; all four must stop
    // at the same sentence. With -v nothing may be added to it.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"config"}, {"config", "--port", "serial2"}, {"-v", "list"}, {"check"}}) {
        ProcessResult r = zorv(args);
        EXPECT_EQ(r.status, 1) << args[0];
        // Equality with one sentence also rules out telling it twice. The last argument labels the
        // row, because two of the rows begin with config.
        EXPECT_EQ(r.err, told) << args.back();
        // The folder must still be there and empty: config --port serial2 may neither replace it
        // nor leave a file inside.
        EXPECT_EQ(Entries(settingsFile()), std::vector<std::string>{});
    }
}

TEST_F(ZorvMessages, HelpShowsEachCommandWithTheGlobalOptionsItTakes) {
    ProcessResult all = zorv({"help"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, zorv({"--help"}).out);
    EXPECT_NE(all.out.find("3 some pictures were imported and some were not"), std::string::npos);
    // The full stop closes each list, so a superfluous option fails too: "-v/--verbose." for ports
    // would not match if ", --plugin PATH" followed. info takes no port or speed, and ports and
    // sim do not take a plugin either.
    const std::pair<const char*, const char*> cases[] = {
        {"get", "--port NAME, --speed BPS, -v/--verbose, --plugin PATH."},
        {"thumbs", "--port NAME, --speed BPS, -v/--verbose, --plugin PATH."},
        {"list", "--port NAME, --speed BPS, -v/--verbose, --plugin PATH."},
        {"info", "-v/--verbose, --plugin PATH."},
        {"ports", "-v/--verbose."},
        {"sim", "-v/--verbose."},
    };
    for (const auto& [command, globals] : cases) {
        ProcessResult help = zorv({"help", command});
        EXPECT_EQ(help.status, 0) << command;
        // Both ways of asking for help must give the same text, byte for byte.
        EXPECT_EQ(help.out, zorv({command, "--help"}).out) << command;
        EXPECT_NE(help.out.find(std::string("Usage: zorv ") + command), std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find(std::string("Global options it takes (before or after ") + command +
                                "): " + globals),
                  std::string::npos)
            << help.out;
    }
    ProcessResult get = zorv({"help", "get"});
    EXPECT_NE(get.out.find("[N...]"), std::string::npos) << get.out;
    EXPECT_NE(get.out.find("  N ...  "), std::string::npos) << get.out;
    // The argument is to be shown as N, in the usage line and in the list below it, and not under
    // the placeholder TEXT.
    EXPECT_EQ(get.out.find("TEXT"), std::string::npos) << get.out;
    for (const char* option : {"-o,--out DIR", "-f,--force", "-q,--quiet", "--dry-run", "--json"})
        EXPECT_NE(get.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace zorv::test
