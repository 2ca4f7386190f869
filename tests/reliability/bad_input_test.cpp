// zorv given what a user's machine may hold that tests/host does not try: a settings file
// that cannot be read, a port that is no serial line, an output folder that exists but takes
// no files, a disk that fills up, output that nobody reads. Each ends in one sentence and the
// documented exit status, writes nothing it should not, and closes the reader's session.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "host_interface/host_contract.h"
#include "sim/virtual_reader.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

const char kSettingsLeaf[] = ZORV_SETTINGS_FILE;

// A failure told in one sentence: one line on stderr, starting "zorv: ".
::testing::AssertionResult oneSentence(const ProcessResult& r) {
    if (r.timedOut) return ::testing::AssertionFailure() << "still running after the time limit";
    if (r.signal != 0) return ::testing::AssertionFailure() << "killed by signal " << r.signal;
    const std::string& err = r.err;
    if (err.empty() || err.back() != '\n' || err.find('\n') != err.size() - 1 ||
        err.rfind("zorv: ", 0) != 0)
        return ::testing::AssertionFailure() << "stderr was:\n" << err;
    return ::testing::AssertionSuccess();
}

sim::Picture Picture(const std::string& name, size_t size, uint32_t seed) {
    return sim::PictureStore::synthetic(name, size, seed);
}

class ZorvBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(config().c_str(), 0700), 0);
        ASSERT_EQ(mkdir(tmp().c_str(), 0700), 0);
    }
    void TearDown() override {
        if (fReader) fReader->stop();
    }

    std::string config() const { return fRoot + "/config"; }
    std::string Settings() const { return config() + "/" + kSettingsLeaf; }
    std::string out() const { return fRoot + "/out"; }
    // zorv's temporary folder (its one-off settings go there).
    std::string tmp() const { return fRoot + "/tmp"; }

    ProcessResult zorv(std::vector<std::string> args, ProcessOptions options = {}) {
        args.insert(args.begin(), zorvPath());
        options.env.emplace("HOME", fRoot);
        options.env.emplace("XDG_CONFIG_HOME", config());
        options.env.emplace("TMPDIR", tmp());
        // No serial port of this machine is ever greeted.
        options.env.emplace("ZORV_SERIAL_PORTS", fRoot + "/no-such-tty");
        return runProcess(args, options);
    }
    // Killed after `limit`.
    static ProcessOptions within(std::chrono::milliseconds limit) {
        ProcessOptions options;
        options.timeLimit = limit;
        return options;
    }
    void startReader(std::vector<sim::Picture> pictures) {
        sim::Options options;
        options.store.pictures = std::move(pictures);
        options.blockSize = 1024;
        fPictures = options.store.pictures;
        fReader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(fReader->start(&error)) << error;
    }
    // zorv with a one-off port: the reader's pseudo-terminal at 115200 bps.
    std::vector<std::string> onReader(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", fReader->devicePath(), "--speed", "115200"});
        return args;
    }

    ScratchDir fScratch{"zorv-bad-input"};
    const std::string fRoot = fScratch.path();
    std::vector<sim::Picture> fPictures;
    std::unique_ptr<sim::VirtualReader> fReader;
};

struct UnreadableSettings {
    const char* name;
    bool (*make)(const std::string& path);
    bool (*unchanged)(const std::string& path);
};

bool isEmptyFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && Entries(path).empty();
}
bool isFifo(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

const UnreadableSettings kUnreadable[] = {
    {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, isEmptyFolder},
    // Opening a FIFO for reading waits for a writer that never comes.
    {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, isFifo},
};

void PrintTo(const UnreadableSettings& kind, std::ostream* out) {
    *out << kind.name;
}

class UnreadableSettingsTest : public ZorvBadInput,
                               public ::testing::WithParamInterface<UnreadableSettings> {};

// The user's settings are not silently replaced by the defaults: zorv says which file it
// cannot read, and leaves it as it is.
TEST_P(UnreadableSettingsTest, NamesTheFileAndLeavesItAlone) {
    const UnreadableSettings& kind = GetParam();
    ASSERT_TRUE(kind.make(Settings()));
    const std::vector<std::vector<std::string>> commands = {
        {"config"}, {"config", "--port", "/dev/ttyUSB9"}, {"list"}, {"--speed", "9600", "check"}};
    for (const auto& args : commands) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        const ProcessResult r = zorv(args, within(5s));
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_TRUE(oneSentence(r)) << shown;
        EXPECT_NE(r.err.find(Settings()), std::string::npos) << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_TRUE(kind.unchanged(Settings())) << shown;
        EXPECT_EQ(Entries(config()), std::vector<std::string>{kSettingsLeaf}) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableSettingsTest, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// A device or file that is no terminal is refused as a port, and nothing is written into it.
TEST_F(ZorvBadInput, APortThatIsNoSerialLineIsRefusedUntouched) {
    const std::string file = fRoot + "/notes.txt";
    const std::string text = "the user's own notes\n";
    {
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    for (const std::string& port : {std::string("/dev/null"), file, fRoot}) {
        const ProcessResult r = zorv({"--port", port, "list"}, within(30s));
        EXPECT_EQ(r.status, 1) << port;
        EXPECT_TRUE(oneSentence(r)) << port;
        EXPECT_NE(r.err.find(port), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << port;
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readBytes(file, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    EXPECT_EQ(Entries(config()), std::vector<std::string>{}) << "a one-off port is not saved";
}

// A folder that is there but takes no files (even root cannot write in /proc) stops the
// command before the reader is asked anything.
TEST_F(ZorvBadInput, AnExistingFolderThatTakesNoFilesStopsBeforeAnything) {
    startReader({Picture("A.JPG", 100, 1)});
    std::vector<std::string> folders = {"/proc"};
    if (geteuid() != 0) {
        const std::string locked = fRoot + "/locked";
        ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
        folders.push_back(locked);
    }
    for (const std::string& folder : folders) {
        for (const char* command : {"get", "thumbs"}) {
            const ProcessResult r = zorv(onReader({command, "--out", folder}), within(30s));
            EXPECT_EQ(r.status, 1) << command << " " << folder;
            EXPECT_TRUE(oneSentence(r)) << command << " " << folder;
            EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(fReader->stats().commands, 0u) << "the reader was not even asked";
}

struct FullDiskCase {
    const char* name;
    bool ignoreSignal;  // false: the default action of SIGXFSZ, as under `ulimit -f`
};

void PrintTo(const FullDiskCase& c, std::ostream* out) {
    *out << c.name;
}

class FullDiskTest : public ZorvBadInput, public ::testing::WithParamInterface<FullDiskCase> {};

// Room for the first picture only: it is kept, the second is not left half written anywhere
// in the folder, and the session is closed, so the reader is back at 9600 bps for the next.
TEST_P(FullDiskTest, KeepsWhatFitAndClosesTheSession) {
    startReader({Picture("ONE.JPG", 20000, 1), Picture("TWO.JPG", 60000, 2)});
    ProcessOptions options = within(30s);
    options.fileSizeLimit = 40000;
    options.ignoreFileSizeSignal = GetParam().ignoreSignal;
    ProcessResult r = zorv(onReader({"get", "--out", out()}), options);
    EXPECT_EQ(r.status, 3) << "one picture saved, one not: a partial import";
    // The sentence, then the summary line.
    const size_t summary =
        r.err.find("Saved 1, already there 0, saved under a new name 0, failed 1, not tried 0; ");
    EXPECT_NE(summary, std::string::npos) << r.err;
    r.err = r.err.substr(0, summary);
    EXPECT_TRUE(oneSentence(r));
    EXPECT_NE(r.err.find("icture 2"), std::string::npos) << r.err;
    EXPECT_EQ(Entries(out()), (std::vector<std::string>{".zorv-imported", "ONE.JPG"}))
        << "the picture that fit and the import record";
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(readBytes(out() + "/ONE.JPG", &bytes) && bytes == fPictures[0].data);
    EXPECT_EQ(fReader->lineBps(), 9600u) << "the session was not closed";
    EXPECT_EQ(Entries(tmp()), std::vector<std::string>{}) << "left in zorv's temporary folder";
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskTest,
                         ::testing::Values(FullDiskCase{"disk_full", true},
                                           FullDiskCase{"file_size_limit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Output piped into a program that has already gone (`zorv list | head -1`): zorv is not cut
// down between two calls of the plugin, and the session still closes, so the next zorv finds
// the reader at 9600 bps.
TEST_F(ZorvBadInput, OutputThatNobodyReadsStillClosesTheSession) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"get", "--out", out()}}) {
        // A reader of its own each time: one left at 115200 bps would not hear the next.
        startReader({Picture("ONE.JPG", 3000, 1), Picture("TWO.JPG", 3000, 2)});
        ProcessOptions options = within(30s);
        options.stdoutGone = true;
        const ProcessResult r = zorv(onReader(args), options);
        EXPECT_EQ(r.signal, 0) << args[0] << ": killed by signal " << r.signal;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << args[0] << ": exit " << r.status;
        EXPECT_EQ(fReader->lineBps(), 9600u) << args[0] << ": the session was not closed";
        EXPECT_EQ(Entries(tmp()), std::vector<std::string>{})
            << args[0] << ": left in zorv's temporary folder";
    }
    for (const std::string& entry : Entries(out()))
        EXPECT_TRUE(entry == "ONE.JPG" || entry == "TWO.JPG" || entry == ".zorv-imported")
            << entry << " left in the folder";
}

}  // namespace
}  // namespace zorv::test
