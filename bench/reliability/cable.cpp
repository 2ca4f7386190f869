/*
 * Checks what the plugin does when the line to its reader fails at a chosen reply. mapSession runs
 * one session without faults and notes the number of the last reply in each phase; pullCable makes
 * the same calls with a fault at one reply number and judges from that map which calls must fail
 * and which must still succeed. It then looks at timing, open descriptors and files left behind,
 * and runs a further session on a fresh reader. Both functions must keep the same calls in the
 * same order, since a reply number means something only within that sequence.
 */
#include "cable.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace zorv::rel {
namespace {

using Clock = std::chrono::steady_clock;

// Starts a reader and writes its device path to the settings in configDir, so it has to run before
// openCamera. A later call writes the path of the newer reader. When either step fails the result
// is null, and a reader already started is destroyed on the way out.
std::unique_ptr<sim::VirtualReader> startReader(const CableSetup& setup,
                                                std::vector<sim::FaultRule> rules,
                                                std::string* error) {
    sim::Options options;
    options.store = setup.store;
    options.blockSize = setup.blockSize;
    options.rules = std::move(rules);
    auto reader = std::make_unique<sim::VirtualReader>(std::move(options));
    if (!reader->start(error)) return nullptr;
    if (!writeSettings(setup.configDir, reader->devicePath(), setup.speedIndex, error))
        return nullptr;
    return reader;
}

// setup.picture counts from 1, so picture 1 is pictures[0]. It must lie between 1 and the number
// of pictures, as nothing here checks it.
const sim::Picture& pictureOf(const CableSetup& setup) {
    return setup.store.pictures[static_cast<size_t>(setup.picture - 1)];
}

// Cuts the name at its first NUL so that it can be compared with the C string from getImageName.
// Without a NUL, find gives npos and the whole name stays.
std::string nameOf(const sim::Picture& picture) {
    return picture.name.substr(0, picture.name.find('\0'));
}

// The session on a reader that came back: it opens, counts and downloads as if nothing had
// happened, and lets the port go again. The reason when it does not.
std::string sessionOnReturnedReader(const CableSetup& setup) {
    std::string error;
    std::unique_ptr<sim::VirtualReader> reader = startReader(setup, {}, &error);
    if (!reader) return "no second reader: " + error;
    const std::string device = reader->devicePath();
    const std::string out = makeTempFolder("zorv-cable-back");
    std::string problem;
    int count = -1;
    if (setup.api->openCamera() != 0) {
        problem = "openCamera on the reader that came back failed";
    } else if (setup.api->getNumberofPics(count) != 0 ||
               count != static_cast<int>(setup.store.pictures.size())) {
        problem = "the reader that came back counted " + std::to_string(count) + " pictures";
    } else {
        const StagedDownload download = downloadStaged(*setup.api, setup.picture, out);
        std::vector<uint8_t> bytes;
        if (download.result != 0 || !download.moved ||
            !readWholeFile(out + "/Image " + std::to_string(setup.picture), &bytes) ||
            bytes != pictureOf(setup).data) {
            problem = "the download from the reader that came back is not exact";
        }
    }
    // closeCamera stands first in the condition so that it runs even after an earlier problem, or
    // after a failed open. Only the first problem is kept, because later ones may merely follow
    // from it.
    if (setup.api->closeCamera() != 0 && problem.empty())
        problem = "closeCamera after the reader came back did not return 0";
    // The reader has to let go of its own descriptor before the count, or it would be taken for
    // one the plugin left open.
    reader->stop();
    const int open = descriptorsOpenOn(device);
    if (open != 0 && problem.empty())
        problem = "the port of the reader that came back is still open " + std::to_string(open) +
                  " time(s) after closeCamera";
    removeTree(out);
    return problem;
}

}  // namespace

const char* phaseName(Phase phase) {
    switch (phase) {
        case Phase::Greeting:
            return "greeting";
        case Phase::SpeedChange:
            return "speed change";
        case Phase::Count:
            return "count";
        case Phase::Name:
            return "name";
        case Phase::Thumbnail:
            return "thumbnail";
        case Phase::Download:
            return "download";
        case Phase::Close:
            return "close";
    }
    return "?";
}

// Replies count from 1 and each entry of `last` is inclusive. With ends 1, 5 and 6, the greeting
// is reply 1, the speed change starts at 2 and the count at 6. A phase without replies gets a
// First greater than its Last.
int SessionMap::First(Phase phase) const {
    const int index = static_cast<int>(phase);
    return index == 0 ? 1 : last[index - 1] + 1;
}

// Takes the first phase whose end is not before the reply, which needs kPhases in session order.
// With ends 1, 5 and 6, reply 4 belongs to the speed change; a reply beyond the last end counts as
// the close.
Phase SessionMap::phaseOf(int reply) const {
    for (Phase phase : kPhases) {
        if (reply <= Last(phase)) return phase;
    }
    return Phase::Close;
}

// True only when every checked call worked and each phase had at least one reply. The map may be
// partly filled when the result is false, so it must not be used then.
bool mapSession(const CableSetup& setup, SessionMap* map, std::string* error) {
    std::unique_ptr<sim::VirtualReader> reader = startReader(setup, {}, error);
    if (!reader) return false;
    // Without faults every frame the reader receives is a command that gets one reply. The
    // commands are counted before the reply goes out, so a call that returned was counted
    // (the count of replies sent may still lag behind it).
    auto mark = [&](Phase phase) {
        // The count runs from the start of the session and is not reset between phases, which is
        // what makes each entry the number of a last reply.
        map->last[static_cast<int>(phase)] = static_cast<int>(reader->stats().commands);
    };
    if (setup.api->openCamera() != 0) {
        if (error != nullptr) *error = "without faults, openCamera failed";
        setup.api->closeCamera();
        return false;
    }
    // The reader's own descriptor and the plugin's: else the check after a close sees nothing.
    if (descriptorsOpenOn(reader->devicePath()) < 2) {
        if (error != nullptr) *error = "the plugin's port does not show in /proc/self/fd";
        setup.api->closeCamera();
        return false;
    }
    const std::string out = makeTempFolder("zorv-cable-map");
    std::string failed;
    // Keeps the first failed call and lets the session go on, so the error can still list the ends
    // of all the phases.
    auto check = [&](bool good, const char* call) {
        if (!good && failed.empty()) failed = call;
    };
    // openCamera covers two phases and offers no point between them to take a count. The greeting
    // is therefore set to the first reply, and the rest of the open goes to the speed change.
    map->last[static_cast<int>(Phase::Greeting)] = 1;
    mark(Phase::SpeedChange);
    int count = 0;
    check(setup.api->getNumberofPics(count) == 0, "getNumberofPics");
    mark(Phase::Count);
    // The current picture is an index from 0, while downloadStaged takes the number from 1.
    setup.api->setCurrentPicture(setup.picture - 1);
    char* name = nullptr;
    check(setup.api->getImageName(name) == 0, "getImageName");
    std::free(name);
    mark(Phase::Name);
    BBitmap* bitmap = nullptr;
    check(setup.api->getThumbnail(bitmap) == 0 && bitmap != nullptr, "getThumbnail");
    delete bitmap;
    mark(Phase::Thumbnail);
    check(downloadStaged(*setup.api, setup.picture, out).moved, "downloadPicture");
    mark(Phase::Download);
    setup.api->closeCamera();
    mark(Phase::Close);
    removeTree(out);
    // A phase that ends where the one before it ended, say both at 7, has First 8 and Last 7: no
    // reply number could place a fault in it.
    for (Phase phase : kPhases)
        check(map->First(phase) <= map->Last(phase), "a phase without replies");
    if (!failed.empty() && error != nullptr) {
        *error = "without faults, " + failed + " failed; replies by phase:";
        for (Phase phase : kPhases) *error += " " + std::to_string(map->Last(phase));
    }
    return failed.empty();
}

// Does not stop at a broken expectation: each one adds a line to outcome.problems, and the flags
// tell what kind it was. The map must come from a mapSession that succeeded with the same setup.
CableOutcome pullCable(const CableSetup& setup, const SessionMap& map, sim::Fault fault, int reply,
                       const CableLimits& limits) {
    CableOutcome outcome;
    outcome.fault = fault;
    outcome.reply = reply;
    outcome.phase = map.phaseOf(reply);
    auto problem = [&](const std::string& text) { outcome.problems.push_back(text); };

    std::string error;
    std::unique_ptr<sim::VirtualReader> reader = startReader(setup, {{fault, reply}}, &error);
    if (!reader) {
        problem("no reader: " + error);
        return outcome;
    }
    const std::string device = reader->devicePath();
    const std::string out = makeTempFolder("zorv-cable");
    const sim::Picture& picture = pictureOf(setup);
    const PluginApi& api = *setup.api;
    // By the end of a phase's calls the line was gone, so they must say they failed.
    auto gone = [&](Phase phase) { return reply <= map.Last(phase); };
    // Measures a call that has returned; it cannot cut short one that hangs. A slow call is
    // recorded as a problem, but its result is still handed on and judged.
    auto timed = [&](const std::string& name, const std::function<int()>& call) {
        const auto start = Clock::now();
        const int result = call();
        const double seconds = secondsSince(start);
        outcome.calls.push_back({name, result, seconds});
        if (seconds > limits.callSeconds) {
            outcome.timely = false;
            std::ostringstream text;
            text << name << " took " << seconds << " s, more than " << limits.callSeconds << " s";
            problem(text.str());
        }
        return result;
    };
    const auto sessionStart = Clock::now();

    const int opened = timed("openCamera", [&] { return api.openCamera(); });
    // Only a fault at reply 1 obliges openCamera to fail, and only one after the speed change
    // obliges it to succeed. For replies in between, either result is accepted.
    if (reply == 1 && opened != -1) {
        outcome.failureTold = false;
        problem("openCamera reported a reader that never answered");
    }
    if (reply > map.Last(Phase::SpeedChange) && opened != 0)
        problem("openCamera failed before the fault");
    // Normally the session ends at the first failed call, as a careful host would do it. With
    // goOnAfterFailure the later calls are made on the dead line too, and each has to report its
    // own failure.
    bool go = opened == 0 || limits.goOnAfterFailure;

    if (go) {
        int count = -1;
        const int result = timed("getNumberofPics", [&] { return api.getNumberofPics(count); });
        // count starts at -1, so a 0 here shows that the failing call wrote it and did not leave
        // the caller's value alone.
        if (gone(Phase::Count) && (result != -1 || count != 0)) {
            outcome.failureTold = false;
            problem("getNumberofPics gave " + std::to_string(result) + " and a count of " +
                    std::to_string(count) + " from a reader that was gone");
        }
        if (!gone(Phase::Count) &&
            (result != 0 || count != static_cast<int>(setup.store.pictures.size())))
            problem("getNumberofPics failed before the fault");
        go = result == 0 || limits.goOnAfterFailure;
    }
    if (go) {
        api.setCurrentPicture(setup.picture - 1);
        char* name = nullptr;
        const int result = timed("getImageName", [&] { return api.getImageName(name); });
        // A failed call must leave the pointer null; a name next to an error would be a false
        // answer. The free below accepts null, so both outcomes share it.
        if (gone(Phase::Name) && (result != -1 || name != nullptr)) {
            outcome.failureTold = false;
            problem("getImageName handed out a name from a reader that was gone");
        }
        if (!gone(Phase::Name) && (result != 0 || name == nullptr || nameOf(picture) != name))
            problem("getImageName failed before the fault");
        std::free(name);
        go = result == 0 || limits.goOnAfterFailure;
    }
    if (go) {
        BBitmap* bitmap = nullptr;
        const int result = timed("getThumbnail", [&] { return api.getThumbnail(bitmap); });
        if (gone(Phase::Thumbnail) && (result != -1 || bitmap != nullptr)) {
            outcome.failureTold = false;
            problem("getThumbnail handed out a bitmap from a reader that was gone");
        }
        if (!gone(Phase::Thumbnail) && (result != 0 || bitmap == nullptr || !bitmap->IsValid()))
            problem("getThumbnail failed before the fault");
        delete bitmap;
        go = result == 0 || limits.goOnAfterFailure;
    }
    bool downloaded = false;
    if (go) {
        const StagedDownload download = downloadStaged(api, setup.picture, out);
        // Entered by hand, since downloadStaged brings its own time for the call and `timed` would
        // include the staging work around it.
        outcome.calls.push_back({"downloadPicture", download.result, download.seconds});
        if (download.seconds > limits.callSeconds) {
            outcome.timely = false;
            problem("downloadPicture took " + std::to_string(download.seconds) + " s");
        }
        outcome.strays += download.leftInStaging;
        if (download.leftInStaging != 0)
            problem("downloadPicture left " + std::to_string(download.leftInStaging) +
                    " file(s) behind after it returned " + std::to_string(download.result));
        // After the fault the result itself must be -1; before it, what counts is that the file
        // was moved to its final name.
        if (gone(Phase::Download) && download.result != -1) {
            outcome.failureTold = false;
            problem("downloadPicture reported success from a reader that was gone");
        }
        if (!gone(Phase::Download) && !download.moved)
            problem("downloadPicture failed before the fault");
        downloaded = download.moved;
    }

    const auto closeStart = Clock::now();
    // Called whatever happened before, even when openCamera failed, and expected to return 0 on a
    // dead line as well.
    const int closed = api.closeCamera();
    outcome.closeSeconds = secondsSince(closeStart);
    outcome.calls.push_back({"closeCamera", closed, outcome.closeSeconds});
    outcome.sessionSeconds = secondsSince(sessionStart);
    if (closed != 0) problem("closeCamera returned " + std::to_string(closed));
    if (outcome.closeSeconds > limits.closeSeconds) {
        outcome.timely = false;
        problem("closeCamera took " + std::to_string(outcome.closeSeconds) + " s");
    }
    reader->stop();
    const int open = descriptorsOpenOn(device);
    if (open != 0) {
        outcome.portReleased = false;
        problem("the port is still open " + std::to_string(open) + " time(s) after closeCamera");
    }

    // At a final name only what the plugin finished, exactly.
    const std::string leaf = "Image " + std::to_string(setup.picture);
    // Without a completed download any entry is a stray, even one with the right name and bytes.
    // After one, only `Image N` may be there, and it must match the picture byte for byte.
    for (const std::string& entry : folderEntries(out)) {
        std::vector<uint8_t> bytes;
        if (entry != leaf || !downloaded) {
            ++outcome.strays;
            problem("\"" + entry + "\" was left in the output folder");
        } else if (!readWholeFile(out + "/" + entry, &bytes) || bytes != picture.data) {
            ++outcome.strays;
            problem("\"" + entry + "\" is at its final name but differs from the picture");
        }
    }
    removeTree(out);

    // Comes after the close, when the first reader has stopped, so that a failure here points to
    // something the broken session left behind in the plugin.
    const std::string back = sessionOnReturnedReader(setup);
    if (!back.empty()) {
        outcome.backWorks = false;
        problem(back);
    }
    return outcome;
}

}  // namespace zorv::rel
