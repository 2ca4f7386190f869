// zorv sim: the virtual reader on a pseudo-terminal until Ctrl-C.
#include <signal.h>
#include <unistd.h>

#include "importer/translation.h"
#include "commands.h"
#include "sim/virtual_reader.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

namespace {

std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

sim::Fault faultOf(const std::string& kind) {
    std::optional<sim::Fault> fault = sim::parseFault(kind);
    if (!fault)
        throw usageError(fill(tr("The fault kind {1} is unknown: use {2}."),
                              {printable(kind), simFaultChoices()}));
    return *fault;
}

// KIND@N by the sim's own parser; when it refuses, the sentence says whether the kind or the
// count is wrong.
sim::FaultRule faultRuleOf(const std::string& text) {
    if (std::optional<sim::FaultRule> rule = sim::parseFaultRule(text)) return *rule;
    const size_t at = text.find('@');
    // The count alone, put after a kind that is known to parse.
    const bool countGood =
        at != std::string::npos &&
        sim::parseFaultRule(sim::faultName(sim::allFaults().front()) + text.substr(at));
    if (!countGood)
        throw usageError(fill(tr("The fault {1} is not KIND@N (for example hangup@12, N counting "
                                 "replies from 1)."),
                              {printable(text)}));
    faultOf(text.substr(0, at));  // throws: the count was good, so the kind is not
    throw usageError(fill(tr("The fault {1} is not KIND@N."), {printable(text)}));
}

// The random faults' kinds when none are given: every kind that leaves the line usable.
std::vector<sim::Fault> defaultRandomKinds() {
    std::vector<sim::Fault> kinds;
    for (sim::Fault fault : sim::allFaults())
        if (fault != sim::Fault::FallSilent && fault != sim::Fault::HangUp) kinds.push_back(fault);
    return kinds;
}

sim::PictureStore storeOf(const std::string& folder) {
    std::string error;
    std::optional<sim::PictureStore> store = sim::PictureStore::fromFolder(folder, &error);
    if (!store) throw failure(error);
    return std::move(*store);
}

}  // namespace

std::string simFaultChoices() {
    const std::vector<sim::Fault> faults = sim::allFaults();
    std::string text;
    for (size_t i = 0; i < faults.size(); ++i) {
        if (i > 0) text += i + 1 == faults.size() ? tr(" or ") : ", ";
        text += sim::faultName(faults[i]);
    }
    return text;
}

int runSim(Console& console, const SimCommandOptions& options) {
    sim::Options simOptions;
    if (!options.folder.empty()) simOptions.store = storeOf(options.folder);
    if (!options.otherStick.empty()) simOptions.otherStick = storeOf(options.otherStick);
    if (options.blockSize < 1 || options.blockSize > 16000)
        throw usageError(fill(tr("The block size {1} is outside 1 to 16000 bytes."),
                              {std::to_string(options.blockSize)}));
    simOptions.blockSize = options.blockSize;
    simOptions.pace = options.pace;
    for (const std::string& rule : options.faults) simOptions.rules.push_back(faultRuleOf(rule));
    if ((options.seed || !options.kinds.empty()) && !options.randomRate)
        throw usageError(tr("--seed and --kinds go with --random-faults RATE."));
    if (options.randomRate) {
        double rate = *options.randomRate;
        if (!(rate >= 0 && rate <= 1))
            throw usageError(tr("The fault rate must lie between 0 and 1."));
        sim::RandomFaults random;
        random.rate = rate;
        if (options.seed) random.seed = *options.seed;
        if (options.kinds.empty())
            random.kinds = defaultRandomKinds();
        else
            for (const std::string& kind : splitList(options.kinds, ','))
                random.kinds.push_back(faultOf(kind));
        simOptions.random = random;
    }
    if (!options.adapter.empty()) {
        std::optional<sim::AdapterModel> adapter = sim::parseAdapter(options.adapter);
        if (!adapter)
            throw usageError(fill(tr("The adapter {1} is not usb:Nms (N from 1 to 255, for example "
                                     "usb:16ms) or none."),
                                  {printable(options.adapter)}));
        simOptions.adapter = *adapter;
    }
    simOptions.logPath = options.logPath;
    simOptions.linkPath = options.linkPath;

    // The reader's thread inherits the blocked signals; this thread takes them with sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    sim::VirtualReader reader(std::move(simOptions));
    std::string error;
    if (!reader.start(&error))
        throw failure(fill(tr("Cannot start the virtual reader: {1}"), {error}));
    console.result(reader.devicePath());
    const std::string pid = std::to_string(getpid());
    console.message(fill(tr("The virtual reader is serving on {1}; Ctrl-C stops it, kill -USR1 {2} "
                            "switches it off and on, kill -USR2 {2} pulls its cable and plugs it "
                            "back."),
                         {reader.devicePath(), pid}));
    // Which stick is in, for the sentence when they are swapped.
    bool otherIn = false;
    auto swapped = [&] {
        if (options.otherStick.empty()) return;
        otherIn = !otherIn;
        const std::string& folder = otherIn ? options.otherStick : options.folder;
        console.message(
            folder.empty()
                ? tr("The virtual reader's stick was swapped: its sample pictures are in now.")
                : fill(
                      tr("The virtual reader's stick was swapped: the pictures of {1} are in now."),
                      {folder}));
    };
    int received = 0;
    // SIGUSR1 is the reader's power switch: back to 9600 bps with a fresh state, as a real
    // reader after it was switched off and on. SIGUSR2 is its cable: the pseudo-terminal and
    // its link go and come back, as a USB adapter's node does, the reader keeping its state.
    while (sigwait(&signals, &received) == 0 && (received == SIGUSR1 || received == SIGUSR2)) {
        if (received == SIGUSR1) {
            reader.powerCycle();
            console.message(
                tr("The virtual reader was switched off and on: it listens at 9600 bps."));
            swapped();
        } else if (reader.plugged()) {
            reader.unplug();
            console.message(fill(tr("The virtual reader's cable is pulled: {1} is gone."),
                                 {reader.devicePath()}));
        } else if (std::string problem; reader.plug(&problem)) {
            console.message(fill(tr("The virtual reader's cable is back in: it serves on {1}."),
                                 {reader.devicePath()}));
            swapped();
        } else {
            console.message(
                fill(tr("The virtual reader's cable could not be put back: {1}"), {problem}));
        }
    }
    reader.stop();
    sim::Stats stats = reader.stats();
    console.message(fill(tr("The virtual reader stopped after {1} commands and {2} replies."),
                         {std::to_string(stats.commands), std::to_string(stats.replies)}));
    return kExitOk;
}

}  // namespace zorv::cli
