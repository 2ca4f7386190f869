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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/line_floor.h"
#include "importer/output_folder/file_names.h"
#include "sim/virtual_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zorv::bench::percentile;
using zorv::sim::AdapterModel;
using zorv::sim::FrameLogEntry;
using zorv::sim::Options;
using zorv::sim::Picture;
using zorv::sim::PictureStore;
using zorv::sim::VirtualReader;

constexpr double kMiB = 1024.0 * 1024.0;
[[noreturn]] void die(const std::string& text) {
    std::cerr << "end_to_end: " << text << "\n";
    std::exit(2);
}

// ---- the launcher ------------------------------------------------------------------------

// What the launcher reports of one zorv run.
struct Usage {
    int status = -1;  // exit status; 128 + signal when killed
    double wall = 0;  // fork to exit
    double cpu = 0;   // user + system seconds
    long maxrssKib = 0;
};

// `--launch REPORT OUT ERR PROGRAM ARGS...`: runs the program with stdout and stderr to the
// files, and writes its Usage to REPORT.
int launch(char** argv) {
    const char* report = argv[0];
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || none < 0) return 3;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(none, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    if (pid < 0) return 3;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 3;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    std::ofstream file(report, std::ios::trunc);
    file << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << ' ' << wall << ' '
         << seconds(usage.ru_utime) + seconds(usage.ru_stime) << ' ' << usage.ru_maxrss << '\n';
    return file ? 0 : 3;
}

std::string gSelf;
std::string gZorv = ZORV_PATH;
bool gReplay = true;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A scratch folder of one run, removed with it.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "zorv-e2e-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) die("cannot make a scratch folder");
        fRoot = pattern;
        fs::create_directories(fRoot + "/config");
        fs::create_directories(fRoot + "/tmp");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(fRoot, ignored);
    }
    const std::string& root() const { return fRoot; }

private:
    std::string fRoot;
};

// Runs zorv with `args` under the launcher, with a home, settings and temporary folder of the
// scratch folder's own. `out` gets zorv's stdout, `err` its stderr.
Usage runZorv(const Scratch& scratch, const std::vector<std::string>& args, std::string* out,
              std::string* err) {
    const std::string report = scratch.root() + "/usage", outFile = scratch.root() + "/stdout",
                      errFile = scratch.root() + "/stderr";
    std::vector<std::string> argv = {gSelf, "--launch", report, outFile, errFile, gZorv};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"HOME=" + scratch.root(),
                                    "XDG_CONFIG_HOME=" + scratch.root() + "/config",
                                    "TMPDIR=" + scratch.root() + "/tmp"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('=') + 1);
        if (key != "HOME=" && key != "XDG_CONFIG_HOME=" && key != "TMPDIR=") env.push_back(text);
    }
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (std::string& t : texts) p.push_back(t.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, gSelf.c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0) {
        die("cannot start " + gSelf);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Usage usage;
    std::istringstream in(readFile(report));
    if (!(in >> usage.status >> usage.wall >> usage.cpu >> usage.maxrssKib)) {
        die("the launcher did not report");
    }
    if (out) *out = readFile(outFile);
    if (err) *err = readFile(errFile);
    return usage;
}

// ---- one row -----------------------------------------------------------------------------

struct RowSetup {
    uint32_t bps;
    AdapterModel adapter;
    std::string command;  // list, thumbs, get
    const PictureStore* store;
};

struct RowResult {
    RowSetup setup;
    std::string failure;  // empty: the run did what it should
    Usage usage;
    uint64_t payload = 0;
    zorv::bench::LineCount line;
    zorv::bench::Replay replay;
    std::vector<double> turnaround;
    std::vector<double> late;
};

std::string lineName(const AdapterModel& adapter) {
    return adapter.kind == AdapterModel::Kind::None
               ? "direct"
               : "adapter " + std::to_string(adapter.latency.count()) + " ms";
}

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
    VirtualReader reader(options);
    std::string error;
    if (!reader.start(&error)) die(error);
    std::vector<std::string> args = {"--port", reader.devicePath(), "--speed",
                                     std::to_string(setup.bps), setup.command};
    if (setup.command != "list") args.insert(args.end(), {"--out", out, "--all"});
    std::string stdoutText, stderrText;
    result.usage = runZorv(scratch, args, &stdoutText, &stderrText);
    reader.stop();
    const zorv::sim::Stats stats = reader.stats();
    const std::vector<FrameLogEntry> log = reader.log();
    result.late = stats.replyLateMicros;
    result.line = zorv::bench::countLine(log);
    const auto host = zorv::bench::hostTurnarounds(log, stats.turnaroundMicros);
    if (!host) result.failure = "the turnarounds do not line up with the frames";
    result.turnaround = host.value_or(stats.turnaroundMicros);
    if (gReplay) {
        result.replay = zorv::bench::replayFrames(options, log);
        if (!result.replay.failure.empty()) result.failure = "replay: " + result.replay.failure;
    }

    const std::vector<Picture>& pictures = setup.store->pictures;
    if (result.usage.status != 0) {
        result.failure =
            "zorv exited with " + std::to_string(result.usage.status) + ": " + stderrText;
        return result;
    }
    std::vector<std::string> readerNames;
    for (const Picture& picture : pictures) readerNames.push_back(picture.name);
    const std::vector<std::string> pictureFiles = zorv::importer::assignFileNames(readerNames);
    const std::vector<std::string> thumbnailFiles = zorv::importer::thumbnailFileNames(readerNames);
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (setup.command == "get") {
            const std::string got = readFile(out + "/" + pictureFiles[i]);
            if (got.size() != pictures[i].data.size() ||
                std::memcmp(got.data(), pictures[i].data.data(), got.size()) != 0) {
                result.failure = pictures[i].name + " is not byte-identical";
            }
            result.payload += pictures[i].data.size();
        } else if (setup.command == "thumbs") {
            if (!fs::exists(out + "/" + thumbnailFiles[i])) {
                result.failure = "no thumbnail of picture " + std::to_string(i + 1);
            }
            result.payload += pictures[i].thumbnail.size();
        }
    }
    if (setup.command == "list" &&
        static_cast<size_t>(std::count(stdoutText.begin(), stdoutText.end(), '\n')) !=
            pictures.size()) {
        result.failure = "the listing has the wrong number of lines";
    }
    return result;
}

// ---- the stick ---------------------------------------------------------------------------

// `count` real JPEG pictures whose sizes spread evenly on a log scale from `smallest` to
// `largest` bytes, in a shuffled order, as a camera leaves them.
PictureStore makeStick(size_t count, size_t smallest, size_t largest) {
    PictureStore store;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < count; ++i) {
        const double t = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0;
        sizes.push_back(static_cast<size_t>(smallest * std::pow(double(largest) / smallest, t)));
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t size = sizes[std::gcd<size_t>(7, count) == 1 ? i * 7 % count : i];
        char name[32];
        std::snprintf(name, sizeof name, "DSC%05zu.JPG", i + 1);
        store.pictures.push_back(PictureStore::photo(name, size, static_cast<uint32_t>(i + 1)));
    }
    return store;
}

uint64_t totalBytes(const PictureStore& store) {
    uint64_t total = 0;
    for (const Picture& p : store.pictures) total += p.data.size();
    return total;
}

// ---- the report --------------------------------------------------------------------------

std::string fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

std::string tableRow(const RowResult& r) {
    const double limit = r.setup.bps / 10.0;  // 8N1: a start bit, 8 data bits, a stop bit
    const double payloadRate = static_cast<double>(r.payload) / r.usage.wall;
    const bool hasPayload = r.payload > 0;
    const double mib = static_cast<double>(r.payload) / kMiB;
    std::ostringstream row;
    row << "| " << r.setup.bps << " | " << lineName(r.setup.adapter) << " | " << r.setup.command
        << " | " << r.setup.store->pictures.size() << " | " << fixed(r.usage.wall, 2) << " | "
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
        << fixed(100.0 * r.usage.cpu / r.usage.wall, 2) << " |";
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
    if (m.usage.status != 0 || fs::file_size(scratch.root() + "/out/BIG00001.JPG", ec) !=
                                   options.store.pictures[0].data.size()) {
        die("the memory run failed: " + err);
    }
    return m;
}

void printUsage() {
    std::cout << "usage: end_to_end [--zorv PATH] [--jobs N] [--speeds 9600,115200]\n"
                 "                  [--lines none,usb:1ms,usb:4ms,usb:16ms] [--commands "
                 "list,thumbs,get]\n"
                 "                  [--stick N] [--small-stick N] [--no-memory] [--no-replay] "
                 "[--out FILE]\n";
}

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
    if (argc >= 6 && std::strcmp(argv[1], "--launch") == 0) return launch(argv + 2);
    gSelf = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t jobs = 8, stick = 20, smallStick = 3;
    std::vector<std::string> speeds = {"9600", "115200"};
    std::vector<std::string> lines = {"none", "usb:1ms", "usb:4ms", "usb:16ms"};
    std::vector<std::string> commands = {"list", "thumbs", "get"};
    bool memory = true;
    std::string outPath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
        else if (a == "--no-memory")
            memory = false;
        else if (a == "--no-replay")
            gReplay = false;
        else if (a == "--out")
            outPath = value();
        else {
            printUsage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }

    // The whole stick, but for `get` below 57600 bps (a byte takes 1 ms at 9600): a few small
    // pictures there.
    const PictureStore full = makeStick(stick, 40 * 1024, 1536 * 1024);
    const PictureStore small = makeStick(smallStick, 40 * 1024, 120 * 1024);
    std::vector<RowSetup> setups;
    for (const std::string& speed : speeds) {
        const uint32_t bps = static_cast<uint32_t>(std::stoul(speed));
        for (const std::string& lineText : lines) {
            const auto adapter = zorv::sim::parseAdapter(lineText);
            if (!adapter) die("no such line: " + lineText);
            for (const std::string& command : commands) {
                if (command != "list" && command != "thumbs" && command != "get") {
                    die("no such command: " + command);
                }
                setups.push_back(
                    {bps, *adapter, command, command == "get" && bps < 57600 ? &small : &full});
            }
        }
    }

    // The longest runs first, so that the parallel runs end together.
    std::vector<size_t> order(setups.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto weight = [&](const RowSetup& s) {
        const double bytes = s.command == "get" ? static_cast<double>(totalBytes(*s.store))
                                                : 10000.0 * s.store->pictures.size();
        return bytes / s.bps;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return weight(setups[a]) > weight(setups[b]); });
    std::vector<RowResult> results(setups.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < std::min(jobs, setups.size()); ++w) {
        workers.emplace_back([&] {
            for (size_t k; (k = next++) < order.size();) {
                results[order[k]] = runRow(setups[order[k]]);
                std::fprintf(stderr, "end_to_end: %s\n", tableRow(results[order[k]]).c_str());
            }
        });
    }
    for (std::thread& t : workers) t.join();
    std::vector<Memory> mem;
    if (memory) {
        for (size_t mib : {size_t{1}, size_t{64}}) mem.push_back(measureMemory(mib));
    }

    uint64_t thumbnails = 0;
    for (const Picture& p : full.pictures) thumbnails += p.thumbnail.size();
    std::ostringstream md;
    md << "Sticks: " << full.pictures.size() << " pictures, " << fixed(totalBytes(full) / kMiB, 2)
       << " MiB (thumbnails " << fixed(thumbnails / 1024.0, 1)
       << " KiB); `get` below 57600 bps: " << small.pictures.size() << " pictures, "
       << fixed(totalBytes(small) / 1024.0, 1) << " KiB. Blocks of " << Options{}.blockSize
       << " bytes. " << jobs << " runs at a time.\n\n";
    md << "| bps | line | command | pictures | wall s | payload KiB | of 8N1 limit | ceiling s | "
          "of ceiling | replay s | replay of ceiling | host turnaround median / p99 µs | replay "
          "turnaround median / p99 µs | reader late median / p99 µs | CPU ms | CPU ms/MiB | CPU % "
          "of a core |\n";
    md << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    bool failed = false;
    for (const RowResult& r : results) {
        md << tableRow(r) << "\n";
        failed = failed || !r.failure.empty();
    }
    if (!mem.empty()) {
        const double ratio = static_cast<double>(mem[1].usage.maxrssKib) / mem[0].usage.maxrssKib;
        md << "\nPeak RSS of zorv (`get --all`, one synthetic picture, unpaced reader): "
           << mem[0].mib << " MiB " << mem[0].usage.maxrssKib << " KiB, " << mem[1].mib << " MiB "
           << mem[1].usage.maxrssKib << " KiB, ratio " << fixed(ratio, 3)
           << " (target <= 1.1: " << verdict(ratio <= 1.1) << ").\n";
    }
    bool targetsTold = false;
    for (const RowResult& r : results) {
        if (r.setup.bps != 115200 || r.setup.command != "get") continue;
        if (!targetsTold) md << "\nTargets:\n\n";
        targetsTold = true;
        const double limit = static_cast<double>(r.payload) / r.usage.wall / 11520.0;
        const double ceiling = r.line.ceilingSeconds() / r.usage.wall;
        const double median = percentile(r.turnaround, 0.5), p99 = percentile(r.turnaround, 0.99);
        const double cpu = 100.0 * r.usage.cpu / r.usage.wall;
        md << "- get at 115200, " << lineName(r.setup.adapter) << ": ";
        if (r.setup.adapter.kind == AdapterModel::Kind::None) {
            md << "of 8N1 limit " << fixed(limit, 4) << " (>= 0.975: " << verdict(limit >= 0.975)
               << "), of ceiling " << fixed(ceiling, 4) << " (>= 0.99: " << verdict(ceiling >= 0.99)
               << "), ";
        } else if (r.setup.adapter.latency.count() == 1) {
            md << "of 8N1 limit " << fixed(limit, 4) << " (>= 0.965: " << verdict(limit >= 0.965)
               << "), ";
        }
        md << "turnaround median " << fixed(median, 0) << " µs (<= 100: " << verdict(median <= 100)
           << "), p99 " << fixed(p99, 0) << " µs (<= 1000: " << verdict(p99 <= 1000) << ")";
        if (gReplay) {
            md << " (the replay's: median " << fixed(percentile(r.replay.turnaround, 0.5), 0)
               << " µs, p99 " << fixed(percentile(r.replay.turnaround, 0.99), 0)
               << " µs; zorv's wall over the replay's " << fixed(r.usage.wall / r.replay.seconds, 4)
               << ")";
        }
        md << ", CPU " << fixed(cpu, 2) << " % of a core (< 2: " << verdict(cpu < 2) << ")\n";
    }
    std::cout << md.str();
    if (!outPath.empty()) {
        std::ofstream file(outPath, std::ios::trunc);
        file << md.str();
    }
    return failed ? 1 : 0;
}
