// The soak of mixed faults: `zorv get --all` through a virtual reader that damages its
// replies at random with all six kinds of fault mixed (bad checksum, wrong sequence code,
// resend asked, reply lost, command lost, garble), at a few rates over many seeds. Run by the
// fault matrix in full and by tests/reliability in short.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zorv_runs.h"

namespace zorv::rel {

// The six kinds, in the order the reader draws them from.
const std::vector<sim::Fault>& sixKinds();

struct SoakPlan {
    std::string zorv;
    sim::PictureStore store;  // empty: the reader's sample pictures
    size_t blockSize = 4096;
    std::vector<double> rates;
    int seeds = 20;  // per rate
    // The seed of run r at the i-th rate is seedBase + 1000 i + r.
    uint64_t seedBase = 50000;
    double timeoutSeconds = 900;  // a run that takes longer counts as hung
};

struct SoakRun {
    double rate = 0;
    uint64_t seed = 0;
    GetOutcome outcome;
};

// One entry per run of the plan, rate by rate; nothing run yet.
std::vector<SoakRun> planSoak(const SoakPlan& plan);
// Runs `run` (it must outlive the job), then tells its outcome on stderr.
std::function<void()> soakJob(const SoakPlan& plan, SoakRun* run);

// The soak's table (one line per rate), the runs that broke a promise, and what zorv said
// when it failed; `pictures` says which pictures the runs fetched.
void printSoak(const std::vector<SoakRun>& runs, const std::string& pictures);
// The runs that broke a promise (BrokenPromises).
int soakBroken(const std::vector<SoakRun>& runs);

}  // namespace zorv::rel
