// The fault matrix: `zorv get` of the sample pictures through a virtual reader that damages
// its replies at random, for each kind of fault at 1, 5 and 20 per cent, with fixed seeds;
// then the same with the reader hanging up, or falling silent, at a random reply. Each run
// is its own zorv process with its own reader and output folder; last the soak, `zorv get
// --all` through all six kinds mixed at 5 and 11 per cent over many seeds. Prints Markdown
// tables.
//
//   fault_matrix [--runs N] [--slow-runs N] [--cable-runs N] [--silent-runs N]
//                [--soak-seeds N] [--soak-rates R,R...] [--soak-only] [--jobs N]
//                [--zorv PATH] [--quick]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits.h>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak.h"
#include "zorv_runs.h"

namespace zorv::rel {
namespace {

using sim::Fault;

struct Settings {
    int runs = 10;       // per cell for the faults that answer at once
    int slowRuns = 10;   // per cell for lost replies and lost commands (3 s each)
    int cableRuns = 40;  // hang-ups at a random reply
    int silentRuns = 3;  // silences at a random reply (minutes each)
    int soakSeeds = 20;  // per rate of the soak
    bool soakOnly = false;
    int jobs = 0;
    std::string zorv;
    std::vector<double> rates = {0.01, 0.05, 0.20};
    std::vector<double> soakRates = {0.05, 0.11};
};

// The pictures of a cell and the block size they are served in.
struct PictureSet {
    const char* label;
    std::vector<int> numbers;  // empty: all
};
const PictureSet kAll = {"all 5 (3.55 MiB)", {}};
// The smallest and the one rich in bytes the link must stuff: lost replies cost 3 s each.
const PictureSet kSmall = {"1 and 3 (0.16 MiB)", {1, 3}};

constexpr const char* kMixed = "all six";

struct Cell {
    std::string fault;  // as the reader names it, or "none"
    double rate = 0;
    const PictureSet* set = nullptr;
    int runs = 0;
    uint64_t seedBase = 0;
    std::vector<GetOutcome> outcomes;
};

std::string here() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// Runs every job on `threads` threads; each job is one zorv process, mostly waiting.
void runAll(std::vector<std::function<void()>>& jobs, int threads) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < jobs.size(); i = next++) jobs[i]();
        });
    }
    for (std::thread& thread : pool) thread.join();
}

GetRun baseRun(const Settings& settings, const PictureSet& set) {
    GetRun run;
    run.zorv = settings.zorv;
    run.reader.store = sim::PictureStore::builtIn();
    run.reader.blockSize = 4096;
    run.numbers = set.numbers;
    return run;
}

std::mutex printLock;

void progress(const std::string& what, const GetOutcome& o) {
    std::lock_guard<std::mutex> guard(printLock);
    std::fprintf(stderr, "  %-40s exit %d%s %5.1f s, %d/%d exact%s\n", what.c_str(),
                 o.process.status,
                 o.process.signal     ? " SIGNAL"
                 : o.process.timedOut ? " HUNG"
                                      : "",
                 o.process.seconds, o.exact, o.asked, o.wrong ? ", WRONG FILES" : "");
}

struct Totals {
    int runs = 0, completed = 0, identical = 0, failed = 0, oneSentence = 0, wrong = 0, strays = 0,
        crashes = 0, hangs = 0, savedBeforeFailure = 0, readerLeftFast = 0, reportedNotExact = 0;
    uint64_t faults = 0;
    double seconds = 0, completedSeconds = 0, completedMiB = 0, worst = 0;
};

Totals sum(const std::vector<GetOutcome>& outcomes) {
    Totals t;
    for (const GetOutcome& o : outcomes) {
        ++t.runs;
        t.faults += o.stats.faultsInjected;
        t.seconds += o.process.seconds;
        t.worst = std::max(t.worst, o.process.seconds);
        if (o.crashed()) ++t.crashes;
        if (o.process.timedOut) ++t.hangs;
        t.wrong += o.wrong;
        t.strays += o.strays;
        t.reportedNotExact += o.reportedNotExact;
        if (o.process.status == 0) {
            ++t.completed;
            if (!o.readerAt9600) ++t.readerLeftFast;
            if (o.exact == o.asked && o.wrong == 0) ++t.identical;
            t.completedSeconds += o.process.seconds;
            t.completedMiB += o.mebibytes;
        } else if (!o.crashed() && !o.process.timedOut) {
            ++t.failed;
            if (o.oneSentence) ++t.oneSentence;
            t.savedBeforeFailure += o.exact;
        }
    }
    return t;
}

double secondsPerMiB(const Totals& t) {
    return t.completedMiB > 0 ? t.completedSeconds / t.completedMiB : 0;
}

// Seconds per MiB of the median completed run: one long stall does not move it.
double medianSecondsPerMiB(const std::vector<GetOutcome>& outcomes) {
    std::vector<double> values;
    for (const GetOutcome& o : outcomes)
        if (o.process.status == 0 && o.mebibytes > 0)
            values.push_back(o.process.seconds / o.mebibytes);
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printMatrix(const std::vector<Cell>& cells) {
    std::printf(
        "| fault | rate | pictures | runs | faults injected | completed | byte-identical | "
        "failed (exit 1 or 3) | incomplete at a final name | left-overs | reader left fast | "
        "crashes | "
        "hangs | s per MiB | x no faults | median run, s per MiB | x no faults |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    struct Base {
        const PictureSet* set;
        double perMiB, median;
    };
    std::vector<Base> baselines;
    for (const Cell& cell : cells) {
        if (cell.fault == "none")
            baselines.push_back(
                {cell.set, secondsPerMiB(sum(cell.outcomes)), medianSecondsPerMiB(cell.outcomes)});
    }
    auto ratio = [](const Cell& cell, double value, double base) {
        char text[32] = "-";
        if (cell.fault != "none" && base > 0 && value > 0)
            std::snprintf(text, sizeof text, "%.1f", value / base);
        return std::string(text);
    };
    for (const Cell& cell : cells) {
        const Totals t = sum(cell.outcomes);
        Base base{cell.set, 0, 0};
        for (const Base& b : baselines)
            if (b.set == cell.set) base = b;
        const double perMiB = secondsPerMiB(t);
        const double median = medianSecondsPerMiB(cell.outcomes);
        std::printf(
            "| %s | %.0f%% | %s | %d | %llu | %d | %d | %d | %d | %d | %d | %d | %d | %.2f | %s | "
            "%.2f | %s |\n",
            cell.fault.c_str(), cell.rate * 100, cell.set->label, t.runs,
            static_cast<unsigned long long>(t.faults), t.completed, t.identical, t.failed, t.wrong,
            t.strays, t.readerLeftFast, t.crashes, t.hangs, perMiB,
            ratio(cell, perMiB, base.perMiB).c_str(), median,
            ratio(cell, median, base.median).c_str());
    }
}

void printCable(const char* title, const std::vector<GetOutcome>& outcomes) {
    if (outcomes.empty()) return;
    const Totals t = sum(outcomes);
    std::printf("| %s | %d | %d | %d | %d | %d | %d | %d | %d | %d | %.1f |\n", title, t.runs,
                t.completed, t.failed, t.oneSentence, t.savedBeforeFailure, t.wrong, t.strays,
                t.crashes, t.hangs, t.worst);
}

// The runs that broke a promise, each with what it takes to repeat it by hand.
void printBroken(const std::vector<Cell>& cells) {
    int listed = 0;
    for (const Cell& cell : cells) {
        for (size_t r = 0; r < cell.outcomes.size(); ++r) {
            const GetOutcome& o = cell.outcomes[r];
            const bool unclear = o.process.status == 1 && !o.oneSentence;
            if (o.wrong == 0 && o.strays == 0 && !o.crashed() && !o.process.timedOut && !unclear)
                continue;
            if (listed++ == 0) std::printf("\nRuns that broke a promise:\n\n");
            std::printf(
                "- %s %.0f%%, seed %llu (pictures %s): exit %d%s, %d of %d exact, %d "
                "wrong at a final name, %d left-overs%s\n",
                cell.fault.c_str(), cell.rate * 100,
                static_cast<unsigned long long>(cell.seedBase + r), cell.set->label,
                o.process.status, o.process.signal != 0 ? " (signal)" : "", o.exact, o.asked,
                o.wrong, o.strays, unclear ? ", no clear sentence" : "");
        }
    }
}

void printFailures(const std::vector<Cell>& cells, const std::vector<GetOutcome>& hangups,
                   const std::vector<GetOutcome>& silences) {
    std::vector<std::pair<std::string, int>> sentences;
    auto add = [&](const GetOutcome& o) {
        if (o.process.status != 1) return;
        const std::string line = withoutDevicePath(o.lastErrLine);
        for (auto& [text, count] : sentences) {
            if (text == line) {
                ++count;
                return;
            }
        }
        sentences.push_back({line, 1});
    };
    for (const Cell& cell : cells)
        for (const GetOutcome& o : cell.outcomes) add(o);
    for (const GetOutcome& o : hangups) add(o);
    for (const GetOutcome& o : silences) add(o);
    if (sentences.empty()) return;
    std::printf("\nWhat zorv said when it failed (last line on stderr, with its count):\n\n");
    for (const auto& [text, count] : sentences) std::printf("- %dx `%s`\n", count, text.c_str());
}

// Reads the options into `settings`; the exit status when they are wrong, nullopt when fine.
std::optional<int> parseSettings(int argc, char** argv, Settings* settings) {
    settings->zorv = here() + "/zorv";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fault_matrix: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--runs")
            settings->runs = std::atoi(value().c_str());
        else if (arg == "--slow-runs")
            settings->slowRuns = std::atoi(value().c_str());
        else if (arg == "--cable-runs")
            settings->cableRuns = std::atoi(value().c_str());
        else if (arg == "--silent-runs")
            settings->silentRuns = std::atoi(value().c_str());
        else if (arg == "--soak-seeds")
            settings->soakSeeds = std::atoi(value().c_str());
        else if (arg == "--soak-rates") {
            settings->soakRates.clear();
            const std::string list = value();
            for (size_t at = 0; at < list.size();) {
                size_t end = list.find(',', at);
                if (end == std::string::npos) end = list.size();
                settings->soakRates.push_back(std::atof(list.substr(at, end - at).c_str()));
                at = end + 1;
            }
        } else if (arg == "--soak-only")
            settings->soakOnly = true;
        else if (arg == "--jobs")
            settings->jobs = std::atoi(value().c_str());
        else if (arg == "--zorv")
            settings->zorv = value();
        else if (arg == "--quick") {
            settings->runs = 2;
            settings->slowRuns = 1;
            settings->cableRuns = 4;
            settings->silentRuns = 0;
            settings->soakSeeds = 2;
        } else {
            std::fprintf(stderr,
                         "usage: fault_matrix [--runs N] [--slow-runs N] [--cable-runs N] "
                         "[--silent-runs N] [--soak-seeds N] [--soak-rates R,R...] [--soak-only] "
                         "[--jobs N] [--zorv PATH] "
                         "[--quick]\n");
            return 2;
        }
    }
    if (settings->soakOnly)
        settings->runs = settings->slowRuns = settings->cableRuns = settings->silentRuns = 0;
    if (access(settings->zorv.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "fault_matrix: no zorv at %s (give --zorv PATH)\n",
                     settings->zorv.c_str());
        return 2;
    }
    return std::nullopt;
}

// Everything the matrix runs, and what came of it.
struct Matrix {
    std::vector<Cell> cells;
    size_t firstSlow = 0;         // the first cell of a slow kind
    uint64_t sessionReplies = 0;  // of a whole session without faults
    std::vector<GetOutcome> hangups, silences;
    SoakPlan soakPlan;
    std::vector<SoakRun> soak;
    double wall = 0;
};

// The cells: each fast kind at each rate on all pictures, then the slow ones on the small
// pictures, each set after its run without faults; every cell with seeds of its own.
void planCells(const Settings& settings, Matrix* matrix) {
    const char* fastKinds[] = {"bad-checksum", "wrong-sequence", "resend", "garble"};
    // The six together last, on the small pictures as they include the slow ones.
    const char* slowKinds[] = {"drop", "lose-command", kMixed};
    std::vector<Cell>& cells = matrix->cells;
    uint64_t seedBase = 1000;
    auto addCell = [&](const std::string& fault, double rate, const PictureSet& set, int runs) {
        Cell cell;
        cell.fault = fault;
        cell.rate = rate;
        cell.set = &set;
        cell.runs = runs;
        cell.seedBase = seedBase;
        cell.outcomes.resize(static_cast<size_t>(runs));
        seedBase += 1000;
        cells.push_back(std::move(cell));
    };
    addCell("none", 0, kAll, settings.runs);
    for (const char* kind : fastKinds)
        for (double rate : settings.rates) addCell(kind, rate, kAll, settings.runs);
    addCell("none", 0, kSmall, settings.slowRuns);
    matrix->firstSlow = cells.size();
    for (const char* kind : slowKinds)
        for (double rate : settings.rates) addCell(kind, rate, kSmall, settings.slowRuns);
}

// Run `r` of `cell`: a zorv get through the cell's random faults.
std::function<void()> cellJob(const Settings& settings, Cell& cell, int r) {
    return [&settings, &cell, r] {
        GetRun run = baseRun(settings, *cell.set);
        if (cell.fault != "none") {
            sim::RandomFaults random;
            random.seed = cell.seedBase + static_cast<uint64_t>(r);
            random.rate = cell.rate;
            if (cell.fault == kMixed)
                random.kinds = sixKinds();
            else
                random.kinds = {*sim::parseFault(cell.fault)};
            run.reader.random = random;
        }
        GetOutcome outcome = runGet(run);
        char what[96];
        std::snprintf(what, sizeof what, "%s %.0f%% seed %llu", cell.fault.c_str(), cell.rate * 100,
                      static_cast<unsigned long long>(cell.seedBase + static_cast<uint64_t>(r)));
        progress(what, outcome);
        cell.outcomes[static_cast<size_t>(r)] = std::move(outcome);
    };
}

// Run `r` of the reader hanging up or falling silent at a reply drawn from `seed`.
std::function<void()> cableJob(const Settings& settings, std::vector<GetOutcome>& into, Fault fault,
                               int r, uint64_t seed, uint64_t sessionReplies) {
    return [&settings, &into, fault, r, seed, sessionReplies] {
        std::mt19937_64 rng(seed);
        const int reply = 1 + static_cast<int>(rng() % sessionReplies);
        GetRun run = baseRun(settings, kAll);
        run.reader.rules = {{fault, reply}};
        GetOutcome outcome = runGet(run);
        progress(std::string(sim::faultName(fault)) + "@" + std::to_string(reply), outcome);
        into[static_cast<size_t>(r)] = std::move(outcome);
    };
}

// Runs every job of the matrix: those whose time per MiB counts first, with the processor to
// themselves as far as may be, then those that mostly wait, many at a time.
void runMatrix(const Settings& settings, Matrix* matrix) {
    const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Runs that move data compete for the processor; half of it keeps their times fair.
    const int busyJobs = settings.jobs > 0 ? settings.jobs : std::max(1, cpus / 2);
    // Runs that wait out read time-outs mostly sleep.
    const int waitingJobs = settings.jobs > 0 ? settings.jobs : 4 * cpus;
    std::vector<Cell>& cells = matrix->cells;
    matrix->hangups.resize(static_cast<size_t>(settings.cableRuns));
    matrix->silences.resize(static_cast<size_t>(settings.silentRuns));

    std::fprintf(stderr, "fault_matrix: %zu cells, %d + %d cable runs; %d and %d at a time\n",
                 cells.size(), settings.cableRuns, settings.silentRuns, busyJobs, waitingJobs);
    // Silences and lost replies first: they are long and mostly wait.
    std::vector<std::function<void()>> waiting;
    for (int r = 0; r < settings.silentRuns; ++r)
        waiting.push_back(cableJob(settings, matrix->silences, Fault::FallSilent, r, 900000 + r,
                                   matrix->sessionReplies));
    for (size_t c = matrix->firstSlow + 1; c < cells.size(); ++c)
        for (int r = 0; r < cells[c].runs; ++r) waiting.push_back(cellJob(settings, cells[c], r));
    for (int r = 0; r < settings.cableRuns; ++r)
        waiting.push_back(cableJob(settings, matrix->hangups, Fault::HangUp, r, 800000 + r,
                                   matrix->sessionReplies));
    // The soak: all five pictures, every kind mixed, many seeds.
    matrix->soakPlan.zorv = settings.zorv;
    matrix->soakPlan.rates = settings.soakRates;
    matrix->soakPlan.seeds = settings.soakSeeds;
    matrix->soak = planSoak(matrix->soakPlan);
    for (SoakRun& run : matrix->soak) waiting.push_back(soakJob(matrix->soakPlan, &run));
    std::vector<std::function<void()>> busy;
    for (size_t c = 0; c <= matrix->firstSlow; ++c)
        for (int r = 0; r < cells[c].runs; ++r) busy.push_back(cellJob(settings, cells[c], r));

    const auto start = std::chrono::steady_clock::now();
    runAll(busy, busyJobs);
    runAll(waiting, waitingJobs);
    matrix->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void printReport(const Settings& settings, const Matrix& matrix) {
    if (!settings.soakOnly) {
        std::printf(
            "Downloads through random faults (`zorv get`, blocks of 4096 bytes, unpaced, "
            "115200 bps; seed of run r of a cell = cell base + r):\n\n");
        printMatrix(matrix.cells);
        std::printf(
            "\nThe reader hangs up or falls silent at a random reply of a `zorv get` of all "
            "5 pictures (%llu replies without faults):\n\n",
            static_cast<unsigned long long>(matrix.sessionReplies));
        std::printf(
            "| reader | runs | exit 0, all exact | exit 1 or 3 | ... in one sentence | "
            "exact pictures kept from failed runs | incomplete at a final name | left-overs | "
            "crashes | hangs | worst run (s) |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
        printCable("hangs up", matrix.hangups);
        printCable("falls silent", matrix.silences);
        printBroken(matrix.cells);
        printFailures(matrix.cells, matrix.hangups, matrix.silences);
    }
    if (!matrix.soak.empty()) {
        std::printf(
            "\nThe soak: `zorv get --all` through all six kinds of fault mixed (blocks of 4096 "
            "bytes, unpaced; seed of run r at the i-th rate = %llu + 1000 i + r):\n\n",
            static_cast<unsigned long long>(matrix.soakPlan.seedBase));
        printSoak(matrix.soak, kAll.label);
    }
    size_t runs = matrix.hangups.size() + matrix.silences.size() + matrix.soak.size();
    for (const Cell& cell : matrix.cells) runs += cell.outcomes.size();
    std::printf("\n%zu zorv runs in %.0f s.\n", runs, matrix.wall);
}

// The runs that broke a promise: wrong or left-over files, a crash, a hang, a failure without
// one clear sentence, a picture reported exact that is not.
int countDefects(const Matrix& matrix) {
    int defects = 0;
    for (const Cell& cell : matrix.cells) {
        const Totals t = sum(cell.outcomes);
        defects += t.wrong + t.strays + t.readerLeftFast + t.crashes + t.hangs +
                   (t.failed - t.oneSentence) + t.reportedNotExact;
    }
    for (const auto* list : {&matrix.hangups, &matrix.silences}) {
        const Totals t = sum(*list);
        defects += t.wrong + t.strays + t.crashes + t.hangs + (t.failed - t.oneSentence) +
                   t.reportedNotExact;
    }
    return defects + soakBroken(matrix.soak);
}

int runFaultMatrix(int argc, char** argv) {
    Settings settings;
    if (const std::optional<int> status = parseSettings(argc, argv, &settings)) return *status;
    sim::PictureStore::builtIn();  // made once, before the threads
    Matrix matrix;
    planCells(settings, &matrix);

    // The replies of a whole session without faults: where a hang-up may fall.
    GetOutcome clean = runGet(baseRun(settings, kAll));
    if (clean.process.status != 0 || clean.exact != clean.asked) {
        std::fprintf(stderr, "fault_matrix: zorv get without faults failed:\n%s",
                     clean.process.err.c_str());
        return 1;
    }
    matrix.sessionReplies = clean.stats.replies;

    runMatrix(settings, &matrix);
    printReport(settings, matrix);
    return countDefects(matrix) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zorv::rel

int main(int argc, char** argv) {
    return zorv::rel::runFaultMatrix(argc, argv);
}
