// zorv get --all --wait as a process against zorv sim --pace as a process, the reader lost in
// the middle of a picture: its cable pulled and plugged back, switched off and on, plugged back
// with another stick in, not back before the wait runs out, and Ctrl-C while zorv waits. What
// the reader was asked for is counted in its frame log.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "reader_process_fixture.h"

namespace zorv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Three pictures of some tens of KiB, with the thumbnail a camera writes into its files: a few
// seconds each at 115200 bps, paced; another `seed` makes other pictures.
sim::PictureStore stick(const std::string& prefix, uint32_t seed) {
    sim::PictureStore store;
    for (uint32_t i = 0; i < 3; ++i)
        store.pictures.push_back(sim::PictureStore::camera(prefix + std::to_string(i + 1) + ".JPG",
                                                           20000 + 4000 * i, seed + i));
    return store;
}

std::string bytesOf(const sim::Picture& picture) {
    return std::string(picture.data.begin(), picture.data.end());
}

// The folder holds the pictures of `store` named in `names`, each byte for byte, and nothing
// else but its import record.
::testing::AssertionResult holdsExactly(const std::string& folder, const sim::PictureStore& store,
                                        const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : Entries(folder))
        if (name != ".zorv-imported") found.push_back(name);
    if (found != names) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << folder << " holds:";
        for (const std::string& name : found) failure << " " << name;
        return failure;
    }
    for (const std::string& name : names) {
        bool same = false;
        for (const sim::Picture& picture : store.pictures)
            if (picture.name == name) same = readText(folder + "/" + name) == bytesOf(picture);
        if (!same) return ::testing::AssertionFailure() << name << " is not the stick's picture";
    }
    return ::testing::AssertionSuccess();
}

// The last line of `err` that zorv's own sentence starts.
std::string lastSentence(const std::string& err) {
    std::string last;
    for (const std::string& line : lines(err))
        if (line.rfind("zorv: ", 0) == 0) last = line;
    return last;
}

// The reader is zorv sim, a process of its own, in place of the fixture's reader.
class WaitForTheReader : public ZorvOnReader {
protected:
    // zorv sim --pace serving the first stick behind a link, logging its frames; `more`: its
    // further options.
    void startSim(std::vector<std::string> more = {}) {
        std::vector<std::string> argv = {zorvPath(), "sim", "--pace", "--folder", fFirst,
                                         "--link",   fLink, "--log",  fLog};
        argv.insert(argv.end(), more.begin(), more.end());
        fSim = std::make_unique<Process>(argv, options(seconds(300)));
        const std::optional<std::string> served = fSim->firstLine(seconds(20));
        ASSERT_TRUE(served) << fSim->err();
        ASSERT_EQ(*served, fLink);
    }
    // Sends the virtual reader `signal`; succeeds once it said `said`.
    ::testing::AssertionResult tellSim(int signal, const std::string& said) {
        const size_t from = fSim->err().size();
        if (fSim->signal(signal) && fSim->waitForErr(said, seconds(10), from))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the virtual reader did not say \"" << said << "\":\n"
               << fSim->err();
    }

    // zorv --port <the link> get --all --out <leaf> MORE...
    std::vector<std::string> get(const std::string& leaf, std::vector<std::string> more) const {
        std::vector<std::string> argv = {zorvPath(), "--port", fLink,       "get",
                                         "--all",    "--out",  fHome / leaf};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }

    // The notes of the commands the reader acted on, from line `from` of its frame log on.
    std::vector<std::string> commands(size_t from = 0) const {
        std::vector<std::string> found;
        const std::vector<std::string> all = lines(readText(fLog));
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].find("host->reader") == std::string::npos) continue;
            const size_t note = all[i].find("  command ");
            if (note != std::string::npos) found.push_back(all[i].substr(note + 2));
        }
        return found;
    }
    size_t logLines() const { return lines(readText(fLog)).size(); }
    // How often the reader was asked for each picture, by its number.
    std::map<int, int> asked() const {
        std::map<int, int> counts;
        const std::string select = "command SelectDownload ";
        for (const std::string& note : commands())
            if (note.rfind(select, 0) == 0) ++counts[std::stoi(note.substr(select.size()))];
        return counts;
    }
    // Succeeds once the reader sent a block of picture `number` after its first (from line
    // `from` of the log on): the picture is cut by what the test does next.
    ::testing::AssertionResult reachMidPicture(int number, Process& get, size_t from = 0) {
        const std::string select = "command SelectDownload " + std::to_string(number) + ":";
        const bool reached = waitUntil(
            [&] {
                if (get.ended()) return true;
                bool selected = false;
                for (const std::string& note : commands(from)) {
                    if (note.rfind(select, 0) == 0) selected = true;
                    if (selected && note.rfind("command NextDownloadBlock", 0) == 0) return true;
                }
                return false;
            },
            seconds(60), milliseconds(20));
        if (reached && !get.ended()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "zorv did not reach picture " << number << ":\n"
                                             << get.wait(seconds(1)).err;
    }
    std::string waitLine() const { return "Waiting for the reader on " + fLink; }

    std::string fLink = fHome / "reader";
    std::string fLog = fHome / "frames.log";
    std::string fFirst = fHome.makeFolder("first-stick");
    sim::PictureStore fStick = stick("DSC0000", 1);
    std::unique_ptr<Process> fSim;

    void SetUp() override {
        for (const sim::Picture& picture : fStick.pictures)
            ASSERT_TRUE(writeText(fFirst + "/" + picture.name, bytesOf(picture)));
    }
};

struct Loss {
    const char* name;
    bool cable;  // the cable pulled and plugged back 5 s later; else switched off and on
};

void PrintTo(const Loss& loss, std::ostream* os) {
    *os << loss.name;
}

class LostMidPicture : public WaitForTheReader, public ::testing::WithParamInterface<Loss> {};

TEST_P(LostMidPicture, GoesOnWhenTheReaderIsBackAndAsksOnlyForTheCutPictureAgain) {
    const Loss loss = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSim());
    Process get(this->get("out", {"--wait"}), options(seconds(150)));
    ASSERT_TRUE(reachMidPicture(2, get));
    if (loss.cable) {
        const Clock::time_point pulled = Clock::now();
        ASSERT_TRUE(tellSim(SIGUSR2, "cable is pulled"));
        ASSERT_TRUE(get.waitForErr(waitLine(), seconds(30))) << get.err();
        std::this_thread::sleep_until(pulled + seconds(5));
        ASSERT_TRUE(tellSim(SIGUSR2, "cable is back in"));
    } else {
        ASSERT_TRUE(tellSim(SIGUSR1, "switched off and on"));
    }
    const Clock::time_point back = Clock::now();
    ProcessResult result = get.wait();
    std::printf("%s: zorv ended %.2f s after the reader was back, %.2f s in all\n", loss.name,
                secondsSince(back), result.seconds);

    EXPECT_TRUE(result.exited(0)) << result.err;
    EXPECT_TRUE(
        holdsExactly(folder("out"), fStick, {"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG"}))
        << result.err;
    // The picture saved before the loss is not fetched again; the one cut starts again.
    EXPECT_EQ(asked(), (std::map<int, int>{{1, 1}, {2, 2}, {3, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Losses, LostMidPicture,
                         ::testing::Values(Loss{"CablePulled", true},
                                           Loss{"SwitchedOffAndOn", false}),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                             return std::string(info.param.name);
                         });

// The other stick's names: its own, or the first stick's (a camera numbers every stick alike).
class AnotherStick : public WaitForTheReader, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnotherStick, WhenBackStopsItSayingSoAndNothingOfItIsSaved) {
    const sim::PictureStore second = stick(GetParam(), 21);
    const std::string secondFolder = fHome.makeFolder("second-stick");
    for (const sim::Picture& picture : second.pictures)
        ASSERT_TRUE(writeText(secondFolder + "/" + picture.name, bytesOf(picture)));
    ASSERT_NO_FATAL_FAILURE(startSim({"--swap-stick", secondFolder}));
    Process get(this->get("out", {"--wait"}), options(seconds(90)));
    ASSERT_TRUE(reachMidPicture(2, get));
    ASSERT_TRUE(tellSim(SIGUSR2, "cable is pulled"));
    ASSERT_TRUE(get.waitForErr(waitLine(), seconds(30))) << get.err();
    ASSERT_TRUE(tellSim(SIGUSR2, "stick was swapped"));
    ProcessResult result = get.wait();

    EXPECT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_NE(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("The Memory Stick in the reader is not the one being imported"),
              std::string::npos)
        << result.err;
    // What was saved before the loss stays; nothing of the other stick is saved, under its
    // own names or the first stick's.
    EXPECT_TRUE(holdsExactly(folder("out"), fStick, {"DSC00001.JPG"})) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Names, AnotherStick, ::testing::Values("IMG_000", "DSC0000"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.param[0] == 'I' ? "OtherNames" : "TheSameNames";
                         });

TEST_F(WaitForTheReader, AWaitThatRunsOutEndsAsARunWithoutIt) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    // Without --wait: the sentence and the status of a pulled cable.
    Process plain(get("plain", {}), options(seconds(60)));
    ASSERT_TRUE(reachMidPicture(2, plain));
    ASSERT_TRUE(tellSim(SIGUSR2, "cable is pulled"));
    const ProcessResult told = plain.wait(seconds(20));
    ASSERT_FALSE(told.timedOut) << told.err;
    ASSERT_NE(told.status, 0) << told.err;
    const std::string sentence = lastSentence(told.err);
    ASSERT_FALSE(sentence.empty()) << told.err;
    // The reader back as it is at its start, for the run with --wait.
    ASSERT_TRUE(tellSim(SIGUSR2, "cable is back in"));
    ASSERT_TRUE(tellSim(SIGUSR1, "switched off and on"));

    const size_t from = logLines();
    Process waiting(get("waiting", {"--wait=20s"}), options(seconds(60)));
    ASSERT_TRUE(reachMidPicture(2, waiting, from));
    const Clock::time_point pulled = Clock::now();
    ASSERT_TRUE(tellSim(SIGUSR2, "cable is pulled"));
    const ProcessResult result = waiting.wait(seconds(25));
    const double took = secondsSince(pulled);
    std::printf("no reader within --wait=20s: zorv ended %.2f s after the cable was pulled\n",
                took);

    EXPECT_FALSE(result.timedOut) << "still waiting 25 s after the loss; " << result.err;
    EXPECT_EQ(result.status, told.status) << result.err;
    EXPECT_NE(result.err.find(waitLine()), std::string::npos) << result.err;
    EXPECT_EQ(lastSentence(result.err), sentence) << result.err;
    EXPECT_GE(took, 19.0) << "it waited as long as asked";
    EXPECT_TRUE(holdsExactly(folder("waiting"), fStick, {"DSC00001.JPG"})) << result.err;
}

TEST_F(WaitForTheReader, CtrlCWhileWaitingEndsAtOnceWithTheStopSentence) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    Process get(this->get("out", {"--wait"}), options(seconds(90)));
    ASSERT_TRUE(reachMidPicture(2, get));
    ASSERT_TRUE(tellSim(SIGUSR2, "cable is pulled"));
    ASSERT_TRUE(get.waitForErr(waitLine(), seconds(30))) << get.err();
    const Clock::time_point interrupted = Clock::now();
    ASSERT_TRUE(get.signal(SIGINT));
    const ProcessResult result = get.wait(seconds(5));
    std::printf("Ctrl-C while waiting: zorv ended %.2f s after it\n", secondsSince(interrupted));

    EXPECT_FALSE(result.timedOut) << "still waiting 5 s after Ctrl-C; " << result.err;
    EXPECT_EQ(result.signal, SIGINT) << "ended by the signal itself; " << result.err;
    const std::vector<std::string> err = lines(result.err);
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("Stopped: "), std::string::npos) << result.err;
    EXPECT_TRUE(holdsExactly(folder("out"), fStick, {"DSC00001.JPG"})) << result.err;
}

}  // namespace
}  // namespace zorv::test
