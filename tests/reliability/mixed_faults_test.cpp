// The soak of mixed faults in short (the full one runs in scripts/reliability.sh): `zorv get
// --all` through a reader that damages its replies with all six kinds of fault mixed, four
// seeds at each of 5 and 11 per cent, on three small pictures. Whatever the line does, every
// picture zorv reports as saved is exact, exit 0 means all of them, and a failure is told.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "soak.h"

namespace zorv::test {
namespace {

TEST(MixedFaultsSoak, EveryRunKeepsItsPromises) {
    rel::SoakPlan plan;
    plan.zorv = ZORV_BUILD_DIR "/bin/zorv";
    // Several blocks each, so that faults fall inside downloads, not only on the session.
    plan.store.pictures = {sim::PictureStore::synthetic("DSC00001.JPG", 16000, 1),
                           sim::PictureStore::synthetic("DSC00002.JPG", 24000, 2),
                           sim::PictureStore::synthetic("DSC00003.JPG", 32000, 3)};
    plan.blockSize = 1024;
    plan.rates = {0.05, 0.11};
    plan.seeds = 4;
    plan.seedBase = 60000;
    plan.timeoutSeconds = 240;

    std::vector<rel::SoakRun> runs = rel::planSoak(plan);
    std::vector<std::thread> threads;
    for (rel::SoakRun& run : runs) threads.emplace_back(rel::soakJob(plan, &run));
    for (std::thread& thread : threads) thread.join();

    uint64_t faults = 0;
    for (const rel::SoakRun& run : runs) {
        faults += run.outcome.stats.faultsInjected;
        std::string broken;
        for (const std::string& item : rel::brokenPromises(run.outcome)) broken += item + "; ";
        EXPECT_TRUE(broken.empty())
            << run.rate * 100 << "% seed " << run.seed << ": " << broken << "stderr:\n"
            << run.outcome.process.err;
    }
    // The line did damage replies, so the runs went through the faults' paths.
    EXPECT_GT(faults, runs.size());
}

}  // namespace
}  // namespace zorv::test
