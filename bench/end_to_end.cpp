// End-to-end figures: the real zorv process (`list`, `thumbs --all`, `get --all`) against the
// paced virtual reader of this process on a pseudo-terminal, at 9600 and 115200 bps, on the
// direct line and through a USB serial adapter, and zorv's peak memory for a small and a large
// picture. Prints a Markdown table; docs/PERFORMANCE.md tells how each figure is taken.
//
// zorv runs under a launcher (this program again, `--launch`), which forks and execs it and
// takes its CPU time and peak memory from wait4: a child spawned straight from here would
// inherit this process's peak in its ru_maxrss, and RUSAGE_CHILDREN cannot tell parallel
// runs apart.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/estimates.h"
#include "bench/bench_text.h"
#include "bench/launcher.h"
#include "bench/line_floor.h"
#include "bench/sticks.h"
#include "importer/output_folder/file_names.h"
#include "sim/virtual_reader.h"

// Builds synthetic sticks, crosses the chosen speeds, lines and commands into a list of RowSetup,
// and has runRow turn each into a RowResult by measuring one run of zorv. Worker threads take the
// setups from a shared counter, longest first, and write each result into the slot of its setup,
// so the table keeps the order of the options. The memory runs wait until the workers have joined.
// gReplay and gTraceFolder are set before the first thread starts and only read after that. A
// failed row still gets its line in the table.
extern char** environ;

namespace {

using zorv::bench::fixed;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zorv::bench::percentile;
using zorv::sim::AdapterModel;
using zorv::sim::FrameLogEntry;
using zorv::sim::Options;
using zorv::sim::Picture;
using zorv::sim::PictureStore;
using zorv::sim::VirtualReader;

using zorv::bench::die;
using zorv::bench::estimateErrors;
using zorv::bench::gSelf;
using zorv::bench::gZorv;
using zorv::bench::makeStick;
using zorv::bench::readFile;
using zorv::bench::runZorv;
using zorv::bench::Scratch;
using zorv::bench::totalBytes;
using zorv::bench::Transfer;
using zorv::bench::transfersOf;
using zorv::bench::Usage;

// Floating point, so that byte counts divided by it keep their fraction: 1572864 bytes give 1.5.
constexpr double kMiB = 1024.0 * 1024.0;

// Cleared by `--no-replay`: the replay columns then hold dashes and the targets leave out the
// comparison with the replay.
bool gReplay = true;
// Where each row's turnaround trace goes (none when empty).
std::string gTraceFolder;

// ---- one row -----------------------------------------------------------------------------

struct RowSetup {
    uint32_t bps;
    AdapterModel adapter;
    std::string command;  // list, thumbs, get
    // Borrowed from main, whose sticks outlive both the workers and the report.
    const PictureStore* store;
    std::string stick;  // its name in the table
    // A run with nothing new: `get` once unpaced into the folder, then the run measured.
    bool again = false;
};

// Filled by runRow, read by tableRow and targets. When zorv exits with a nonzero status the output
// files go unchecked and payload stays 0.
struct RowResult {
    RowSetup setup;
    std::string failure;  // empty: the run did what it should
    Usage usage;
    // Picture bytes for `get`, thumbnail bytes for `thumbs`, 0 for `list` and for a run with
    // nothing new. The sizes come from the store, not from the files zorv wrote.
    uint64_t payload = 0;
    zorv::bench::LineCount line;
    // Keeps its defaults under `--no-replay`, so look at gReplay before reading it.
    zorv::bench::Replay replay;
    // In microseconds: the host's turnarounds from hostTurnarounds, or the reader's raw ones when
    // those cannot be matched to the frames.
    std::vector<double> turnaround;
    std::vector<double> late;
    std::vector<Transfer> transfers;  // of `get`, in order
};

// The text goes into the trace file's name as well as into the table.
std::string lineName(const AdapterModel& adapter) {
    return adapter.kind == AdapterModel::Kind::None
               ? "direct"
               : "adapter " + std::to_string(adapter.latency.count()) + " ms";
}

// Starts a reader, runs zorv against it, stops it, then takes the line figures from the frame log
// and checks what zorv left behind. The scratch folder, options and readers are local to the call,
// which lets the workers run several calls at once. A wrong outcome of the measured run is put in
// failure and the row is kept; a reader that does not start goes to die.
RowResult runRow(const RowSetup& setup) {
    RowResult result;
    result.setup = setup;
    Scratch scratch;
    const std::string out = scratch.root() + "/out";
    Options options;
    options.store = *setup.store;
    options.pace = true;
    options.adapter = setup.adapter;
    options.logDataLimit = SIZE_MAX;  // every byte, to count the stuffed frames
    // Takes the reader as a parameter because the first import and the measured run each start
    // their own, and the port is that reader's device path. `list` writes no files and so gets no
    // folder; `--json` makes `get` tell the transfers that transfersOf reads from stdout.
    auto argsFor = [&](const VirtualReader& on) {
        std::vector<std::string> args = {"--port", on.devicePath(), "--speed",
                                         std::to_string(setup.bps), setup.command};
        if (setup.command != "list") args.insert(args.end(), {"--out", out, "--all"});
        if (setup.command == "get") args.push_back("--json");
        return args;
    };
    std::string error;
    // Only the files of this first import matter, not its time, so it goes unpaced and logs no
    // frame data. Both runs share the scratch folder and `out`, which is how the measured run
    // finds the pictures already there.
    if (setup.again) {
        Options first = options;
        first.pace = false;
        first.logDataLimit = 0;
        VirtualReader firstReader(first);
        if (!firstReader.start(&error)) die(error);
        if (runZorv(scratch, argsFor(firstReader), nullptr, nullptr).status != 0)
            die("the first import of a run with nothing new failed");
    }
    VirtualReader reader(options);
    if (!reader.start(&error)) die(error);
    std::string stdoutText, stderrText;
    result.usage = runZorv(scratch, argsFor(reader), &stdoutText, &stderrText);
    if (setup.command == "get") result.transfers = transfersOf(stdoutText);
    // A transfer told here means that a picture crossed the line although the folder already held
    // it.
    if (setup.again && !result.transfers.empty()) result.failure = "it downloaded again";
    // Stopped before the statistics and the log are read, so that both describe the finished run.
    reader.stop();
    const zorv::sim::Stats stats = reader.stats();
    const std::vector<FrameLogEntry> log = reader.log();
    result.late = stats.replyLateMicros;
    result.line = zorv::bench::countLine(log);
    // Each turnaround has to pair up with the logged frames. Without a match the raw figures stand
    // in, so that the row still has numbers to show beside its failure.
    const auto host = zorv::bench::hostTurnarounds(log, stats.turnaroundMicros);
    if (!host) result.failure = "the turnarounds do not line up with the frames";
    result.turnaround = host.value_or(stats.turnaroundMicros);
    if (!gTraceFolder.empty()) {
        // Rows that differ in command, repeat, stick, speed or line write to different files, even
        // in parallel: `get-again-camera-115200-adapter 4 ms.tsv` is one such name.
        std::ofstream trace(gTraceFolder + "/" + setup.command + (setup.again ? "-again" : "") +
                                "-" + setup.stick + "-" + std::to_string(setup.bps) + "-" +
                                lineName(setup.adapter) + ".tsv",
                            std::ios::trunc);
        trace << zorv::bench::turnaroundTrace(log, result.turnaround);
        if (!log.empty()) {
            // What the frames leave out: the start before the first, the end after the last.
            auto micros = [](Clock::duration d) {
                return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
            };
            // Two closing lines of value, tab and text, in whole microseconds: a first frame 12 ms
            // after the fork gives 12000.
            trace << micros(log.front().when - result.usage.started)
                  << "\tfrom fork to the first frame\n"
                  << micros(result.usage.ended - log.back().when)
                  << "\tfrom the last frame to exit\n";
        }
    }
    if (gReplay) {
        // Takes the options of the measured reader, so that pace and adapter are the same for
        // both. It runs after zorv has exited and the reader has stopped, outside the time
        // measured.
        result.replay = zorv::bench::replayFrames(options, log);
        if (!result.replay.failure.empty()) result.failure = "replay: " + result.replay.failure;
    }

    const std::vector<Picture>& pictures = setup.store->pictures;
    if (result.usage.status != 0) {
        // Takes the place of a failure noted above, since zorv's status and stderr tell the cause.
        // The files are not compared after this.
        result.failure =
            "zorv exited with " + std::to_string(result.usage.status) + ": " + stderrText;
        return result;
    }
    // The expected file names depend on the whole list of reader names, so they are worked out at
    // once, with the importer's own functions; entry i of each result belongs to picture i.
    std::vector<std::string> readerNames;
    for (const Picture& picture : pictures) readerNames.push_back(picture.name);
    const std::vector<std::string> pictureFiles = zorv::importer::assignFileNames(readerNames);
    const std::vector<std::string> thumbnailFiles = zorv::importer::thumbnailFileNames(readerNames);
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (setup.command == "get") {
            const std::string got = readFile(out + "/" + pictureFiles[i]);
            // The sizes are compared first, which keeps memcmp within both buffers.
            if (got.size() != pictures[i].data.size() ||
                std::memcmp(got.data(), pictures[i].data.data(), got.size()) != 0) {
                result.failure = pictures[i].name + " is not byte-identical";
            }
            // A run with nothing new has its files compared too, but adds no payload, as no
            // picture should cross again.
            if (!setup.again) result.payload += pictures[i].data.size();
        } else if (setup.command == "thumbs") {
            // Checks that the thumbnail is there, not what it holds.
            if (!fs::exists(out + "/" + thumbnailFiles[i])) {
                result.failure = "no thumbnail of picture " + std::to_string(i + 1);
            }
            result.payload += pictures[i].thumbnail.size();
        }
    }
    // A listed picture takes one line, so the newlines on stdout must equal the pictures on the
    // stick.
    if (setup.command == "list" &&
        static_cast<size_t>(std::count(stdoutText.begin(), stdoutText.end(), '\n')) !=
            pictures.size()) {
        result.failure = "the listing has the wrong number of lines";
    }
    return result;
}

// ---- the report --------------------------------------------------------------------------

std::string tableRow(const RowResult& r) {
    // In bytes a second: 115200 bps give 11520. A payload of 1128960 bytes in 100 s is 11289.6 a
    // second and shows as 0.9800 of the limit.
    const double limit = r.setup.bps / 10.0;  // 8N1: a start bit, 8 data bits, a stop bit
    const double payloadRate = static_cast<double>(r.payload) / r.usage.wall;
    // Without a payload the rates mean nothing and CPU per MiB would divide by zero, so those
    // cells hold a dash.
    const bool hasPayload = r.payload > 0;
    const double mib = static_cast<double>(r.payload) / kMiB;
    std::ostringstream row;
    // Has a value only when a transfer told an estimate and later transfers took time, so `list`
    // and `thumbs` rows end in a dash. The errors are shares: 0.05 shows as 5.0.
    const auto off = estimateErrors(r.transfers);
    // The cells must keep the order of the header that main writes. Without the replay, its
    // seconds and its share of the ceiling come from one string holding two dashes, so the row
    // keeps its width.
    row << "| " << r.setup.bps << " | " << lineName(r.setup.adapter) << " | " << r.setup.command
        << (r.setup.again ? " again" : "") << " | " << r.setup.stick << " | "
        << r.setup.store->pictures.size() << " | " << fixed(r.usage.wall, 2) << " | "
        << (hasPayload ? fixed(static_cast<double>(r.payload) / 1024.0, 1) : "—") << " | "
        << (hasPayload ? fixed(payloadRate / limit, 4) : "—") << " | "
        << fixed(r.line.ceilingSeconds(), 2) << " | "
        << fixed(r.line.ceilingSeconds() / r.usage.wall, 4) << " | "
        << (gReplay ? fixed(r.replay.seconds, 2) + " | " +
                          fixed(r.line.ceilingSeconds() / r.replay.seconds, 4)
                    : "— | —")
        << " | " << fixed(percentile(r.turnaround, 0.5), 0) << " / "
        << fixed(percentile(r.turnaround, 0.99), 0) << " | "
        << (gReplay ? fixed(percentile(r.replay.turnaround, 0.5), 0) + " / " +
                          fixed(percentile(r.replay.turnaround, 0.99), 0)
                    : "—")
        << " | " << fixed(percentile(r.late, 0.5), 0) << " / " << fixed(percentile(r.late, 0.99), 0)
        << " | " << fixed(r.usage.cpu * 1000.0, 0) << " | "
        << (hasPayload ? fixed(r.usage.cpu * 1000.0 / mib, 0) : "—") << " | "
        << fixed(100.0 * r.usage.cpu / r.usage.wall, 2) << " | "
        << (off ? fixed(100 * off->first, 1) + " / " + fixed(100 * off->second, 1) : "—") << " |";
    if (!r.failure.empty()) row << " FAILED: " << r.failure;
    return row.str();
}

const char* verdict(bool met) {
    return met ? "met" : "**missed**";
}

struct Memory {
    size_t mib;
    Usage usage;
};

// Imports one picture of `mib` MiB and keeps the usage, whose peak memory main compares between
// two sizes. A failed run ends the program here instead of marking a row.
Memory measureMemory(size_t mib) {
    Scratch scratch;
    Options options;
    options.store.pictures = {PictureStore::synthetic("BIG00001.JPG", mib * 1024 * 1024, 11)};
    options.logDataLimit = 0;
    VirtualReader reader(options);
    std::string error;
    if (!reader.start(&error)) die(error);
    std::string err;
    Memory m{mib, runZorv(scratch,
                          {"--port", reader.devicePath(), "--speed", "115200", "get", "--out",
                           scratch.root() + "/out", "--all"},
                          nullptr, &err)};
    reader.stop();
    std::error_code ec;
    // With an error code, file_size does not throw on a missing file but returns the largest value
    // of its type, which matches no picture, so the run counts as failed.
    if (m.usage.status != 0 || fs::file_size(scratch.root() + "/out/BIG00001.JPG", ec) !=
                                   options.store.pictures[0].data.size()) {
        die("the memory run failed: " + err);
    }
    return m;
}

// Goes over the rows at 115200 bps twice: first the direct line's camera and `thumbs` rows, then
// `get` of the spread stick on each line. A row that the options left out gives no line.
std::string targets(const std::vector<RowResult>& results) {
    std::ostringstream out;
    // Looked up beforehand because the repeat is measured against it. Stays null when the options
    // leave that import out, and then the repeat has no line either.
    const RowResult* first = nullptr;
    for (const RowResult& r : results) {
        if (r.setup.bps != 115200 || r.setup.adapter.kind != AdapterModel::Kind::None) continue;
        if (r.setup.command == "get" && r.setup.stick == "camera" && !r.setup.again) first = &r;
    }
    out << "\nTargets:\n\n";
    for (const RowResult& r : results) {
        if (r.setup.bps != 115200 || r.setup.adapter.kind != AdapterModel::Kind::None) continue;
        const double ceiling = r.line.ceilingSeconds() / r.usage.wall;
        if (&r == first) {
            // 11520 is 115200 bps over the 10 bits of a byte, which holds because other speeds
            // were skipped above.
            const double limit = static_cast<double>(r.payload) / r.usage.wall / 11520.0;
            const double p99 = percentile(r.turnaround, 0.99);
            out << "- first import of the camera stick at 115200, direct: of 8N1 limit "
                << fixed(limit, 4) << " (>= 0.98: " << verdict(limit >= 0.98) << "), of ceiling "
                << fixed(ceiling, 4) << " (>= 0.995: " << verdict(ceiling >= 0.995)
                << "), host turnaround p99 " << fixed(p99, 0)
                << " µs (<= 1000: " << verdict(p99 <= 1000) << ")\n";
        } else if (r.setup.again && first != nullptr) {
            // After a first import of 60 s the repeat may take 1.8 s.
            const double share = r.usage.wall / first->usage.wall;
            out << "- the camera stick again, nothing new: " << fixed(share, 4)
                << " of the first import's time (<= 0.03: " << verdict(share <= 0.03) << ")\n";
        } else if (r.setup.command == "thumbs") {
            out << "- thumbs --all at 115200, direct: of ceiling " << fixed(ceiling, 4)
                << " (>= 0.99: " << verdict(ceiling >= 0.99) << ")\n";
        }
    }
    for (const RowResult& r : results) {
        if (r.setup.bps != 115200 || r.setup.command != "get" || r.setup.stick != "spread")
            continue;
        const double limit = static_cast<double>(r.payload) / r.usage.wall / 11520.0;
        const double ceiling = r.line.ceilingSeconds() / r.usage.wall;
        const double median = percentile(r.turnaround, 0.5), p99 = percentile(r.turnaround, 0.99);
        // CPU time as a share of the wall time: 0.9 s in a run of 60 s is 1.5 %.
        const double cpu = 100.0 * r.usage.cpu / r.usage.wall;
        out << "- get at 115200, " << lineName(r.setup.adapter) << ": ";
        // The direct line has targets for both shares, an adapter with 1 ms latency for the 8N1
        // limit alone. With another latency neither share is told, and the line goes on to the
        // turnaround.
        if (r.setup.adapter.kind == AdapterModel::Kind::None) {
            out << "of 8N1 limit " << fixed(limit, 4) << " (>= 0.975: " << verdict(limit >= 0.975)
                << "), of ceiling " << fixed(ceiling, 4)
                << " (>= 0.99: " << verdict(ceiling >= 0.99) << "), ";
        } else if (r.setup.adapter.latency.count() == 1) {
            out << "of 8N1 limit " << fixed(limit, 4) << " (>= 0.965: " << verdict(limit >= 0.965)
                << "), ";
        }
        out << "turnaround median " << fixed(median, 0) << " µs (<= 100: " << verdict(median <= 100)
            << "), p99 " << fixed(p99, 0) << " µs (<= 1000: " << verdict(p99 <= 1000) << ")";
        if (gReplay) {
            // A ratio above 1 means that zorv took longer than the replay of its own frames.
            out << " (the replay's: median " << fixed(percentile(r.replay.turnaround, 0.5), 0)
                << " µs, p99 " << fixed(percentile(r.replay.turnaround, 0.99), 0)
                << " µs; zorv's wall over the replay's "
                << fixed(r.usage.wall / r.replay.seconds, 4) << ")";
        }
        out << ", CPU " << fixed(cpu, 2) << " % of a core (< 2: " << verdict(cpu < 2) << ")\n";
    }
    return out.str();
}

void printUsage() {
    std::cout << "usage: end_to_end [--zorv PATH] [--jobs N] [--speeds 9600,115200]\n"
                 "                  [--lines none,usb:1ms,usb:4ms,usb:16ms] [--commands "
                 "list,thumbs,get]\n"
                 "                  [--stick N] [--small-stick N] [--camera-stick N] [--no-memory] "
                 "[--no-replay] "
                 "[--out FILE] [--trace DIR]\n";
}

// Empty items are dropped: `9600,,115200,` gives two, and an empty text gives none.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) items.push_back(item);
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any option is read, because this is the launcher's process and not a bench run.
    // It needs at least four arguments after `--launch`; argv + 2 skips the program name and the
    // flag.
    if (argc >= 6 && std::strcmp(argv[1], "--launch") == 0) return zorv::bench::launch(argv + 2);
    // The resolved path of this executable, so that starting it again depends neither on argv[0]
    // nor on the search path.
    gSelf = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The stick sizes are numbers of pictures; a camera stick of 0 leaves out both camera rows.
    size_t jobs = 8, stick = 20, smallStick = 3, cameraStick = 20;
    std::vector<std::string> speeds = {"9600", "115200"};
    std::vector<std::string> lines = {"none", "usb:1ms", "usb:4ms", "usb:16ms"};
    std::vector<std::string> commands = {"list", "thumbs", "get"};
    bool memory = true;
    std::string outPath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value, so that the loop does not take it for the next option.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) die(a + " needs a value");
            return args[++i];
        };
        if (a == "--zorv")
            gZorv = value();
        else if (a == "--jobs")
            jobs = std::max<size_t>(1, std::stoul(value()));
        else if (a == "--speeds")
            speeds = split(value());
        else if (a == "--lines")
            lines = split(value());
        else if (a == "--commands")
            commands = split(value());
        else if (a == "--stick")
            stick = std::stoul(value());
        else if (a == "--small-stick")
            smallStick = std::stoul(value());
        else if (a == "--camera-stick")
            cameraStick = std::stoul(value());
        else if (a == "--no-memory")
            memory = false;
        else if (a == "--no-replay")
            gReplay = false;
        else if (a == "--trace")
            gTraceFolder = value();
        else if (a == "--out")
            outPath = value();
        else {
            printUsage();
            // Help that was asked for ends with 0, an unknown option with 2.
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }

    // The whole stick, but for `get` below 57600 bps (a byte takes 1 ms at 9600): a few small
    // pictures there.
    const PictureStore full = makeStick(stick, 40 * 1024, 1536 * 1024);
    const PictureStore small = makeStick(smallStick, 40 * 1024, 120 * 1024);
    const PictureStore camera = makeStick(cameraStick, 120 * 1024, 360 * 1024, true);
    std::vector<RowSetup> setups;
    for (const std::string& speed : speeds) {
        const uint32_t bps = static_cast<uint32_t>(std::stoul(speed));
        for (const std::string& lineText : lines) {
            const auto adapter = zorv::sim::parseAdapter(lineText);
            // Lines and commands are checked while the setups are built, so a wrong one ends the
            // program before a run starts.
            if (!adapter) die("no such line: " + lineText);
            for (const std::string& command : commands) {
                if (command != "list" && command != "thumbs" && command != "get") {
                    die("no such command: " + command);
                }
                // At 9600 bps 960 bytes cross in a second, so 1 MiB would take about 18 minutes.
                // 57600 itself already takes the full stick.
                const bool slow = command == "get" && bps < 57600;
                setups.push_back(
                    {bps, *adapter, command, slow ? &small : &full, slow ? "small" : "spread"});
                // A camera's pictures, each with its thumbnail in its EXIF data: the first
                // import, and a run on it again with nothing new.
                if (command == "get" && !slow && cameraStick > 0) {
                    setups.push_back({bps, *adapter, command, &camera, "camera"});
                    // Does not depend on the row before it: runRow makes a first import of its
                    // own, so the two may run in either order or at the same time.
                    setups.push_back({bps, *adapter, command, &camera, "camera", true});
                }
            }
        }
    }

    // The longest runs first, so that the parallel runs end together.
    std::vector<size_t> order(setups.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A rough measure that serves only the sort. `list`, `thumbs` and repeats count 10000 bytes a
    // picture instead of the stick's bytes: 20 pictures at 9600 bps weigh 200000 / 9600, about
    // 20.8.
    auto weight = [&](const RowSetup& s) {
        const double bytes = s.command == "get" && !s.again
                                 ? static_cast<double>(totalBytes(*s.store))
                                 : 10000.0 * s.store->pictures.size();
        return bytes / s.bps;
    };
    // The adapter does not enter the weight, so the rows of one command on different lines tie;
    // the stable sort keeps them in the order of the setups.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return weight(setups[a]) > weight(setups[b]); });
    // Has its full size before the threads start, so each worker writes to elements of its own,
    // nothing moves, and no lock is needed.
    std::vector<RowResult> results(setups.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < std::min(jobs, setups.size()); ++w) {
        workers.emplace_back([&] {
            // The atomic increment gives each position to one worker; a worker ends when its
            // position lies past the last setup.
            for (size_t k; (k = next++) < order.size();) {
                results[order[k]] = runRow(setups[order[k]]);
                // Progress goes to stderr, which leaves stdout to the report.
                std::fprintf(stderr, "end_to_end: %s\n", tableRow(results[order[k]]).c_str());
            }
        });
    }
    for (std::thread& t : workers) t.join();
    std::vector<Memory> mem;
    // The workers have joined, so these runs do not take CPU from the paced ones.
    if (memory) {
        // The small picture goes first: the ratio below divides the second entry by the first.
        for (size_t mib : {size_t{1}, size_t{64}}) mem.push_back(measureMemory(mib));
    }

    uint64_t thumbnails = 0;
    for (const Picture& p : full.pictures) thumbnails += p.thumbnail.size();
    std::ostringstream md;
    md << "Sticks: " << full.pictures.size() << " pictures, " << fixed(totalBytes(full) / kMiB, 2)
       << " MiB (thumbnails " << fixed(thumbnails / 1024.0, 1)
       << " KiB); `get` below 57600 bps: " << small.pictures.size() << " pictures, "
       << fixed(totalBytes(small) / 1024.0, 1)
       << " KiB; the camera stick: " << camera.pictures.size() << " pictures, "
       << fixed(totalBytes(camera) / kMiB, 2)
       << " MiB, each with the reader's thumbnail in its EXIF data. Blocks of "
       << Options{}.blockSize << " bytes. " << jobs << " runs at a time.\n\n";
    md << "| bps | line | command | stick | pictures | wall s | payload KiB | of 8N1 limit | "
          "ceiling s | of ceiling | replay s | replay of ceiling | host turnaround median / p99 "
          "µs | replay turnaround median / p99 µs | reader late median / p99 µs | CPU ms | CPU "
          "ms/MiB | CPU % of a core | estimate off median / worst % |\n";
    md << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    bool failed = false;
    for (const RowResult& r : results) {
        md << tableRow(r) << "\n";
        failed = failed || !r.failure.empty();
    }
    if (!mem.empty()) {
        // The picture grows 64 times while the peak may grow by a tenth: 10000 KiB for the small
        // one allows 11000 KiB for the large.
        const double ratio = static_cast<double>(mem[1].usage.maxrssKib) / mem[0].usage.maxrssKib;
        md << "\nPeak RSS of zorv (`get --all`, one synthetic picture, unpaced reader): "
           << mem[0].mib << " MiB " << mem[0].usage.maxrssKib << " KiB, " << mem[1].mib << " MiB "
           << mem[1].usage.maxrssKib << " KiB, ratio " << fixed(ratio, 3)
           << " (target <= 1.1: " << verdict(ratio <= 1.1) << ").\n";
    }
    md << "\n" << zorv::bench::sizePredictions({{"spread", &full}, {"camera", &camera}});
    md << targets(results);
    std::cout << md.str();
    if (!outPath.empty()) {
        std::ofstream file(outPath, std::ios::trunc);
        file << md.str();
    }
    // Depends on the rows' failures alone; a missed target is marked in the report and leaves the
    // status at 0.
    return failed ? 1 : 0;
}
