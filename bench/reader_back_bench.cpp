// What a pulled cable costs once it is back: the real `zorv get --all --wait` against the paced
// virtual reader of this process, on a stable link path; the cable is pulled a few blocks into
// the second picture and plugged back 5 s later (--cable-out). The figure is the time from the
// reader's first answer after the plug (its frame log) to the moment the first block of the picture
// that comes next (the one that was cut, from its beginning) has reached the host.
// docs/PERFORMANCE.md tells how it is run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_text.h"
#include "bench/launcher.h"
#include "bench/sticks.h"
#include "importer/output_folder/file_names.h"
#include "sim/virtual_reader.h"
#include "wire/framing.h"

namespace {

using zorv::bench::fixed;

using Clock = std::chrono::steady_clock;
using zorv::bench::die;
using zorv::sim::Direction;
using zorv::sim::FrameLogEntry;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// When the last byte of a logged reply was due at the host: its start and its line time.
Clock::time_point replyEnd(const FrameLogEntry& reply) {
    const size_t bytes =
        zorv::wire::encode(reply.data, zorv::wire::checksum(reply.data)).bytes.size();
    return reply.when + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(10.0 * bytes / reply.lineBps));
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Run {
    std::string failure;
    double offSeconds = 0;        // from the pull to the plug
    double untilAnswer = 0;       // from the plug to the reader's first answer
    double untilBlock = 0;        // from that answer to the next picture's first block at the host
    double untilBlockStarts = 0;  // the same to the first byte of its reply
    std::string trace;            // the exchanges between the two, with their times
};

// The log's ToReader commands of `kind` ("SelectDownload") so far.
size_t countCommands(const std::vector<FrameLogEntry>& log, const std::string& kind) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const FrameLogEntry& e) {
        return e.direction == Direction::ToReader && startsWith(e.note, "command " + kind);
    }));
}

Run pullAndPlug(const zorv::sim::PictureStore& stick, size_t blocksIn, double cableOut) {
    Run run;
    zorv::bench::Scratch scratch;
    const std::string out = scratch.root() + "/out";
    const std::string link = scratch.root() + "/reader";
    zorv::sim::Options options;
    options.store = stick;
    options.pace = true;
    options.linkPath = link;
    options.logDataLimit = SIZE_MAX;  // every byte, for the replies' line time
    zorv::sim::VirtualReader reader(options);
    std::string error;
    if (!reader.start(&error)) die(error);

    zorv::bench::Usage usage;
    std::string stdoutText, stderrText;
    std::thread zorv([&] {
        usage = zorv::bench::runZorv(
            scratch,
            {"--port", link, "--speed", "115200", "get", "--out", out, "--all", "--wait=60s"},
            &stdoutText, &stderrText);
    });
    // A few blocks into the second picture.
    const Clock::time_point giveUp = Clock::now() + std::chrono::minutes(5);
    for (;;) {
        const std::vector<FrameLogEntry> log = reader.log();
        const auto second = std::find_if(log.begin(), log.end(), [&](const FrameLogEntry& e) {
            return e.direction == Direction::ToReader &&
                   startsWith(e.note, "command SelectDownload 2");
        });
        if (second != log.end() && countCommands(std::vector<FrameLogEntry>(second, log.end()),
                                                 "NextDownloadBlock") >= blocksIn)
            break;
        if (Clock::now() > giveUp) die("the second picture did not come");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Clock::time_point pulled = Clock::now();
    reader.unplug();
    std::this_thread::sleep_for(std::chrono::duration<double>(cableOut));
    const Clock::time_point plugged = Clock::now();
    if (!reader.plug(&error)) die("cannot plug the reader back: " + error);
    zorv.join();
    reader.stop();
    run.offSeconds = seconds(plugged - pulled);

    if (usage.status != 0) {
        run.failure = "zorv exited with " + std::to_string(usage.status) + ": " + stderrText;
        return run;
    }
    std::vector<std::string> readerNames;
    for (const zorv::sim::Picture& p : stick.pictures) readerNames.push_back(p.name);
    const std::vector<std::string> files = zorv::importer::assignFileNames(readerNames);
    for (size_t i = 0; i < stick.pictures.size(); ++i) {
        const std::string got = zorv::bench::readFile(out + "/" + files[i]);
        const std::vector<uint8_t>& want = stick.pictures[i].data;
        if (got.size() != want.size() || std::memcmp(got.data(), want.data(), got.size()) != 0)
            run.failure = stick.pictures[i].name + " is not byte-identical";
    }

    const std::vector<FrameLogEntry> log = reader.log();
    for (size_t i = 1; i <= stick.pictures.size(); ++i)
        if (countCommands(log, "SelectDownload " + std::to_string(i) + ":") > 2)
            run.failure = "picture " + std::to_string(i) + " was asked for more than once again";
    // The first reply after the plug that the host could hear.
    auto answer = std::find_if(log.begin(), log.end(), [&](const FrameLogEntry& e) {
        return e.direction == Direction::FromReader && e.when >= plugged &&
               e.note.find(": lost") == std::string::npos;
    });
    if (answer == log.end()) {
        run.failure = "no answer after the plug";
        return run;
    }
    auto select = std::find_if(answer, log.end(), [&](const FrameLogEntry& e) {
        return e.direction == Direction::ToReader && startsWith(e.note, "command SelectDownload");
    });
    auto block = std::find_if(select, log.end(), [](const FrameLogEntry& e) {
        return e.direction == Direction::FromReader;
    });
    if (block == log.end()) {
        run.failure = "no picture after the plug";
        return run;
    }
    run.untilAnswer = seconds(answer->when - plugged);
    run.untilBlock = seconds(replyEnd(*block) - answer->when);
    run.untilBlockStarts = seconds(block->when - answer->when);
    std::ostringstream trace;
    for (auto e = answer; e <= block; ++e) {
        char line[64];
        std::snprintf(line, sizeof line, "%8.1f ms  %6u bps  %s  ",
                      1000 * seconds(e->when - answer->when), e->lineBps,
                      e->direction == Direction::ToReader ? "->" : "<-");
        trace << line << e->note << "\n";
    }
    run.trace = trace.str();
    return run;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

void printUsage() {
    std::cout
        << "usage: reader_back_bench [--runs N] [--stick N] [--blocks-in N] [--cable-out SECONDS]\n"
           "                         [--trace DIR]\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "--launch") == 0) return zorv::bench::launch(argv + 2);
    zorv::bench::gSelf = std::filesystem::read_symlink("/proc/self/exe").string();
    // The speed note and the import record go into each run's scratch home.
    unsetenv("XDG_STATE_HOME");
    size_t runs = 3, stickSize = 3, blocksIn = 5;
    double cableOut = 5;
    std::string traceFolder;
    zorv::bench::Arguments args(argc, argv, "reader_back_bench");
    while (args.next()) {
        const std::string& a = args.name();
        if (a == "--runs")
            runs = std::stoul(args.value());
        else if (a == "--stick")
            stickSize = std::max<size_t>(2, std::stoul(args.value()));
        else if (a == "--blocks-in")
            blocksIn = std::stoul(args.value());
        else if (a == "--cable-out")
            cableOut = std::stod(args.value());
        else if (a == "--trace")
            traceFolder = args.value();
        else {
            printUsage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    // A camera's pictures (the thumbnail in the EXIF data: a first import asks for none).
    const zorv::sim::PictureStore stick =
        zorv::bench::makeStick(stickSize, 60 * 1024, 120 * 1024, true);
    std::cout << "| run | load | cable out s | plug to first answer s | first answer to the next "
                 "picture's first block s | the same to the block's first byte s "
                 "|\n|---|---|---|---|---|---|\n";
    bool failed = false;
    for (size_t k = 1; k <= runs; ++k) {
        const std::string load = loadAverage();
        const Run r = pullAndPlug(stick, blocksIn, cableOut);
        std::cout << "| " << k << " | " << load << " | " << fixed(r.offSeconds, 2) << " | "
                  << fixed(r.untilAnswer, 3) << " | " << fixed(r.untilBlock, 3) << " | "
                  << fixed(r.untilBlockStarts, 3) << " |";
        if (!r.failure.empty()) std::cout << " FAILED: " << r.failure;
        std::cout << std::endl;
        if (!traceFolder.empty()) {
            std::ofstream file(traceFolder + "/reader-back-" + std::to_string(k) + ".txt",
                               std::ios::trunc);
            file << r.trace;
        }
        failed = failed || !r.failure.empty() || r.untilBlock <= 0;
    }
    return failed ? 1 : 0;
}
