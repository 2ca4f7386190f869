// The serving loop: bytes from the host's end of the pseudo-terminal cross the line model to
// the reader, which answers each frame once its last byte is due, and its replies cross back.
#include "sim/virtual_reader.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "sim/pty_line.h"
#include "sim/reader_model.h"
#include "sim/wire.h"

namespace zorv::sim {
namespace {

using Clock = std::chrono::steady_clock;

static_assert(kMaxReplyData == wire::kMaxData);
static_assert(kMaxFirstThumbnailBlock == wire::kMaxData - ReaderModel::kThumbnailFirstHeader);
static_assert(kMaxFirstDownloadBlock == wire::kMaxData - ReaderModel::kDownloadFirstHeader);
static_assert(kMaxLaterBlock == wire::kMaxData - ReaderModel::kBlockHeader);

constexpr uint32_t kPowerOnBps = 9600;

CommandKind kindOfBody(const std::vector<uint8_t>& body) {
    if (!wire::intactBody(body) || body[0] == wire::kResend) return CommandKind::Resend;
    return ReaderModel::kindOf(body.data() + 1, body.size() - 2);
}

}  // namespace

struct VirtualReader::Impl {
    explicit Impl(Options o)
        : options(std::move(o)),
          log(options.logDataLimit),
          faults(options.rules, options.random),
          line(false, AdapterModel{}, Clock::now()) {}

    Options options;
    FrameLog log;
    FaultPicker faults;
    PictureStore store;
    PtyLine pty;
    int wake[2] = {-1, -1};
    std::thread thread;
    bool started = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    std::atomic<uint32_t> ownBps{kPowerOnBps};

    mutable std::mutex mutex;  // guards counters and the power-cycle hand-over
    Stats counters;
    std::condition_variable cycled;
    uint64_t cyclesAsked = 0;
    uint64_t cyclesDone = 0;

    // Serving state, touched by the serving thread only.
    LineModel line;
    std::unique_ptr<ReaderModel> model;
    wire::Deframer deframer;
    int replyNumber = 0;
    bool silent = false;
    std::optional<uint8_t> lastCode;
    std::vector<uint8_t> lastCommand;  // data of the last command acted on
    std::vector<uint8_t> lastAnswer;   // the reply it got, before any fault

    // Bytes the host wrote, crossing the line to the reader.
    struct Inbound {
        std::vector<uint8_t> bytes;
        Clock::time_point readAt;
        uint32_t hostBps;
        LineModel::Arrival arrival;
        size_t fed = 0;
        bool judged = false;
    };
    std::deque<Inbound> inbound;
    std::optional<Clock::time_point> frameStartRead;  // when the host sent the frame's start
    // Frames arrived whole, waiting for the reader.
    struct Received {
        std::vector<uint8_t> body;
        uint32_t hostBps;
        Clock::time_point due;
        std::optional<Clock::time_point> sentAt;
        CommandKind kind;
    };
    std::deque<Received> received;
    Clock::time_point readerFree;  // the reader is done with its last frame and reply
    std::optional<std::pair<Clock::time_point, uint32_t>> pendingSpeed;

    // The reader's bytes on their way to the host, and those due there but not yet taken by
    // the pseudo-terminal.
    std::deque<uint8_t> outbound;
    std::vector<uint8_t> writable;
    size_t writtenUpTo = 0;
    uint64_t queuedTotal = 0;
    uint64_t releasedTotal = 0;
    std::deque<uint64_t> replyEnds;  // queuedTotal at the end of each reply on its way
    std::optional<Clock::time_point> lastReplyDue;

    void serve();
    void takeInput(const uint8_t* bytes, size_t size, Clock::time_point readAt);
    // Handles everything due by `now`, earliest first. False once the line is hung up.
    bool runDue(Clock::time_point now);
    std::optional<Clock::time_point> nextEvent() const;
    Clock::time_point actTime(const Received& frame) const;
    void feed(Clock::time_point now);
    void releaseTo(Clock::time_point when);
    void flush();
    void switchOn(Clock::time_point now);
    // False once the line is hung up.
    bool onFrame(const Received& frame, Clock::time_point takenUp, Clock::time_point replyAt);
    // Sends a reply with `fault` applied from `at` on; a `stale` reply already carries its
    // wrong code. Returns the moment its last byte has left the reader.
    Clock::time_point send(std::vector<uint8_t> data, std::optional<Fault> fault,
                           const std::string& what, Clock::time_point at, bool stale = false);
    template <typename F>
    void count(F&& change) {
        std::lock_guard<std::mutex> lock(mutex);
        change(counters);
    }
};

void VirtualReader::Impl::serve() {
    // Line times are kept to the microsecond, not to the default 50 us of timer slack.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    uint8_t buffer[4096];
    while (!stopping) {
        if (!runDue(Clock::now())) return;
        flush();
        pollfd fds[2] = {
            {pty.master(), static_cast<short>(POLLIN | (writable.empty() ? 0 : POLLOUT)), 0},
            {wake[0], POLLIN, 0}};
        timespec timeout{};
        timespec* wait = nullptr;
        if (const auto next = nextEvent()) {
            const auto left = std::max(*next - Clock::now(), Clock::duration::zero());
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
            wait = &timeout;
        }
        if (ppoll(fds, 2, wait, nullptr) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) {
            char drained[16];
            while (::read(wake[0], drained, sizeof drained) > 0) {
            }
            if (stopping) return;
            bool cycle = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                cycle = cyclesDone < cyclesAsked;
            }
            if (cycle) {
                switchOn(Clock::now());
                std::lock_guard<std::mutex> lock(mutex);
                cyclesDone = cyclesAsked;
                ++counters.powerCycles;
                cycled.notify_all();
            }
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n > 0) takeInput(buffer, static_cast<size_t>(n), Clock::now());
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // No side of the slave open (cannot happen while the line keeps one): do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void VirtualReader::Impl::takeInput(const uint8_t* bytes, size_t size, Clock::time_point readAt) {
    Inbound in;
    in.bytes.assign(bytes, bytes + size);
    in.readAt = readAt;
    in.hostBps = pty.hostBps();
    in.arrival = line.toReader(size, in.hostBps ? in.hostBps : ownBps.load(), readAt);
    inbound.push_back(std::move(in));
}

Clock::time_point VirtualReader::Impl::actTime(const Received& frame) const {
    const auto think = options.think.find(frame.kind);
    return std::max(frame.due, readerFree) +
           (think == options.think.end() ? Clock::duration::zero() : think->second);
}

std::optional<Clock::time_point> VirtualReader::Impl::nextEvent() const {
    std::optional<Clock::time_point> next = line.nextRelease();
    auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    if (pendingSpeed) consider(pendingSpeed->first);
    if (!inbound.empty()) consider(inbound.front().arrival.due(line, inbound.front().fed));
    if (!received.empty()) consider(actTime(received.front()));
    return next;
}

bool VirtualReader::Impl::runDue(Clock::time_point now) {
    for (;;) {
        // The earliest of what is due; on a tie the speed switch goes first, then the host's
        // bytes, the reader's bytes and the reader's next frame.
        enum class Next { None, Speed, Release, Feed, Act } what = Next::None;
        Clock::time_point when = now;
        auto consider = [&](Next kind, Clock::time_point t) {
            if (t <= now && (what == Next::None || t < when)) {
                what = kind;
                when = t;
            }
        };
        if (pendingSpeed) consider(Next::Speed, pendingSpeed->first);
        if (const auto t = line.nextRelease()) consider(Next::Release, *t);
        if (!inbound.empty()) {
            consider(Next::Feed, inbound.front().arrival.due(line, inbound.front().fed));
        }
        if (!received.empty()) consider(Next::Act, actTime(received.front()));
        switch (what) {
            case Next::None:
                return true;
            case Next::Speed:
                ownBps = pendingSpeed->second;
                pendingSpeed.reset();
                break;
            case Next::Release:
                releaseTo(when);
                break;
            case Next::Feed:
                feed(now);
                break;
            case Next::Act: {
                const Received frame = std::move(received.front());
                received.pop_front();
                const Clock::time_point takenUp = std::max(frame.due, readerFree);
                readerFree = when;
                if (!onFrame(frame, takenUp, when)) return false;
                break;
            }
        }
    }
}

void VirtualReader::Impl::feed(Clock::time_point now) {
    Inbound& in = inbound.front();
    const uint32_t host = in.hostBps;
    if (!in.judged) {
        in.judged = true;
        // What a UART makes of bytes sent at another speed is garbage; here they are lost.
        const uint32_t own = ownBps;
        if (host != own) {
            const size_t n = in.bytes.size();
            count([n](Stats& s) { s.bytesLost += n; });
            deframer.reset();
            frameStartRead.reset();
            log.record(Direction::ToReader, in.bytes, host, false,
                       std::to_string(n) + " bytes lost: the host sends at " +
                           std::to_string(host) + " bps, the reader listens at " +
                           std::to_string(own) + " bps",
                       in.arrival.due(line, 0));
            inbound.pop_front();
            return;
        }
    }
    // Byte by byte as each is due, up to the end of a frame, which the reader then takes up.
    while (in.fed < in.bytes.size()) {
        const Clock::time_point due = in.arrival.due(line, in.fed);
        if (due > now) return;
        const uint8_t byte = in.bytes[in.fed++];
        if (byte == wire::kStart) frameStartRead = in.readAt;
        const wire::Deframer::Event event = deframer.feed(byte);
        if (event == wire::Deframer::Event::Overflow) {
            log.record(Direction::ToReader, {}, host, false,
                       "frame longer than the data area: discarded", due);
        } else if (event == wire::Deframer::Event::Frame) {
            received.push_back(
                Received{deframer.body(), host, due, frameStartRead, kindOfBody(deframer.body())});
            frameStartRead.reset();
            break;
        }
    }
    if (in.fed == in.bytes.size()) inbound.pop_front();
}

void VirtualReader::Impl::releaseTo(Clock::time_point when) {
    for (const LineModel::Release& run : line.release(when)) {
        writable.insert(writable.end(), outbound.begin(),
                        outbound.begin() + static_cast<long>(run.count));
        outbound.erase(outbound.begin(), outbound.begin() + static_cast<long>(run.count));
        releasedTotal += run.count;
        while (!replyEnds.empty() && replyEnds.front() <= releasedTotal) {
            lastReplyDue = run.due;
            replyEnds.pop_front();
        }
    }
}

void VirtualReader::Impl::flush() {
    while (writtenUpTo < writable.size()) {
        const ssize_t n =
            ::write(pty.master(), writable.data() + writtenUpTo, writable.size() - writtenUpTo);
        if (n > 0) {
            writtenUpTo += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: the host is not reading, wait for room. Anything else: the line is gone.
        if (n < 0 && errno == EAGAIN) return;
        writtenUpTo = writable.size();
    }
    writable.clear();
    writtenUpTo = 0;
}

void VirtualReader::Impl::switchOn(Clock::time_point now) {
    // What was on the wire while the reader was off is lost both ways.
    const size_t dropped = line.cut(now);
    outbound.erase(outbound.end() - static_cast<long>(dropped), outbound.end());
    queuedTotal -= dropped;
    while (!replyEnds.empty() && replyEnds.back() > queuedTotal) replyEnds.pop_back();
    inbound.clear();
    received.clear();
    deframer.reset();
    frameStartRead.reset();
    readerFree = std::min(readerFree, now);
    pendingSpeed.reset();
    lastReplyDue.reset();
    ownBps = kPowerOnBps;
    model = std::make_unique<ReaderModel>(&store, options.blockSize);
    silent = false;
    lastCode.reset();
    lastCommand.clear();
    lastAnswer.clear();
}

bool VirtualReader::Impl::onFrame(const Received& frame, Clock::time_point takenUp,
                                  Clock::time_point replyAt) {
    if (lastReplyDue && frame.sentAt) {
        const double micros =
            std::chrono::duration<double, std::micro>(*frame.sentAt - *lastReplyDue).count();
        count([micros](Stats& s) { s.turnaroundMicros.push_back(micros); });
    }
    lastReplyDue.reset();
    const std::vector<uint8_t>& body = frame.body;
    const uint32_t host = frame.hostBps;
    const bool intact = wire::intactBody(body);
    std::vector<uint8_t> data(body.begin(), body.end() - (body.empty() ? 0 : 1));
    auto note = [&](bool ok, const std::string& text) {
        log.record(Direction::ToReader, data, host, ok, text, takenUp);
    };
    if (silent) {
        note(intact, "not answered: the reader is silent");
        return true;
    }
    const int number = ++replyNumber;
    const std::optional<Fault> fault = faults.pick(number);
    const std::string faultNote = fault ? std::string(" [fault ") + faultName(*fault) + "]" : "";
    if (fault) count([](Stats& s) { ++s.faultsInjected; });
    if (fault == Fault::LoseCommand) {
        note(intact, "lost on the way" + faultNote);
        return true;
    }
    if (intact) count([](Stats& s) { ++s.commands; });
    if (fault == Fault::FallSilent) {
        silent = true;
        note(intact, "not answered: falls silent" + faultNote);
        return true;
    }
    if (fault == Fault::HangUp) {
        note(intact, "not answered: hangs up" + faultNote);
        pty.hangUp();
        running = false;
        return false;
    }

    if (!intact) {
        note(false, "bad checksum");
        send({wire::kResend}, fault, "asks for a resend", replyAt);
        return true;
    }
    const uint8_t code = data[0];
    if (code == wire::kResend) {
        if (lastAnswer.empty()) {
            // Nothing said yet that could be said again; the host's time-out takes over.
            note(true, "resend request: nothing to resend");
            return true;
        }
        note(true, "resend request");
        send(lastAnswer, fault, "last reply again", replyAt);
        return true;
    }
    if (!wire::sequenceIndex(code)) {
        note(true, "no sequence code: ignored");
        return true;
    }
    if (fault == Fault::AskResend) {
        // The command is refused unseen, so its code stays new and the next copy is acted on.
        note(true, "command: refused unseen");
        send({wire::kResend}, fault, "asks for a resend", replyAt);
        return true;
    }
    const uint8_t* command = data.data() + 1;
    const size_t size = data.size() - 1;
    if (code == lastCode && data == lastCommand && !ReaderModel::isContact(command, size)) {
        // A retransmission: the reply went missing, so say it again without acting twice.
        note(true, "repeated code: not acted on again");
        send(lastAnswer, fault, "last reply again", replyAt);
        return true;
    }
    if (fault == Fault::WrongSequence) {
        // Out of step, as when a late reply meets the next command: the reader answers with
        // its previous reply, whose code is not the one expected, and does not act.
        note(true, "command: not acted on, out of step");
        std::vector<uint8_t> stale = lastAnswer;
        if (stale.empty()) stale = {wire::kSequence[(*wire::sequenceIndex(code) + 3) % 16]};
        send(std::move(stale), fault, "previous reply", replyAt, true);
        return true;
    }
    ReaderModel::Answer answer = model->act(wire::replyCode(code), command, size);
    const bool switches = answer.newBps && !options.ignoreSpeedChange;
    if (answer.newBps && !switches) answer.what += ", but the reader keeps its speed";
    note(true, "command " + answer.what);
    lastCode = code;
    lastCommand = data;
    lastAnswer = answer.data;
    // The new speed holds once the reply has left the reader.
    const Clock::time_point end = send(std::move(answer.data), fault, "reply", replyAt);
    if (switches) pendingSpeed = std::make_pair(end, *answer.newBps);
    return true;
}

Clock::time_point VirtualReader::Impl::send(std::vector<uint8_t> data, std::optional<Fault> fault,
                                            const std::string& what, Clock::time_point at,
                                            bool stale) {
    ShapedReply reply = shapeReply(data, fault, what, stale);
    const uint32_t own = ownBps;
    if (!reply.sent) {
        log.record(Direction::FromReader, data, own, reply.intact, reply.note, at);
        return at;
    }
    const uint32_t host = pty.hostBps();
    const bool heard = host == own;
    const size_t size = reply.bytes.size();
    if (!heard) {
        count([size](Stats& s) { s.bytesLost += size; });
        reply.note += ": lost, the host listens at " + std::to_string(host) + " bps";
    }
    log.record(Direction::FromReader, data, own, reply.intact, reply.note, at);
    const Clock::time_point end = line.fromReader(size, own, at, heard);
    if (heard) {
        outbound.insert(outbound.end(), reply.bytes.begin(), reply.bytes.end());
        queuedTotal += size;
        replyEnds.push_back(queuedTotal);
    }
    readerFree = std::max(readerFree, end);
    count([](Stats& s) { ++s.replies; });
    return end;
}

VirtualReader::VirtualReader(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualReader::~VirtualReader() {
    stop();
}

bool VirtualReader::start(std::string* error) {
    Impl& d = *impl_;
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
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
    d.model = std::make_unique<ReaderModel>(&d.store, d.options.blockSize);
    if (!d.log.open(d.options.logPath, error)) return false;
    if (!d.pty.open(d.options.linkPath, error) || pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (d.wake[0] < 0 && error && error->empty()) *error = "Cannot make a pipe.";
        stop();
        return false;
    }
    const Clock::time_point now = Clock::now();
    d.line = LineModel(d.options.pace, d.options.adapter, now);
    d.readerFree = now;
    d.running = true;
    d.thread = std::thread([&d] {
        d.serve();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.running = false;
        d.cycled.notify_all();
    });
    return true;
}

void VirtualReader::stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        d.stopping = true;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(d.wake[1], &byte, 1);
        d.thread.join();
    }
    d.running = false;
    d.pty.release();
    for (int& fd : d.wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    d.log.close();
}

void VirtualReader::powerCycle() {
    Impl& d = *impl_;
    std::unique_lock<std::mutex> lock(d.mutex);
    if (!d.running) {
        // Not serving: nothing is on the line, only the speed to put back.
        d.ownBps = kPowerOnBps;
        ++d.counters.powerCycles;
        return;
    }
    const uint64_t ticket = ++d.cyclesAsked;
    const char byte = 2;
    [[maybe_unused]] const ssize_t n = ::write(d.wake[1], &byte, 1);
    d.cycled.wait(lock, [&d, ticket] { return d.cyclesDone >= ticket || !d.running; });
}

std::string VirtualReader::devicePath() const {
    return impl_->options.linkPath.empty() ? impl_->pty.slavePath() : impl_->options.linkPath;
}

std::vector<FrameLogEntry> VirtualReader::log() const {
    return impl_->log.entries();
}

Stats VirtualReader::stats() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counters;
}

uint32_t VirtualReader::lineBps() const {
    return impl_->ownBps;
}

bool VirtualReader::serving() const {
    return impl_->running;
}

}  // namespace zorv::sim
