// Performance figures of the plugin, driven as the host drives it (loaded by its path, entry
// points by name), against the virtual reader on a real pseudo-terminal:
//   paced     payload throughput of a download at 115200 bps against the line's 11520 bytes a
//             second, for several block sizes, and the host's turnaround on those runs;
//   memory    peak resident memory of the process running the plugin, 64 MiB download against
//             1 MiB (the reader runs in a process of its own, each size in a fresh process);
//   unpaced   throughput with the reader unpaced.
//   turnaround  the host's turnaround with small unpaced blocks, where pacing cannot hide it.
// With no section named, all of them run (memory first, while this process is still small).
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/BLooper.h"
#include "host_interface/host_contract.h"
#include "bench/line_floor.h"
#include "sim/virtual_reader.h"
#include "storage/BPath.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zorv::bench::countLine;
using zorv::bench::percentile;
using zorv::sim::Options;
using zorv::sim::Picture;
using zorv::sim::PictureStore;
using zorv::sim::VirtualReader;

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;  // 8 data bits, start and stop bit
constexpr size_t kMiB = 1024 * 1024;

std::string gPluginPath = ZORV_PLUGIN_PATH;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

[[noreturn]] void die(const std::string& text) {
    std::cerr << "zorv_bench: " << text << "\n";
    std::exit(2);
}

struct Plugin {
    int (*setMessageTarget)(BLooper*);
    int (*openCamera)();
    int (*closeCamera)();
    int (*setCurrentPicture)(int);
    int (*downloadPicture)(BPath);

    static Plugin load() {
        void* library = dlopen(gPluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) die(std::string("cannot load the plugin: ") + dlerror());
        auto find = [library](const char* name) {
            void* symbol = dlsym(library, name);
            if (symbol == nullptr) die(std::string("the plugin lacks ") + name);
            return symbol;
        };
        Plugin p;
        p.setMessageTarget = reinterpret_cast<int (*)(BLooper*)>(find("setMessageTarget"));
        p.openCamera = reinterpret_cast<int (*)()>(find("openCamera"));
        p.closeCamera = reinterpret_cast<int (*)()>(find("closeCamera"));
        p.setCurrentPicture = reinterpret_cast<int (*)(int)>(find("setCurrentPicture"));
        p.downloadPicture = reinterpret_cast<int (*)(BPath)>(find("downloadPicture"));
        return p;
    }
};

const Plugin& thePlugin() {
    static const Plugin plugin = Plugin::load();
    return plugin;
}

// A scratch folder with the plugin's settings pointing at `device` (115200 bps), used as the
// settings folder of this process.
class Scratch {
public:
    explicit Scratch(const std::string& device) {
        char pattern[] = "/tmp/zorv-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) die("cannot make a scratch folder");
        fRoot = pattern;
        fs::create_directories(fRoot + "/config");
        fs::create_directories(pictures());
        std::ofstream out(fRoot + "/config/" ZORV_SETTINGS_FILE, std::ios::trunc);
        out << "2 line(s):\nserialport = " << device << "\nspeed = 4\n";
        setenv("XDG_CONFIG_HOME", (fRoot + "/config").c_str(), 1);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(fRoot, ignored);
    }
    std::string pictures() const { return fRoot + "/pictures"; }

private:
    std::string fRoot;
};

struct DownloadRun {
    double seconds = 0;
    size_t bytes = 0;
    bool exact = false;
};

// One session with the reader at `device`: open, download picture 0, close.
// `around` is called right before and right after the download (not around open and close).
DownloadRun downloadOnce(const std::string& device, const std::vector<uint8_t>* expected,
                         const std::function<void(bool before)>& around = {}) {
    const Plugin& plugin = thePlugin();
    Scratch scratch(device);
    BLooper* host = new BLooper("bench host");  // the diagnostics go somewhere, as in a host
    host->Run();
    plugin.setMessageTarget(host);
    if (plugin.openCamera() != 0) die("openCamera failed");
    if (around) around(true);
    DownloadRun run;
    const Clock::time_point start = Clock::now();
    plugin.setCurrentPicture(0);
    const int result = plugin.downloadPicture(BPath(scratch.pictures().c_str()));
    run.seconds = seconds(start, Clock::now());
    if (around) around(false);
    plugin.closeCamera();
    plugin.setMessageTarget(nullptr);
    host->Quit();
    if (result != 0) die("downloadPicture failed");
    const std::string file = scratch.pictures() + "/Image 1";
    std::error_code ec;
    run.bytes = static_cast<size_t>(fs::file_size(file, ec));
    if (expected != nullptr) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        run.exact = got == *expected;
    } else {
        run.exact = !ec;
    }
    return run;
}

// A download from a started reader, with the turnarounds of its block exchanges: the
// download's first three exchanges follow fixed pauses or setup and are left out, and so are
// the open and the close.
struct Measured {
    DownloadRun run;
    std::vector<double> blocks;
    double allMedian = 0;  // every exchange of the session
    // The best the protocol allows for the download call: the line time of its frames in both
    // directions and its pause, from the reader's frame log.
    double ceilingSeconds = 0;
};

Measured downloadMeasured(VirtualReader& reader, const Picture& picture) {
    Measured m;
    size_t before = 0;
    size_t after = 0;
    size_t logBefore = 0;
    size_t logAfter = 0;
    m.run = downloadOnce(reader.devicePath(), &picture.data, [&](bool start) {
        (start ? before : after) = reader.stats().turnaroundMicros.size();
        (start ? logBefore : logAfter) = reader.log().size();
    });
    const std::vector<double> all = reader.stats().turnaroundMicros;
    reader.stop();
    const std::vector<zorv::sim::FrameLogEntry> log = reader.log();
    m.ceilingSeconds = countLine({log.begin() + static_cast<long>(logBefore),
                                  log.begin() + static_cast<long>(logAfter)})
                           .ceilingSeconds();
    if (!m.run.exact) die("the download is not byte-identical");
    if (after > before + 3) {
        m.blocks.assign(all.begin() + static_cast<long>(before + 3),
                        all.begin() + static_cast<long>(after));
    }
    m.allMedian = percentile(all, 0.5);
    return m;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// ---- paced throughput and turnaround ----------------------------------------------------------

int paced(size_t kib, const std::vector<size_t>& blocks) {
    const Picture picture = PictureStore::synthetic("DSC00001.JPG", kib * 1024, 7);
    std::printf(
        "\nPaced download of %zu KiB at 115200 bps (the line carries at most %.0f bytes "
        "a second)\n",
        kib, kLineBytesPerSecond);
    std::printf("  %6s  %8s  %11s  %8s  %16s  %10s\n", "block", "seconds", "payload B/s",
                "fraction", "framing ceiling", "of ceiling");
    struct BlockTurnaround {
        size_t block;
        std::vector<double> samples;
        double allMedian;
    };
    std::vector<BlockTurnaround> turnarounds;
    bool allMet = true;
    for (size_t block : blocks) {
        Options options;
        options.store.pictures = {picture};
        options.blockSize = block;
        options.pace = true;
        options.logDataLimit = SIZE_MAX;  // every byte, to count the stuffed frames
        VirtualReader reader(options);
        std::string error;
        if (!reader.start(&error)) die(error);
        const Measured m = downloadMeasured(reader, picture);
        const DownloadRun& run = m.run;

        const double rate = static_cast<double>(run.bytes) / run.seconds;
        const double fraction = rate / kLineBytesPerSecond;
        const double ceiling =
            static_cast<double>(run.bytes) / m.ceilingSeconds / kLineBytesPerSecond;
        std::printf("  %6zu  %8.2f  %11.0f  %8.4f  %16.4f  %10.4f\n", block, run.seconds, rate,
                    fraction, ceiling, fraction / ceiling);
        allMet = allMet && fraction >= 0.95;
        turnarounds.push_back({block, m.blocks, m.allMedian});
    }
    std::printf("  target: fraction >= 0.95 for every block size: %s\n", verdict(allMet));

    std::printf(
        "\nHost turnaround, from when the last byte of a reply was due at the host to the "
        "first byte of the next command, block exchanges of the paced runs\n(the reader's own "
        "lateness and wake-up are in it: end_to_end's replay gives that floor)\n");
    std::printf("  %6s  %7s  %10s  %10s  %10s  %19s\n", "block", "samples", "median us", "p95 us",
                "max us", "median, all us");
    bool turnaroundMet = true;
    for (const BlockTurnaround& t : turnarounds) {
        const double median = percentile(t.samples, 0.5);
        std::printf("  %6zu  %7zu  %10.1f  %10.1f  %10.1f  %19.1f\n", t.block, t.samples.size(),
                    median, percentile(t.samples, 0.95),
                    t.samples.empty() ? 0.0 : *std::max_element(t.samples.begin(), t.samples.end()),
                    t.allMedian);
        turnaroundMet = turnaroundMet && median <= 100.0;
    }
    std::printf("  target: median <= 100 us: %s\n", verdict(turnaroundMet));
    return allMet && turnaroundMet ? 0 : 1;
}

// ---- memory ----------------------------------------------------------------------------------

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

// Runs this program again with `args`; its stdin and stdout are pipes to us.
struct Child {
    pid_t pid = -1;
    int in = -1;   // we write its stdin
    int out = -1;  // we read its stdout
};

Child spawn(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        die("cannot start " + self);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    child.in = toChild[1];
    child.out = fromChild[0];
    return child;
}

std::string readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int wait(Child& child) {
    if (child.in >= 0) close(child.in);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (child.out >= 0) close(child.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Child: serves one synthetic picture of `size` bytes until its stdin closes.
int serveReader(size_t size) {
    Options options;
    options.store.pictures = {PictureStore::synthetic("BIG00001.JPG", size, 11)};
    options.blockSize = zorv::sim::kMaxLaterBlock;
    options.logDataLimit = 0;
    VirtualReader reader(options);
    std::string error;
    if (!reader.start(&error)) die(error);
    std::printf("%s\n", reader.devicePath().c_str());
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    reader.stop();
    return 0;
}

// Child: downloads picture 0 from `device` and reports bytes, seconds and its peak memory.
int downloadChild(const std::string& device) {
    const DownloadRun run = downloadOnce(device, nullptr);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu %.3f %ld %ld\n", run.bytes, run.seconds, statusKiB("VmHWM"),
                static_cast<long>(usage.ru_maxrss));
    return run.exact ? 0 : 1;
}

int Memory() {
    std::printf(
        "\nPeak memory of the process running the plugin (the reader in another "
        "process; a fresh process per size)\n");
    std::printf("  this process at the start: VmHWM %ld KiB\n", statusKiB("VmHWM"));
    std::printf("  %8s  %8s  %9s  %12s  %13s\n", "picture", "seconds", "MiB/s", "VmHWM KiB",
                "ru_maxrss KiB");
    struct Figure {
        size_t mib;
        long hwm;
        long maxrss;
    };
    std::vector<Figure> figures;
    for (size_t mib : {size_t{1}, size_t{64}}) {
        Child reader = spawn({"--serve-reader", std::to_string(mib * kMiB)});
        const std::string device = readLine(reader.out);
        if (device.empty()) die("the reader process did not start");
        Child plugin = spawn({"--download-child", device});
        std::istringstream report(readLine(plugin.out));
        size_t bytes = 0;
        double seconds = 0;
        long hwm = 0, maxrss = 0;
        report >> bytes >> seconds >> hwm >> maxrss;
        const int status = wait(plugin);
        wait(reader);
        if (status != 0 || bytes != mib * kMiB) die("the download process failed");
        std::printf("  %5zu MiB  %8.2f  %9.2f  %12ld  %13ld\n", mib, seconds,
                    static_cast<double>(bytes) / kMiB / seconds, hwm, maxrss);
        figures.push_back({mib, hwm, maxrss});
    }
    const double ratio = static_cast<double>(figures[1].hwm) / static_cast<double>(figures[0].hwm);
    const double rssRatio =
        static_cast<double>(figures[1].maxrss) / static_cast<double>(figures[0].maxrss);
    std::printf("  ratio 64 MiB / 1 MiB: VmHWM %.3f, ru_maxrss %.3f\n", ratio, rssRatio);
    std::printf("  target: ratio <= 1.1: %s\n", verdict(ratio <= 1.1 && rssRatio <= 1.1));
    return ratio <= 1.1 && rssRatio <= 1.1 ? 0 : 1;
}

// ---- unpaced throughput ---------------------------------------------------------------------

// A raw copy through a pseudo-terminal is no yardstick for a stop-and-wait exchange of stuffed
// frames; end_to_end replays the very frames of a session for that, on the paced line.
int unpaced(size_t mib) {
    const Picture picture = PictureStore::synthetic("DSC00001.JPG", mib * kMiB, 3);
    std::printf("\nUnpaced download of %zu MiB (blocks of %zu bytes)\n", mib,
                zorv::sim::kMaxLaterBlock);
    Options options;
    options.store.pictures = {picture};
    options.blockSize = zorv::sim::kMaxLaterBlock;
    options.logDataLimit = 0;
    VirtualReader reader(options);
    std::string error;
    if (!reader.start(&error)) die(error);
    const Measured m = downloadMeasured(reader, picture);
    const DownloadRun& run = m.run;
    const std::vector<double>& blocks = m.blocks;
    const double plugin = static_cast<double>(run.bytes) / kMiB / run.seconds;
    std::printf("  plugin download            %9.2f MiB/s  (%.2f s)\n", plugin, run.seconds);
    std::printf("  turnaround of the block exchanges: median %.1f us, p95 %.1f us (%zu)\n",
                percentile(blocks, 0.5), percentile(blocks, 0.95), blocks.size());
    return 0;
}

// The turnaround where the sim's pacing cannot hide it: unpaced, with small blocks, so a whole
// reply frame is in the host's hands the moment the reader's write returns. What is measured
// then holds the host's wake-up, its reading of the frame, its handling and its command, and
// also the reader's own wake-up: an upper bound on the host's share.
int turnaround(size_t block, size_t exchanges) {
    const Picture picture = PictureStore::synthetic("DSC00001.JPG", block * exchanges, 5);
    Options options;
    options.store.pictures = {picture};
    options.blockSize = block;
    options.logDataLimit = 0;
    VirtualReader reader(options);
    std::string error;
    if (!reader.start(&error)) die(error);
    const std::vector<double> blocks = downloadMeasured(reader, picture).blocks;
    const double median = percentile(blocks, 0.5);
    std::printf(
        "\nHost turnaround, unpaced, blocks of %zu bytes (whole frame at once; holds the "
        "reader's wake-up too)\n",
        block);
    std::printf("  samples %zu, median %.1f us, p95 %.1f us, max %.1f us\n", blocks.size(), median,
                percentile(blocks, 0.95),
                blocks.empty() ? 0.0 : *std::max_element(blocks.begin(), blocks.end()));
    std::printf("  target: median <= 100 us: %s\n", verdict(median <= 100.0));
    return median <= 100.0 ? 0 : 1;
}

std::vector<size_t> parseSizes(const std::string& text) {
    std::vector<size_t> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const long value = std::strtol(item.c_str(), nullptr, 10);
        if (value < 1) die("bad block size " + item);
        sizes.push_back(static_cast<size_t>(value));
    }
    return sizes;
}

void Usage() {
    std::cout << "usage: zorv_bench [--plugin PATH] [--paced-kib N] [--blocks A,B,...]\n"
                 "                  [--unpaced-mib N] [memory] [paced] [turnaround] [unpaced]\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--serve-reader") {
        return serveReader(static_cast<size_t>(std::stoull(args[1])));
    }
    if (args.size() == 2 && args[0] == "--download-child") return downloadChild(args[1]);

    size_t pacedKib = 256;
    size_t unpacedMib = 16;
    std::vector<size_t> blocks = {4096, 8192, 16000};
    std::vector<std::string> sections;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) die(a + " needs a value");
            return args[++i];
        };
        if (a == "--plugin") {
            gPluginPath = value();
        } else if (a == "--paced-kib") {
            pacedKib = static_cast<size_t>(std::stoul(value()));
        } else if (a == "--unpaced-mib") {
            unpacedMib = static_cast<size_t>(std::stoul(value()));
        } else if (a == "--blocks") {
            blocks = parseSizes(value());
        } else if (a == "paced" || a == "memory" || a == "turnaround" || a == "unpaced") {
            sections.push_back(a);
        } else {
            Usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (sections.empty()) sections = {"memory", "paced", "turnaround", "unpaced"};
    std::printf("zorv_bench: plugin %s\n", gPluginPath.c_str());
    int missed = 0;
    for (const std::string& section : sections) {
        if (section == "memory") missed |= Memory();
        if (section == "paced") missed |= paced(pacedKib, blocks);
        if (section == "turnaround") missed |= turnaround(64, 2000);
        if (section == "unpaced") missed |= unpaced(unpacedMib);
    }
    std::fflush(stdout);
    return missed;
}
