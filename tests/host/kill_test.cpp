// zorv get killed outright (SIGKILL) at random moments of a paced import: never a partial
// file under a final name, a record that is whole, and the next run imports everything and
// leaves nothing of the killed one behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "record/fixtures.h"
#include "record/import_record.h"
#include "sim/virtual_reader.h"
#include "support/wait_until.h"
#include "zorv_fixture.h"

namespace zorv::test {
namespace {

namespace fx = test::fixtures;
using Clock = std::chrono::steady_clock;

constexpr int kLanes = 3;  // readers killed side by side, to keep the test short
constexpr int kKillsPerLane = 10;
constexpr uint32_t kSeed = 20261222;

std::vector<sim::Picture> stick() {
    std::vector<sim::Picture> pictures;
    for (int i = 1; i <= 3; ++i) {
        const fx::Image image = fx::scene(240, 180, static_cast<uint64_t>(i));
        sim::Picture picture;
        picture.name = "DSC0000" + std::to_string(i) + ".JPG";
        picture.data = fx::jpegWithExif(image, fx::exifBlock({}, "2025:03:04 05:06:07"));
        picture.thumbnail = sim::jpeg::thumbnail(image);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// One reader and one folder, killed again and again.
class Lane {
public:
    Lane(const std::string& home, const std::vector<sim::Picture>& pictures)
        : fHome(home), fPictures(pictures) {
        EXPECT_EQ(mkdir(home.c_str(), 0700), 0);
        sim::Options options;
        options.store.pictures = pictures;
        options.pace = true;
        fReader = std::make_unique<sim::VirtualReader>(std::move(options));
        std::string error;
        EXPECT_TRUE(fReader->start(&error)) << error;
    }

    std::vector<std::string> argv(const std::string& out) const {
        return {zorvPath(), "--port", fReader->devicePath(),
                "--speed",  "115200", "get",
                "--all",    "--into", "%Y",
                "--out",    out};
    }
    ProcessOptions options() const {
        ProcessOptions o;
        o.env = {{"HOME", fHome}, {"XDG_CONFIG_HOME", fHome + "/config"}};
        return o;
    }

    // A whole run, timed: the span the kills are spread over.
    double timedRun(const std::string& out) {
        const Clock::time_point start = Clock::now();
        ProcessResult r = runProcess(argv(out), options());
        EXPECT_EQ(r.status, 0) << r.err;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Kills a run once `moment` returns, then runs again; whether the kill landed inside a
    // transfer (a part of a picture was left staged).
    bool killAndResume(const std::string& out, const std::string& when,
                       const std::function<void()>& moment) {
        {
            Process get(argv(out), options());
            moment();
            get.stop(SIGKILL, std::chrono::seconds(30));
        }
        checkFinalFiles(out, "after a kill " + when);
        const bool midTransfer = partOfAPictureStaged(out);
        // The reader stays at the speed the killed session set; a user unplugs it.
        fReader->powerCycle();
        ProcessResult next = runProcess(argv(out), options());
        EXPECT_EQ(next.status, 0) << next.err;
        checkFinalFiles(out, "after the next run");
        std::vector<std::string> all = Entries(out);
        EXPECT_EQ(all, (std::vector<std::string>{".zorv-imported", "2025"}))
            << "no staging folder, no temporary record: a kill " << when;
        EXPECT_EQ(Entries(out + "/2025").size(), fPictures.size()) << "a kill " << when;
        return midTransfer;
    }
    bool killAndResume(const std::string& out, double delay) {
        return killAndResume(out, "at " + std::to_string(delay) + " s", [delay] {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        });
    }
    // Returns once the reader was asked for a picture's second block: a transfer is under way.
    void waitForTransfer() {
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const sim::FrameLogEntry& entry : fReader->log())
                    if (entry.note.rfind("command NextDownloadBlock", 0) == 0) return true;
                return false;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(2)));
    }

private:
    // A staging folder in `out` holds the first part of a picture, not all of it.
    bool partOfAPictureStaged(const std::string& out) const {
        for (const std::string& name : Entries(out)) {
            if (name.rfind(".zorv-staging-", 0) != 0) continue;
            for (const std::string& file : Entries(out + "/" + name)) {
                const std::string part = readText(out + "/" + name + "/" + file);
                for (const sim::Picture& p : fPictures)
                    if (!part.empty() && part.size() < p.data.size() &&
                        std::string(p.data.begin(), p.data.end()).compare(0, part.size(), part) ==
                            0)
                        return true;
            }
        }
        return false;
    }

    // Every file under a final name is whole, and the record is a whole record.
    void checkFinalFiles(const std::string& out, const std::string& when) {
        for (const std::string& name : Entries(out + "/2025")) {
            const sim::Picture* picture = nullptr;
            for (const sim::Picture& p : fPictures)
                if (p.name == name) picture = &p;
            ASSERT_NE(picture, nullptr) << name << " " << when;
            EXPECT_EQ(readText(out + "/2025/" + name),
                      std::string(picture->data.begin(), picture->data.end()))
                << name << " " << when;
        }
        record::ImportRecord kept;
        const record::LoadResult loaded = record::loadRecord(out, &kept);
        EXPECT_TRUE(loaded.status == record::LoadStatus::Loaded ||
                    loaded.status == record::LoadStatus::Missing)
            << loaded.message << " " << when;
    }

    std::string fHome;
    std::vector<sim::Picture> fPictures;
    std::unique_ptr<sim::VirtualReader> fReader;
};

TEST(KilledImport, NeverLeavesAPartialFileAndTheNextRunCompletesIt) {
    ScratchDir home;
    const std::vector<sim::Picture> pictures = stick();
    std::vector<std::thread> lanes;
    std::atomic<int> midTransfer{0};
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes.emplace_back([&, lane] {
            Lane run(home / ("home-" + std::to_string(lane)), pictures);
            const double span = run.timedRun(home / ("whole-" + std::to_string(lane)));
            std::mt19937 random(kSeed + static_cast<uint32_t>(lane));
            std::uniform_real_distribution<double> moment(0.0, span);
            for (int kill = 0; kill < kKillsPerLane; ++kill)
                midTransfer += run.killAndResume(
                    home / ("out-" + std::to_string(lane) + "-" + std::to_string(kill)),
                    moment(random));
        });
    }
    for (std::thread& lane : lanes) lane.join();
    EXPECT_GT(midTransfer.load(), 0) << "no kill landed inside a transfer";
}

TEST(KilledImport, InsideATransferLeavesAStagedPartThatTheNextRunRemoves) {
    ScratchDir home("zorv-kill");
    Lane run(home / "home", stick());
    EXPECT_TRUE(run.killAndResume(home / "out", "inside a transfer", [&] {
        run.waitForTransfer();
    })) << "the kill left no part of a picture staged";
}

}  // namespace
}  // namespace zorv::test
