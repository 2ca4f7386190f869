/*
 * Plans and reports repeated downloads from a simulated reader that injects random faults at given
 * rates. planSoak lays out one SoakRun per rate and seed, soakJob turns each into a callable that
 * stores its outcome in that same entry, and printSoak and soakBroken read the entries afterwards.
 * The jobs must therefore have finished before either of these is called. What counts as a broken
 * promise is decided by brokenPromises alone, for the progress line, the report and the final
 * count alike.
 */
#include "soak.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace zorv::rel {

const std::vector<sim::Fault>& sixKinds() {
    using sim::Fault;
    static const std::vector<Fault> kinds = {Fault::BadChecksum, Fault::WrongSequence,
                                             Fault::AskResend,   Fault::DropReply,
                                             Fault::LoseCommand, Fault::Garble};
    return kinds;
}

// Seeds of different rates lie 1000 apart: from a base of 1, three seeds give 1, 2, 3 for the
// first rate and 1001, 1002, 1003 for the second. They stay distinct up to 1000 seeds per rate.
std::vector<SoakRun> planSoak(const SoakPlan& plan) {
    std::vector<SoakRun> runs;
    for (size_t i = 0; i < plan.rates.size(); ++i)
        for (int r = 0; r < plan.seeds; ++r)
            runs.push_back(
                {plan.rates[i], plan.seedBase + 1000 * i + static_cast<uint64_t>(r), {}});
    return runs;
}

// The job keeps a reference to the plan and a pointer to the run, so both must outlive it, and the
// vector holding the run must not be resized before the job is done.
std::function<void()> soakJob(const SoakPlan& plan, SoakRun* run) {
    return [&plan, run] {
        GetRun get;
        get.zorv = plan.zorv;
        get.reader.store = plan.store;
        get.reader.blockSize = plan.blockSize;
        get.reader.random = sim::RandomFaults{run->seed, run->rate, sixKinds()};
        get.all = true;
        get.timeoutSeconds = plan.timeoutSeconds;
        run->outcome = runGet(get);
        // One lock for all jobs, taken only after the download, so it orders the progress lines
        // without making the runs wait for each other's transfers.
        static std::mutex printLock;
        std::lock_guard<std::mutex> guard(printLock);
        const GetOutcome& o = run->outcome;
        std::fprintf(stderr, "  soak %2.0f%% seed %llu: exit %d, %.1f s, %d of %d saved%s\n",
                     run->rate * 100, static_cast<unsigned long long>(run->seed), o.process.status,
                     o.process.seconds, o.exact, o.asked,
                     brokenPromises(o).empty() ? "" : ", PROMISE BROKEN");
    };
}

void printSoak(const std::vector<SoakRun>& runs, const std::string& pictures) {
    std::printf(
        "| rate | pictures | runs | faults injected | exit 0, all exact | failed (exit 1 or 3) | "
        "... in one sentence | pictures saved | reported saved but not exact | "
        "incomplete at a final name | left-overs | crashes | hangs | mean run (s) | "
        "worst run (s) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // Rates keep the order in which they first appear. Comparing doubles for equality works here
    // because the values are copies from the plan, not results of arithmetic.
    std::vector<double> rates;
    for (const SoakRun& run : runs)
        if (std::find(rates.begin(), rates.end(), run.rate) == rates.end())
            rates.push_back(run.rate);
    for (double rate : rates) {
        int count = 0, completed = 0, failed = 0, sentence = 0, saved = 0, notExact = 0, wrong = 0,
            strays = 0, crashes = 0, hangs = 0;
        unsigned long long faults = 0;
        double seconds = 0, worst = 0;
        for (const SoakRun& run : runs) {
            if (run.rate != rate) continue;
            const GetOutcome& o = run.outcome;
            ++count;
            faults += o.stats.faultsInjected;
            seconds += o.process.seconds;
            worst = std::max(worst, o.process.seconds);
            // Exit status 0 alone is not enough; every picture asked for must also be exact.
            if (o.process.status == 0 && o.exact == o.asked) ++completed;
            if (o.process.status == 1) ++failed;
            if (o.process.status == 1 && o.oneSentence) ++sentence;
            // The reported pictures are split over two columns: 5 reported with 1 not exact adds 4
            // here and 1 to the next.
            saved += o.reported - o.reportedNotExact;
            notExact += o.reportedNotExact;
            wrong += o.wrong;
            strays += o.strays;
            if (o.crashed()) ++crashes;
            if (o.process.timedOut) ++hangs;
        }
        std::printf(
            "| %.0f%% | %s | %d | %llu | %d | %d | %d | %d | %d | %d | %d | %d | %d | %.1f | "
            "%.1f |\n",
            rate * 100, pictures.c_str(), count, faults, completed, failed, sentence, saved,
            notExact, wrong, strays, crashes, hangs, count > 0 ? seconds / count : 0, worst);
    }

    bool first = true;
    for (const SoakRun& run : runs) {
        const std::vector<std::string> broken = brokenPromises(run.outcome);
        if (broken.empty()) continue;
        if (first) std::printf("\nSoak runs that broke a promise:\n\n");
        first = false;
        std::string what;
        for (const std::string& item : broken) what += (what.empty() ? "" : ", ") + item;
        std::printf("- %.0f%%, seed %llu: %s; last line `%s`\n", run.rate * 100,
                    static_cast<unsigned long long>(run.seed), what.c_str(),
                    run.outcome.lastErrLine.c_str());
    }

    // Groups equal failures under their rate and last line. Keys sort as text, so 10% comes before
    // 5%.
    std::map<std::string, int> sentences;
    for (const SoakRun& run : runs)
        if (run.outcome.process.status != 0)
            ++sentences[std::to_string(static_cast<int>(run.rate * 100 + 0.5)) + "%: `" +
                        withoutDevicePath(run.outcome.lastErrLine) + "`"];
    if (sentences.empty()) return;
    std::printf(
        "\nWhy the failed soak runs failed (zorv's last line on stderr, with its count):\n\n");
    for (const auto& [text, count] : sentences) std::printf("- %dx at %s\n", count, text.c_str());
}

// Counts runs, not promises: a run that broke three adds 1.
int soakBroken(const std::vector<SoakRun>& runs) {
    int broken = 0;
    for (const SoakRun& run : runs)
        if (!brokenPromises(run.outcome).empty()) ++broken;
    return broken;
}

}  // namespace zorv::rel
