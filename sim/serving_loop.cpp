// The serving loop: bytes from the host's end of the pseudo-terminal cross the line model to
// the reader, which takes up each frame once its last byte is due, and its replies cross back
// as the model releases them.
#include <cerrno>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "sim/reader_impl.h"

namespace zorv::sim {

using Clock = std::chrono::steady_clock;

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
            followCable();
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
        // The earliest of what is due; on a tie the speed switch goes first, then the reader's
        // bytes, the host's bytes and the reader's next frame.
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
            received.push_back(Received{deframer.body(), host, due, frameStartRead,
                                        ReaderModel::kindOfFrame(deframer.body())});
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
            lastReply = ReplyEnd{replyEnds.front(), run.due, std::nullopt};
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
            handedOver += static_cast<uint64_t>(n);
            if (lastReply && !lastReply->handed && handedOver >= lastReply->offset) {
                lastReply->handed = Clock::now();
            }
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

void VirtualReader::Impl::followCable() {
    bool want = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        want = wantPlugged;
    }
    if (want == plugged) return;
    std::string error;
    if (want) {
        // A new pseudo-terminal, its link put back, as a USB adapter's node comes back; the
        // host's end starts at 9600 bps while the reader keeps its own speed.
        if (!pty.open(options.linkPath, &error)) pty.release();
        line = LineModel(options.pace, options.adapter, Clock::now());
    } else {
        cutLine(Clock::now());
        pty.release();  // the host's reads and writes fail; the link goes
        writable.clear();
        writtenUpTo = 0;
    }
    if (want && error.empty()) swapStick();
    std::lock_guard<std::mutex> lock(mutex);
    plugged = want && error.empty();
    plugError = error;
    if (want && !error.empty()) wantPlugged = false;
    cycled.notify_all();
}

void VirtualReader::Impl::cutLine(Clock::time_point now) {
    const size_t dropped = line.cut(now);
    outbound.erase(outbound.end() - static_cast<long>(dropped), outbound.end());
    queuedTotal -= dropped;
    while (!replyEnds.empty() && replyEnds.back() > queuedTotal) replyEnds.pop_back();
    inbound.clear();
    received.clear();
    deframer.reset();
    frameStartRead.reset();
    readerFree = std::min(readerFree, now);
    lastReply.reset();
}

void VirtualReader::Impl::switchOn(Clock::time_point now) {
    // What was on the wire while the reader was off is lost both ways, and its state with it.
    cutLine(now);
    pendingSpeed.reset();
    ownBps = kPowerOnBps;
    silent = false;
    if (otherStick) std::swap(store, *otherStick);
    forget();
}

void VirtualReader::Impl::swapStick() {
    if (!otherStick) return;
    std::swap(store, *otherStick);
    forget();
}

void VirtualReader::Impl::forget() {
    model = std::make_unique<ReaderModel>(&store, options.blockSize);
    lastCode.reset();
    lastCommand.clear();
    lastAnswer.clear();
}

}  // namespace zorv::sim
