// The import window's grid against the protocol's ceiling: the window's backend (what the
// window drives, without GTK) connects to the paced virtual reader of this process, counts
// the pictures, names them and lists each with its thumbnail, as Connect does. The time is
// from connect() to the listing's end, the last thumbnail told; the ceiling is the line time
// of the frames that crossed meanwhile (both directions) and the plugin's pauses, read from
// the reader's frame log. docs/PERFORMANCE.md tells how it is run.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_text.h"
#include "bench/line_floor.h"
#include "bench/sticks.h"
#include "import_backend.h"
#include "importer/session/settings.h"
#include "sim/virtual_reader.h"

namespace {

using zorv::bench::fixed;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void die(const std::string& text) {
    std::cerr << "grid_bench: " << text << "\n";
    std::exit(2);
}

// What the window would be told, with the time the listing ended.
class Listing : public zorv::gui::ImportEvents {
public:
    void status(const std::string&) override {}
    void sessionOpened(const std::string&, int) override {}
    void pictureListed(const zorv::gui::PictureEntry& picture) override {
        std::lock_guard<std::mutex> guard(fLock);
        ++listed;
        if (picture.rgb.empty() || !picture.fingerprint) ++undecoded;
    }
    void listingFinished() override { end(fFinished); }
    void sessionReopened(const std::string&) override {}
    void stickChanged(const std::string&) override {}
    void progress(const zorv::gui::ImportProgress&) override {}
    void pictureDone(const zorv::importer::PictureOutcome&, const std::string&) override {}
    void importFinished(const zorv::gui::ImportSummary&) override {}
    void failed(const std::string& sentence, zorv::gui::Remedy) override {
        std::lock_guard<std::mutex> guard(fLock);
        failure = sentence;
    }
    void sessionClosed() override { end(fClosed); }
    void settingsWindowClosed() override {}
    void readerSearchEnded(const std::string&, const std::string&) override {}

    // When the listing ended (nullopt: the session closed first, or nothing in `limit`).
    std::optional<Clock::time_point> waitForListing(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(fLock);
        fChanged.wait_for(lock, limit, [&] { return fFinished || fClosed; });
        return fFinished;
    }
    bool waitForClose(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(fLock);
        return fChanged.wait_for(lock, limit, [&] { return fClosed.has_value(); });
    }

    std::mutex fLock;
    size_t listed = 0;
    size_t undecoded = 0;
    std::string failure;

private:
    void end(std::optional<Clock::time_point>& when) {
        {
            std::lock_guard<std::mutex> guard(fLock);
            when = Clock::now();
        }
        fChanged.notify_all();
    }
    std::condition_variable fChanged;
    std::optional<Clock::time_point> fFinished;
    std::optional<Clock::time_point> fClosed;
};

struct Run {
    std::string failure;
    double wall = 0;
    zorv::bench::LineCount line;
    std::vector<double> turnaround;
    std::vector<double> late;
};

// One Connect, from a fresh backend (the window's first), against a fresh paced reader.
Run connectOnce(const zorv::sim::PictureStore& stick, uint32_t bps, const std::string& trace) {
    Run run;
    zorv::sim::Options options;
    options.store = stick;
    options.pace = true;
    options.logDataLimit = SIZE_MAX;  // every byte, to count the stuffed frames
    zorv::sim::VirtualReader reader(options);
    std::string error;
    if (!reader.start(&error)) die(error);
    zorv::importer::saveSettings(
        zorv::importer::PortSettings(reader.devicePath(), *zorv::importer::speedIndexForBps(bps)));

    Listing events;
    auto backend = zorv::gui::makeImporterBackend(events, zorv::gui::BackendOptions{});
    const Clock::time_point start = Clock::now();
    backend->connect();
    const std::optional<Clock::time_point> end = events.waitForListing(120s);
    // Nothing crosses after the listing until the session is closed.
    const std::vector<zorv::sim::FrameLogEntry> log = reader.log();
    const zorv::sim::Stats stats = reader.stats();
    backend->disconnect();
    if (!events.waitForClose(60s)) run.failure = "the session did not close";
    backend.reset();
    reader.stop();

    std::lock_guard<std::mutex> guard(events.fLock);
    if (!end)
        run.failure = "the listing did not end: " + events.failure;
    else if (events.listed != stick.pictures.size())
        run.failure = std::to_string(events.listed) + " of " +
                      std::to_string(stick.pictures.size()) + " pictures listed";
    else if (events.undecoded > 0)
        run.failure = std::to_string(events.undecoded) + " thumbnails without pixels";
    if (!end) return run;
    run.wall = std::chrono::duration<double>(*end - start).count();
    run.line = zorv::bench::countLine(log);
    run.late = stats.replyLateMicros;
    const auto host = zorv::bench::hostTurnarounds(log, stats.turnaroundMicros);
    if (!host && run.failure.empty())
        run.failure = "the turnarounds do not line up with the frames";
    run.turnaround = host.value_or(stats.turnaroundMicros);
    if (!trace.empty()) {
        std::ofstream file(trace, std::ios::trunc);
        file << zorv::bench::turnaroundTrace(log, run.turnaround);
    }
    return run;
}

void printUsage() {
    std::cout << "usage: grid_bench [--speed BPS] [--stick N] [--runs N] [--trace DIR]\n";
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t bps = 115200;
    size_t stickSize = 20, runs = 3;
    std::string traceFolder;
    zorv::bench::Arguments args(argc, argv, "grid_bench");
    while (args.next()) {
        const std::string& a = args.name();
        if (a == "--speed")
            bps = static_cast<uint32_t>(std::stoul(args.value()));
        else if (a == "--stick")
            stickSize = std::stoul(args.value());
        else if (a == "--runs")
            runs = std::stoul(args.value());
        else if (a == "--trace")
            traceFolder = args.value();
        else {
            printUsage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (!zorv::importer::speedIndexForBps(bps)) die("no such speed: " + std::to_string(bps));

    // The settings, the speed notes and the import records of a scratch home, set before any
    // thread reads the environment.
    std::string pattern = (fs::temp_directory_path() / "zorv-grid-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) die("cannot make a scratch folder");
    const std::string scratch = pattern;
    fs::create_directories(scratch + "/config");
    setenv("HOME", scratch.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (scratch + "/state").c_str(), 1);

    // The stick end_to_end's `thumbs` rows take.
    const zorv::sim::PictureStore stick = zorv::bench::makeStick(stickSize, 40 * 1024, 1536 * 1024);
    std::cout << "| run | pictures | wall s | ceiling s | of ceiling | host turnaround median / "
                 "p99 µs | reader late median / p99 µs |\n|---|---|---|---|---|---|---|\n";
    bool failed = false;
    for (size_t k = 1; k <= runs; ++k) {
        const std::string trace =
            traceFolder.empty() ? "" : traceFolder + "/grid-" + std::to_string(k) + ".tsv";
        const Run r = connectOnce(stick, bps, trace);
        using zorv::bench::percentile;
        std::cout << "| " << k << " | " << stick.pictures.size() << " | " << fixed(r.wall, 3)
                  << " | " << fixed(r.line.ceilingSeconds(), 3) << " | "
                  << fixed(r.wall > 0 ? r.line.ceilingSeconds() / r.wall : 0, 4) << " | "
                  << fixed(percentile(r.turnaround, 0.5), 0) << " / "
                  << fixed(percentile(r.turnaround, 0.99), 0) << " | "
                  << fixed(percentile(r.late, 0.5), 0) << " / "
                  << fixed(percentile(r.late, 0.99), 0) << " |";
        if (!r.failure.empty()) std::cout << " FAILED: " << r.failure;
        std::cout << std::endl;
        failed = failed || !r.failure.empty();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return failed ? 1 : 0;
}
