// zorv as a process when the reader or the port misbehaves: a reader left at another speed by a
// run that never closed (with and without the run's speed note), a port with nothing on it, a
// newcomer's reader on another port than the default, a reader that keeps 9600, one gone quiet
// mid-download, two imports on one port, and zorv find over several ports. Each bound is the
// test's limit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "device/BSerialPort.h"
#include "importer/session/speed_note.h"
#include "reader_process_fixture.h"

namespace zorv::test {
namespace {

// One case: the speed the killed run leaves the reader at, and whether its speed note is still
// there when the next run starts.
struct LeftAt {
    uint32_t bps;
    bool note;
};

class ReaderLeftAtAnotherSpeed : public ZorvOnReader,
                                 public ::testing::WithParamInterface<LeftAt> {};

// The fixture kills a get at the given speed; the list that follows must find the reader there,
// close its own session at 9600 bps and clear the note.
TEST_P(ReaderLeftAtAnotherSpeed, IsFoundSetBackAndListed) {
    const LeftAt left = GetParam();
    // This local hides the fixture's options() method, which is why the calls below are written
    // this->options().
    sim::Options options;
    // The kill has to land inside a picture. Paced, 20000 bytes need at least 20000 * 8 / 115200 =
    // 1.4 s even at the highest speed, which leaves time to see a block asked for.
    options.pace = true;
    options.store = pictures(2, 20000);
    startReader(std::move(options));
    leaveReaderAt(left.bps);
    // Checked before the folder is removed: had the run written no note, the case without one
    // would differ in nothing from the others.
    ASSERT_EQ(notes().size(), 1u) << "the killed run's note stays";
    if (!left.note) removeTree(fHome / "state");

    // Found within 10 s, by the note or by the short greetings at every speed.
    ProcessResult list = runProcess(zorv({"list"}), this->options(seconds(10)));
    std::printf("left at %u bps, %s note: listed in %.2f s\n", left.bps,
                left.note ? "with a" : "without a", list.seconds);
    EXPECT_TRUE(list.exited(0)) << list.err;
    // Compared whole, so the message about the speed has to go to stderr and leave stdout to the
    // listing.
    EXPECT_EQ(list.out, "1\tP1.JPG\n2\tP2.JPG\n");
    EXPECT_NE(list.err.find("The reader was left at " + std::to_string(left.bps) +
                            " bps by an earlier session; it is back at 9600 bps."),
              std::string::npos)
        << list.err;
    EXPECT_EQ(reader().lineBps(), 9600u);
    // A note kept past this point would name a speed the reader is no longer at.
    EXPECT_TRUE(notes().empty());
}

// The suffix keeps the two 115200 cases apart, since gtest needs unique names: {115200, false}
// becomes At115200WithoutNote.
std::string leftName(const ::testing::TestParamInfo<LeftAt>& info) {
    return "At" + std::to_string(info.param.bps) + (info.param.note ? "WithNote" : "WithoutNote");
}

INSTANTIATE_TEST_SUITE_P(EachSpeed, ReaderLeftAtAnotherSpeed,
                         ::testing::Values(LeftAt{19200, true}, LeftAt{38400, true},
                                           LeftAt{57600, true}, LeftAt{115200, true},
                                           LeftAt{115200, false}),
                         leftName);

using ReaderTrouble = ZorvOnReader;

TEST_F(ReaderTrouble, AReaderThatKeeps9600GetsTheAdviceOfALowerSpeed) {
    sim::Options options;
    // No --speed is given, so the expected message also pins 115200 as the speed zorv asks for by
    // itself and 57600 as the one it advises next.
    options.ignoreSpeedChange = true;
    startReader(std::move(options));
    ProcessResult check = runProcess(zorv({"check"}), this->options(seconds(100)));
    std::printf("speed not taken: told in %.2f s\n", check.seconds);
    EXPECT_TRUE(check.exited(1)) << check.err;
    EXPECT_NE(check.err.find("zorv: The reader on " + port() +
                             " answered at 9600 bps but did not take 115200 bps; try a lower "
                             "speed (zorv --speed 57600 check), and save it with zorv config "
                             "--speed 57600."),
              std::string::npos)
        << check.err;
    EXPECT_EQ(reader().lineBps(), 9600u);
    EXPECT_TRUE(notes().empty()) << "the reader is at 9600: nothing to note";
}

TEST_F(ReaderTrouble, AReaderGoneQuietMidDownloadIsGivenUpWithin75SecondsOfItsLastAnswer) {
    sim::Options options;
    options.store = pictures(1, 20000);
    // 20000 bytes in blocks of 1024 make 20 blocks. The 13 replies left after the greeting cannot
    // cover them, so the silence falls before the picture is whole.
    options.blockSize = 1024;
    // Silent a few blocks into the picture, after the 8 replies to the importer's own greeting.
    options.rules = {{sim::Fault::FallSilent, 8 + 13}};
    startReader(std::move(options));
    // The 120 s limit lies well above the 75 s bound, so a run that is too slow can still end by
    // itself and have its time measured.
    ProcessResult get =
        runProcess(zorv({"get", "--out", folder("out")}), this->options(seconds(120)));
    // Counted from the reader's last reply, not from the start of the run, and taken as soon as
    // the process has ended so that nothing else adds to it.
    const double quiet = secondsSince(lastReply());
    std::printf("quiet reader: zorv ended %.2f s after the last answer\n", quiet);
    EXPECT_TRUE(get.exited(1)) << get.err;
    EXPECT_NE(get.err.find("stopped answering while sending picture 1"), std::string::npos)
        << get.err;
    // The slow close is told while it lasts, before the summary of the import.
    const size_t slow = get.err.find("is slow to answer while the session closes");
    ASSERT_NE(slow, std::string::npos) << get.err;
    EXPECT_LT(slow, get.err.find("Saved 0, already there 0,")) << get.err;
    EXPECT_LT(quiet, 75.0);
    // Stricter than onlyWholePictures, which would let an import record pass: here the folder must
    // hold nothing.
    EXPECT_TRUE(Entries(folder("out")).empty()) << "no partial file";
}

TEST_F(ReaderTrouble, ASecondImportOnThePortFailsAtOnceAndTheFirstCompletes) {
    sim::Options options;
    // Pacing keeps the first import busy while the second is tried: two pictures take at least 2.8
    // s at 115200 bps, and the second has to fail within 1 s.
    options.pace = true;
    options.store = pictures(2, 20000);
    startReader(std::move(options));
    Process first(zorv({"get", "--out", folder("first")}), this->options());
    // A block asked for shows that the first run has the port open and is inside a picture;
    // started earlier, the second could win the port.
    ASSERT_TRUE(waitForCommand("NextDownloadBlock")) << first.err();
    ProcessResult second =
        runProcess(zorv({"get", "--out", folder("second")}), this->options(seconds(5)));
    std::printf("port in use: told in %.2f s\n", second.seconds);
    EXPECT_TRUE(second.exited(1)) << second.err;
    EXPECT_LT(second.seconds, 1.0);
    // The whole of stderr is compared, so the refusal is the one thing said. Both runs get the
    // same lock folder from options().
    EXPECT_EQ(second.err, "zorv: The port " + port() + " is in use by another program (pid " +
                              std::to_string(first.pid()) + ", zorv).\n");
    EXPECT_FALSE(exists(folder("second"))) << "it touched nothing";

    ProcessResult done = first.wait(seconds(60));
    EXPECT_TRUE(done.exited(0)) << done.err;
    // The names are checked as well as the bytes, because onlyWholePictures also succeeds on an
    // empty folder.
    EXPECT_EQ(Entries(folder("first")),
              (std::vector<std::string>{".zorv-imported", "P1.JPG", "P2.JPG"}));
    EXPECT_TRUE(onlyWholePictures(folder("first"), pictures(2, 20000)));
    EXPECT_EQ(reader().lineBps(), 9600u);
}

// A pseudo-terminal nobody answers on.
class SilentLine {
public:
    // The other end can be opened only after grantpt and unlockpt. If a step fails, path() stays
    // empty. The name is copied at once, as ptsname may reuse its buffer.
    SilentLine() {
        fMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (fMaster >= 0 && grantpt(fMaster) == 0 && unlockpt(fMaster) == 0)
            fPath = ptsname(fMaster);
    }
    // Closing the master hangs up the line, so a SilentLine has to outlive the processes run on
    // its path.
    ~SilentLine() {
        if (fMaster >= 0) close(fMaster);
    }
    const std::string& path() const { return fPath; }

private:
    int fMaster = -1;
    std::string fPath;
};

TEST_F(ReaderTrouble, APortWithNothingOnItIsToldWithinTenSecondsWithoutThePluginsGreetings) {
    // One line serves both passes, and the pass without a note comes first, before any note for
    // this path is written.
    SilentLine silent;
    // A note makes the greeting at its speed wait longer: the slowest way to silence.
    for (const bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "with a note" : "without a note");
        if (noted) {
            // noteSpeed runs in this process, not in zorv, so the variable is set here to the same
            // state folder that options() hands to the child.
            ScopedEnv state("XDG_STATE_HOME", fHome / "state");
            ASSERT_TRUE(importer::noteSpeed(silent.path(), 57600));
        }
        ProcessResult check =
            runProcess({zorvPath(), "--port", silent.path(), "check"}, this->options(seconds(10)));
        std::printf("nothing on the port, %s note: told in %.2f s\n", noted ? "a" : "no",
                    check.seconds);
        EXPECT_TRUE(check.exited(1)) << check.err;
        // rfind from position 0 matches only at the start: stderr must open with this sentence,
        // while what follows it is left free.
        EXPECT_EQ(check.err.rfind("zorv: No reader answered on " + silent.path() +
                                      " at any speed; check that it is switched on and "
                                      "connected to this port, or let zorv find look for it on "
                                      "every port",
                                  0),
                  0u)
            << check.err;
        EXPECT_EQ(check.err.find("Greeting the reader"), std::string::npos) << check.err;
    }
}

TEST_F(ReaderTrouble, ANewcomersFirstListFindsTheReaderOnAnotherPortAndSavesNothing) {
    sim::Options options;
    options.pace = true;
    options.store = pictures(2, 20000);
    startReader(std::move(options));
    SilentLine silent;
    ProcessOptions newcomer = this->options(seconds(10));
    // Ports are named by their place in this list: the silent line is serial1 and the reader
    // serial2, the name expected below.
    newcomer.env["ZORV_SERIAL_PORTS"] = silent.path() + ":" + port();

    ProcessResult list = runProcess({zorvPath(), "list"}, newcomer);
    std::printf("a newcomer's first list: %.2f s\n", list.seconds);
    EXPECT_TRUE(list.exited(0)) << list.err;
    EXPECT_EQ(list.out, "1\tP1.JPG\n2\tP2.JPG\n");
    EXPECT_NE(list.err.find("This run uses serial2 (" + port() + "); zorv config --port " + port() +
                            " saves it for the next ones."),
              std::string::npos)
        << list.err;
    EXPECT_TRUE(Entries(fHome / "config").empty()) << "nothing saved";

    // A saved port is the user's choice: nothing answers there, nothing else is greeted.
    ASSERT_TRUE(writePluginSettings(fHome.makeFolder("config"), silent.path(), 4));
    // Counted after the list, whose own frames are in the log. The reader's port is still in the
    // newcomer's list, so an unchanged count shows that the saved port kept zorv from trying it.
    const size_t heard = reader().log().size();
    ProcessResult check = runProcess({zorvPath(), "check"}, newcomer);
    EXPECT_TRUE(check.exited(1)) << check.err;
    EXPECT_NE(check.err.find("No reader answered on " + silent.path() + " at any speed"),
              std::string::npos)
        << check.err;
    EXPECT_EQ(reader().log().size(), heard);
}

TEST_F(ReaderTrouble, FindSkipsABusyPortSaysWhereTheReaderWasLeftAndSavesItsPort) {
    sim::Options options;
    options.pace = true;
    options.store = pictures(1, 20000);
    startReader(std::move(options));
    leaveReaderAt(38400);
    SilentLine silent;
    sim::VirtualReader other{sim::Options{}};
    std::string error;
    ASSERT_TRUE(other.start(&error)) << error;
    // The test itself holds this port, so the message must name the test's own pid.
    BSerialPort held;
    ASSERT_GE(held.Open(other.devicePath().c_str()), 0);

    ProcessOptions find = this->options(seconds(30));
    // The order sets the names: serial1 is silent, serial2 is held, serial3 is the reader. It
    // comes last, so find has to get past both others to reach it.
    find.env["ZORV_SERIAL_PORTS"] = silent.path() + ":" + other.devicePath() + ":" + port();
    ProcessResult found = runProcess({zorvPath(), "find", "--save"}, find);
    std::printf("find over three ports: %.2f s\n", found.seconds);
    EXPECT_TRUE(found.exited(0)) << found.err;
    // Three ports at 3 s each give 9 s, far below the 30 s limit of the process.
    EXPECT_LT(found.seconds, 3 * 3.0) << "a few seconds a port at most";
    EXPECT_EQ(found.out, "The reader answered on serial3 (" + port() +
                             ") at 38400 bps: it was left there by an earlier session and is "
                             "back at 9600 bps now.\n");
    EXPECT_NE(found.err.find("The port " + other.devicePath() +
                             " is in use by another program (pid " + std::to_string(getpid())),
              std::string::npos)
        << found.err;
    EXPECT_NE(found.err.find("Skipped serial2."), std::string::npos) << found.err;
    EXPECT_EQ(reader().lineBps(), 9600u);
    EXPECT_TRUE(other.log().empty()) << "the busy port was not touched";

    // options() leaves ZORV_SERIAL_PORTS unset, so this run and the list below can know the port
    // only from what --save wrote to the shared config folder.
    ProcessResult config = runProcess({zorvPath(), "config"}, this->options());
    EXPECT_NE(config.out.find("port: " + port() + "\n"), std::string::npos) << config.out;

    // The reader saved, zorv finds it without --port.
    ProcessResult list = runProcess({zorvPath(), "list"}, this->options(seconds(10)));
    EXPECT_TRUE(list.exited(0)) << list.err;
}

TEST_F(ReaderTrouble, FindWithoutAReaderSaysSoAndFails) {
    SilentLine silent;
    ProcessOptions find = this->options(seconds(30));
    find.env["ZORV_SERIAL_PORTS"] = silent.path();
    ProcessResult found = runProcess({zorvPath(), "find"}, find);
    EXPECT_TRUE(found.exited(1)) << found.err;
    // An exact match: a search that finds nothing prints this one sentence and no progress or
    // advice besides.
    EXPECT_EQ(found.err, "zorv: No reader answered on serial1 (" + silent.path() +
                             ") at any speed; check that it is switched on and connected.\n");
    // The same 3 s a port that the search over three ports is allowed.
    EXPECT_LT(found.seconds, 3.0);
}

}  // namespace
}  // namespace zorv::test
