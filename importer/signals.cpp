#include "importer/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "importer/session/stop.h"

namespace zorv::importer {

namespace {

struct Slot {
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    bool folder = false;
    char path[PATH_MAX] = {};
};

constexpr int kSlots = 16;
Slot gSlots[kSlots];
const char* gStopNote = nullptr;
size_t gStopNoteLength = 0;

void onSignal(int signalNumber) {
    if (StopScope::active()) {
        if (Stop::request(signalNumber)) return;
        // A second signal while the work stops: at once, without waiting for the close.
        if (gStopNote != nullptr) {
            ssize_t ignored = write(STDERR_FILENO, gStopNote, gStopNoteLength);
            (void)ignored;
        }
    }
    // Files first, so the folders they are in are empty when their turn comes.
    for (int pass = 0; pass < 2; ++pass) {
        for (Slot& slot : gSlots) {
            if (!slot.ready.load()) continue;
            if (!slot.folder && pass == 0) unlink(slot.path);
            if (slot.folder && pass == 1) rmdir(slot.path);
        }
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

RemovedBySignalHandler::RemovedBySignalHandler(const std::string& path, bool folder) : fSlot(-1) {
    if (path.size() >= PATH_MAX) return;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (gSlots[i].used.compare_exchange_strong(expected, true)) {
            gSlots[i].folder = folder;
            std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
            gSlots[i].ready.store(true);
            fSlot = i;
            return;
        }
    }
}

RemovedBySignalHandler::~RemovedBySignalHandler() {
    if (fSlot < 0) return;
    gSlots[fSlot].ready.store(false);
    gSlots[fSlot].used.store(false);
}

void installSignalHandlers(const char* stopNote) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    gStopNote = stopNote;
    gStopNoteLength = stopNote != nullptr ? std::strlen(stopNote) : 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
    // A reader of stdout that has gone, or a file size limit, must not end zorv between two
    // calls of the plugin with the session open: the write fails instead (EPIPE, EFBIG), and
    // the command ends the normal way, closing the session and removing what it left.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace zorv::importer
