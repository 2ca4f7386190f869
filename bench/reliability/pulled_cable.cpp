// The pulled cable, long version: the reader hangs up (many times) or falls silent (a few
// times, each costs minutes by design) at a random reply of a session, in each phase of it:
// greeting, speed change, count, name, thumbnail, download, close. Each batch of sessions is a
// process of its own with the plugin loaded once, so the link's receive state carries over
// from one broken session into the next as in a long-lived host. Prints Markdown tables.
//
//   pulled_cable [--hangups N] [--silences N] [--batch N] [--jobs N] [--seed N]
//                [--plugin PATH]
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cable.h"

namespace zorv::rel {
namespace {

using Clock = std::chrono::steady_clock;
using sim::Fault;

// One broken session to play. The place is a fraction because the reply numbers of a phase are
// known only once the child has mapped a session.
struct Iteration {
    Fault fault = Fault::HangUp;
    Phase phase = Phase::Greeting;
    double where = 0;  // 0 to 1: the reply within the phase
};

// The parent's view of one child process: the plan it is given, then what came back from it. A pid
// of -1 means no child was started.
struct Batch {
    std::vector<Iteration> iterations;
    // Wall time allowed for the whole batch, not for one session; a child older than this is
    // killed.
    double timeoutSeconds = 0;
    // Filled by the parent.
    pid_t pid = -1;
    // The read end, open while the child may still send; -1 before the launch and again after end
    // of file.
    int pipe = -1;
    std::string output;
    Clock::time_point started;
    bool done = false;
    // As waitpid stores it, so it must be read with the WIFSIGNALED and WEXITSTATUS macros.
    int waitStatus = 0;
    bool timedOut = false;
};

// One session as the parent reads it back from the pipe; the fields follow the order in which
// encode writes them.
struct Record {
    Fault fault = Fault::HangUp;
    Phase phase = Phase::Greeting;
    int reply = 0;
    bool timely = true, failureTold = true, portReleased = true, backWorks = true;
    int strays = 0;
    double worstCall = 0, close = 0, session = 0;
    std::vector<std::string> problems;
};

// One line per session on the pipe: fields separated by tabs, the problems last.
std::string encode(const CableOutcome& o) {
    // closeCamera is left out of the worst call because its time travels in a field of its own.
    double worst = 0;
    for (const CallRecord& call : o.calls)
        if (call.name != "closeCamera") worst = std::max(worst, call.seconds);
    std::ostringstream line;
    // The booleans go out as 0 or 1, which decode compares with "1". A field added here needs the
    // same place in decode, and the count of 11 there changes with it.
    line << static_cast<int>(o.fault) << '\t' << static_cast<int>(o.phase) << '\t' << o.reply
         << '\t' << o.timely << '\t' << o.failureTold << '\t' << o.portReleased << '\t'
         << o.backWorks << '\t' << o.strays << '\t' << worst << '\t' << o.closeSeconds << '\t'
         << o.sessionSeconds;
    for (std::string text : o.problems) {
        // Tabs and newlines separate fields and records, so one inside a problem text would split
        // it.
        std::replace(text.begin(), text.end(), '\t', ' ');
        std::replace(text.begin(), text.end(), '\n', ' ');
        line << '\t' << text;
    }
    line << '\n';
    return line.str();
}

bool decode(const std::string& line, Record* r) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // Eleven fields are fixed and the rest are problems, so a session with two problems has 13. A
    // shorter line is refused, and its session is then counted as not reported.
    if (fields.size() < 11) return false;
    r->fault = static_cast<Fault>(std::atoi(fields[0].c_str()));
    r->phase = static_cast<Phase>(std::atoi(fields[1].c_str()));
    r->reply = std::atoi(fields[2].c_str());
    r->timely = fields[3] == "1";
    r->failureTold = fields[4] == "1";
    r->portReleased = fields[5] == "1";
    r->backWorks = fields[6] == "1";
    r->strays = std::atoi(fields[7].c_str());
    r->worstCall = std::atof(fields[8].c_str());
    r->close = std::atof(fields[9].c_str());
    r->session = std::atof(fields[10].c_str());
    r->problems.assign(fields.begin() + 11, fields.end());
    return true;
}

// The child: one plugin, one settings folder, the batch's sessions one after the other.
int runBatch(const std::string& pluginPath, const sim::PictureStore& store,
             const std::vector<Iteration>& iterations, int out) {
    std::string error;
    const PluginApi* api = PluginApi::load(pluginPath, &error);
    if (api == nullptr) {
        std::fprintf(stderr, "pulled_cable: %s\n", error.c_str());
        return 3;
    }
    const std::string root = makeTempFolder("zorv-pulled-cable");
    // Set in the child alone, so each batch has its own settings folder and the parent's
    // environment stays unchanged.
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    auto* collector = new TextCollector;
    collector->Run();
    api->setMessageTarget(collector);

    CableSetup setup;
    setup.api = api;
    setup.configDir = root;
    setup.store = store;
    setup.blockSize = 4096;
    setup.picture = 2;
    SessionMap map;
    int status = 0;
    // The map is made once and serves the whole batch. If it fails, status 3 keeps the loop below
    // from starting, yet the clean-up after it still runs.
    if (!mapSession(setup, &map, &error)) {
        std::fprintf(stderr, "pulled_cable: %s\n", error.c_str());
        status = 3;
    }
    for (size_t i = 0; status == 0 && i < iterations.size(); ++i) {
        const Iteration& it = iterations[i];
        const int first = map.First(it.phase), last = map.Last(it.phase);
        // Spreads the fraction evenly over the replies of the phase: with first 10 and last 14,
        // 0.5 gives 10 + 2 = 12 and 0.99 gives 14. The min holds a fraction of exactly 1 at the
        // last reply.
        const int reply = std::min(last, first + static_cast<int>(it.where * (last - first + 1)));
        CableLimits limits;
        // Ten time-outs of 3 s make 30 s per exchange, so a close of ten exchanges can take 300 s,
        // which the 320 leaves room for. Hang-ups keep the default limits.
        if (it.fault == Fault::FallSilent) {
            // Each exchange waits out ten 3 s time-outs; a close makes up to ten exchanges.
            limits = CableLimits{false, 100, 320};
        }
        // Each session is sent as soon as it ends, so the parent keeps the finished ones when a
        // later session crashes the child or runs it out of time.
        const std::string line = encode(pullCable(setup, map, it.fault, reply, limits));
        if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) status = 3;
    }
    // The order matters: the camera is closed while the collector can still receive, then the
    // plugin is given a null target, and only then is the collector deleted.
    api->closeCamera();
    api->setMessageTarget(nullptr);
    delete collector;
    removeTree(root);
    return status;
}

// Starts from the running executable, not the current folder: /b/bin/pulled_cable gives
// /b/bin/../lib/libzorv_msac-sr1.so. If the link cannot be read, "./x" stands in, so that the
// folder part becomes ".".
std::string defaultPlugin() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "./x";
    return path.substr(0, path.rfind('/')) + "/../lib/libzorv_msac-sr1.so";
}

void launch(Batch& batch, const std::string& plugin, const sim::PictureStore& store) {
    int fds[2];
    if (pipe(fds) != 0) {
        batch.done = true;
        return;
    }
    // Text still in the stdio buffers would be copied by fork and printed a second time when the
    // child exits.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int status = runBatch(plugin, store, batch.iterations, fds[1]);
        close(fds[1]);
        // The child must end here; returning would take it into the parent's loop, where it would
        // launch batches itself.
        std::exit(status);
    }
    // Closed before the next fork, so no later child inherits this write end. Were it held open
    // elsewhere, the end of file that marks the child's end would not arrive.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        batch.done = true;
        return;
    }
    batch.pid = pid;
    batch.pipe = fds[0];
    batch.started = Clock::now();
}

// Runs the batches, `jobs` at a time, each in a process of its own.
void runBatches(std::vector<Batch>& batches, int jobs, const std::string& plugin,
                const sim::PictureStore& store) {
    size_t next = 0;
    int running = 0;
    for (;;) {
        // Tops the running children up to the limit on each turn, so a slow batch does not hold
        // back the ones still queued.
        while (running < jobs && next < batches.size()) {
            launch(batches[next++], plugin, store);
            ++running;
        }
        if (running == 0) break;
        std::vector<pollfd> polls;
        std::vector<Batch*> owners;
        // The list is rebuilt on each turn, with owners[i] belonging to polls[i]. The pointers
        // stay valid because the vector of batches does not grow while this function runs.
        for (Batch& batch : batches) {
            if (batch.pipe < 0) continue;
            polls.push_back({batch.pipe, POLLIN, 0});
            owners.push_back(&batch);
        }
        // The 200 ms limit lets the age check below run even when no child sends anything.
        if (!polls.empty()) poll(polls.data(), polls.size(), 200);
        for (size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].revents == 0) continue;
            char buffer[4096];
            // A read may stop in the middle of a line, so the bytes are only appended here and
            // split into lines after all batches are over. A hang-up also sets revents, and the
            // read then drains what is left before it returns 0.
            const ssize_t n = read(owners[i]->pipe, buffer, sizeof buffer);
            if (n > 0) {
                owners[i]->output.append(buffer, static_cast<size_t>(n));
            } else {
                close(owners[i]->pipe);
                owners[i]->pipe = -1;
            }
        }
        for (Batch& batch : batches) {
            if (batch.pid < 0 || batch.done) continue;
            const double age = std::chrono::duration<double>(Clock::now() - batch.started).count();
            // The flag prevents a second kill. The killed child is then reaped in the usual way,
            // once its pipe reports end of file.
            if (age > batch.timeoutSeconds && !batch.timedOut) {
                batch.timedOut = true;
                kill(batch.pid, SIGKILL);
            }
            // Reaping waits for end of file, so no output is lost. It also keeps the blocking
            // waitpid short, since a child closes its pipe just before it exits.
            if (batch.pipe >= 0) continue;
            if (waitpid(batch.pid, &batch.waitStatus, 0) == batch.pid) {
                batch.done = true;
                --running;
            }
        }
    }
}

// Totals for one pair of fault and phase: the integers are sums over its sessions, the two times
// are maxima.
struct Row {
    int runs = 0, kept = 0, timely = 0, told = 0, released = 0, back = 0, strays = 0;
    double worstCall = 0, worstClose = 0;
};

int Main(int argc, char** argv) {
    int hangups = 210, silences = 4, batchSize = 10, jobs = 0;
    uint64_t seed = 1;
    std::string plugin = defaultPlugin();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last argument standing alone, whatever it is, brings up
        // the usage text.
        if (i + 1 >= argc) {
            std::fprintf(stderr,
                         "usage: pulled_cable [--hangups N] [--silences N] [--batch N] "
                         "[--jobs N] [--seed N] [--plugin PATH]\n");
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--hangups")
            hangups = std::atoi(value.c_str());
        else if (arg == "--silences")
            silences = std::atoi(value.c_str());
        else if (arg == "--batch")
            batchSize = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--jobs")
            jobs = std::atoi(value.c_str());
        else if (arg == "--seed")
            seed = std::strtoull(value.c_str(), nullptr, 10);
        else if (arg == "--plugin")
            plugin = value;
        else {
            std::fprintf(stderr, "pulled_cable: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (access(plugin.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "pulled_cable: no plugin at %s (give --plugin PATH)\n",
                     plugin.c_str());
        return 2;
    }
    // hardware_concurrency may return 0 when the number is unknown; the floor of 2 covers that.
    if (jobs <= 0) jobs = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    // The smallest sample picture and the one rich in bytes the link must stuff, which is the
    // one fetched; made here once, before any process is forked.
    const sim::PictureStore builtIn = sim::PictureStore::builtIn();
    sim::PictureStore store;
    // These become pictures 1 and 2 of the simulated reader, which is why runBatch asks for
    // picture 2.
    store.pictures = {builtIn.pictures[0], builtIn.pictures[2]};

    // Hang-ups: a phase at random, then a reply at random within it.
    std::mt19937_64 rng(seed);
    std::vector<Batch> batches;
    // Silences first, one per process: each takes minutes.
    const Phase silentPhases[] = {Phase::Greeting,  Phase::Download,    Phase::Close, Phase::Count,
                                  Phase::Thumbnail, Phase::SpeedChange, Phase::Name};
    for (int s = 0; s < silences; ++s) {
        Batch batch;
        // Goes through the phases in the order of the array and starts over after seven; four
        // silences cover greeting, download, close and count. The 0.5 picks a reply in the middle
        // of the phase.
        batch.iterations.push_back({Fault::FallSilent, silentPhases[s % 7], 0.5});
        batch.timeoutSeconds = 1200;
        batches.push_back(std::move(batch));
    }
    // The last batch takes what remains: 25 hang-ups in batches of 10 give 10, 10 and 5. The draws
    // are made session by session, so the batch size does not alter which sessions a seed yields.
    for (int done = 0; done < hangups; done += batchSize) {
        Batch batch;
        for (int i = done; i < std::min(hangups, done + batchSize); ++i) {
            const Phase phase = kPhases[rng() % 7];
            // The top 53 bits scaled by 2 to the power -53 give a double from 0 up to but not
            // including 1.
            const double where = static_cast<double>(rng() >> 11) * 0x1p-53;
            batch.iterations.push_back({Fault::HangUp, phase, where});
        }
        // One minute per session, so a full batch of ten may take 600 s.
        batch.timeoutSeconds = 60.0 * static_cast<double>(batch.iterations.size());
        batches.push_back(std::move(batch));
    }
    std::fprintf(stderr,
                 "pulled_cable: %d hang-ups and %d silences in %zu processes, %d at a "
                 "time\n",
                 hangups, silences, batches.size(), jobs);
    const auto start = Clock::now();
    runBatches(batches, jobs, plugin, store);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<Record> records;
    int crashes = 0, hangs = 0, missing = 0;
    for (const Batch& batch : batches) {
        size_t got = 0;
        std::stringstream lines(batch.output);
        std::string line;
        while (std::getline(lines, line)) {
            Record record;
            if (decode(line, &record)) {
                records.push_back(record);
                ++got;
            }
        }
        // Tested first because a child killed for its age has also ended by a signal and would
        // otherwise count as a crash. Any nonzero exit status counts as a crash too.
        if (batch.timedOut)
            ++hangs;
        else if (WIFSIGNALED(batch.waitStatus) || WEXITSTATUS(batch.waitStatus) != 0)
            ++crashes;
        // A batch of 10 that ended after 7 readable lines adds 3.
        missing += static_cast<int>(batch.iterations.size() - got);
    }

    // The ordered map sorts the table by fault and then by phase, both in the order of their enum
    // values.
    std::map<std::pair<int, int>, Row> rows;
    for (const Record& r : records) {
        Row& row = rows[{static_cast<int>(r.fault), static_cast<int>(r.phase)}];
        ++row.runs;
        row.kept += r.problems.empty();
        row.timely += r.timely;
        row.told += r.failureTold;
        row.released += r.portReleased;
        row.back += r.backWorks;
        row.strays += r.strays;
        row.worstCall = std::max(row.worstCall, r.worstCall);
        row.worstClose = std::max(row.worstClose, r.close);
    }
    std::printf(
        "Sessions whose reader hangs up or falls silent at a random reply (blocks of "
        "4096 bytes; DSC00003.JPG, 0.13 MiB, fetched from a reader holding it and DSC00001.JPG; "
        "seed %llu):\n\n",
        static_cast<unsigned long long>(seed));
    std::printf(
        "| reader | phase | sessions | every promise kept | calls in time | no false "
        "success | port released | next session works | left at a final name | "
        "worst call (s) | worst close (s) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& [key, row] : rows) {
        std::printf("| %s | %s | %d | %d | %d | %d | %d | %d | %d | %.2f | %.2f |\n",
                    static_cast<Fault>(key.first) == Fault::HangUp ? "hangs up" : "falls silent",
                    phaseName(static_cast<Phase>(key.second)), row.runs, row.kept, row.timely,
                    row.told, row.released, row.back, row.strays, row.worstCall, row.worstClose);
    }
    std::printf(
        "\n%zu sessions in %zu processes, %.0f s; processes that crashed: %d, hung: %d; "
        "sessions that did not report: %d.\n",
        records.size(), batches.size(), wall, crashes, hangs, missing);
    int broken = 0;
    for (const Record& r : records) {
        if (r.problems.empty()) continue;
        if (broken++ == 0) std::printf("\nBroken promises:\n\n");
        std::printf("- %s at reply %d (%s):", sim::faultName(r.fault), r.reply, phaseName(r.phase));
        for (const std::string& text : r.problems) std::printf(" %s;", text.c_str());
        std::printf("\n");
    }
    // Status 0 needs every session reported and every promise kept; 1 means the run found trouble,
    // while 2 is kept for a bad command line or an unreadable plugin.
    return broken == 0 && crashes == 0 && hangs == 0 && missing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zorv::rel

int main(int argc, char** argv) {
    return zorv::rel::Main(argc, argv);
}
