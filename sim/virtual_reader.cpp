/*
 * Controls the virtual reader from the caller's side, while a thread of its own runs the serving
 * loop. start() checks the options, opens the log, the pseudo-terminal and a wake pipe, then
 * launches the thread. Power cycles and cable changes are not done by the caller while the thread
 * serves: it records a request under the mutex, writes a byte to the pipe and waits on a condition
 * variable until the thread has acted or ended. stop() wakes and joins the thread before it closes
 * anything the thread uses.
 */
#include "sim/virtual_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include "sim/reader_impl.h"

namespace zorv::sim {

// The public header spells these sizes out as plain numbers; a change on one side only stops the
// build here.
static_assert(kMaxReplyData == wire::kMaxData);
static_assert(kMaxFirstThumbnailBlock == wire::kMaxData - ReaderModel::kThumbnailFirstHeader);
static_assert(kMaxFirstDownloadBlock == wire::kMaxData - ReaderModel::kDownloadFirstHeader);
static_assert(kMaxLaterBlock == wire::kMaxData - ReaderModel::kBlockHeader);

using Clock = std::chrono::steady_clock;

VirtualReader::VirtualReader(Options options) : fImpl(std::make_unique<Impl>(std::move(options))) {}

VirtualReader::~VirtualReader() {
    stop();
}

bool VirtualReader::start(std::string* error) {
    Impl& d = *fImpl;
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    // A refused option leaves this flag unset, so start() may be called again. Once the checks
    // have passed it stays set, even if opening fails or stop() is called.
    if (d.started) return fail("The virtual reader was started before.");
    if (d.options.blockSize == 0) return fail("The block size must be at least 1 byte.");
    if (d.options.random && (d.options.random->rate < 0.0 || d.options.random->rate > 1.0)) {
        return fail("The random fault rate must lie between 0 and 1.");
    }
    for (const FaultRule& rule : d.options.rules) {
        if (rule.reply < 1) return fail("Fault rules count replies from 1.");
    }
    if (d.options.adapter.kind == AdapterModel::Kind::Usb &&
        d.options.adapter.latency < std::chrono::milliseconds(1)) {
        return fail("The adapter's latency timer must be at least 1 ms.");
    }
    for (const auto& think : d.options.think) {
        if (think.second.count() < 0) return fail("A think time cannot be negative.");
    }
    d.started = true;
    // Served from d.store; moved, as a synthetic picture can be large.
    d.store =
        d.options.store.pictures.empty() ? PictureStore::builtIn() : std::move(d.options.store);
    d.options.store.pictures.clear();
    d.otherStick = std::move(d.options.otherStick);
    d.options.otherStick.reset();
    // The model keeps the address of d.store, so a stick change swaps the contents in place and
    // then builds a new model.
    d.model = std::make_unique<ReaderModel>(&d.store, d.options.blockSize);
    if (!d.log.open(d.options.logPath, error)) return false;
    // The pipe must not block: the serving loop reads it until a read fails, and would otherwise
    // hang there once it was empty.
    if (!d.pty.open(d.options.linkPath, error) || pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (d.wake[0] < 0 && error && error->empty()) *error = "Cannot make a pipe.";
        stop();
        return false;
    }
    const Clock::time_point now = Clock::now();
    d.line = LineModel(d.options.pace, d.options.adapter, now);
    d.readerFree = now;
    // Set before the thread exists, so that it cannot overwrite the false the thread writes when
    // it ends.
    d.running = true;
    d.thread = std::thread([&d] {
        d.serve();
        // Taking the mutex here keeps a waiter from missing the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(d.mutex);
        d.running = false;
        d.cycled.notify_all();
    });
    return true;
}

void VirtualReader::stop() {
    Impl& d = *fImpl;
    if (d.thread.joinable()) {
        // Set before the wake-up byte, since the loop tests it right after draining the pipe.
        d.stopping = true;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(d.wake[1], &byte, 1);
        d.thread.join();
    }
    d.running = false;
    d.pty.release();
    for (int& fd : d.wake) {
        if (fd >= 0) ::close(fd);
        // Marks the descriptor closed, so a second stop(), such as the destructor's, does not
        // close it again.
        fd = -1;
    }
    d.log.close();
}

void VirtualReader::powerCycle() {
    Impl& d = *fImpl;
    std::unique_lock<std::mutex> lock(d.mutex);
    if (!d.running) {
        // Not serving: nothing is on the line, only the speed and the stick to put back.
        d.ownBps = kPowerOnBps;
        if (d.model) d.swapStick();
        ++d.counters.powerCycles;
        return;
    }
    // The thread sets cyclesDone to the latest number asked, so one cycle can answer several
    // callers: with tickets 4 and 5 waiting, reaching 5 releases both.
    const uint64_t ticket = ++d.cyclesAsked;
    const char byte = 2;
    // The value of the byte is irrelevant, as the loop discards it and looks at the shared fields
    // instead.
    [[maybe_unused]] const ssize_t n = ::write(d.wake[1], &byte, 1);
    d.cycled.wait(lock, [&d, ticket] { return d.cyclesDone >= ticket || !d.running; });
}

// Asks the serving thread for the cable `want`, and waits until it followed.
bool VirtualReader::cable(bool want, std::string* error) {
    Impl& d = *fImpl;
    std::unique_lock<std::mutex> lock(d.mutex);
    if (!d.running) {
        if (error) *error = "The virtual reader is not serving.";
        return false;
    }
    d.wantPlugged = want;
    const char byte = 3;
    [[maybe_unused]] const ssize_t n = ::write(d.wake[1], &byte, 1);
    // A plug that failed turns the wish back to unplugged.
    d.cycled.wait(lock,
                  [&d, want] { return d.plugged == want || !d.running || d.wantPlugged != want; });
    if (d.plugged != want && error) *error = d.plugError;
    return d.plugged == want;
}

void VirtualReader::unplug() {
    cable(false, nullptr);
}

bool VirtualReader::plug(std::string* error) {
    return cable(true, error);
}

bool VirtualReader::plugged() const {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    return fImpl->plugged;
}

std::string VirtualReader::devicePath() const {
    return fImpl->options.linkPath.empty() ? fImpl->pty.slavePath() : fImpl->options.linkPath;
}

std::vector<FrameLogEntry> VirtualReader::log() const {
    return fImpl->log.entries();
}

Stats VirtualReader::stats() const {
    std::lock_guard<std::mutex> lock(fImpl->mutex);
    // The copy is made while the lock is held, so the counters belong together.
    return fImpl->counters;
}

uint32_t VirtualReader::lineBps() const {
    return fImpl->ownBps;
}

bool VirtualReader::serving() const {
    return fImpl->running;
}

}  // namespace zorv::sim
