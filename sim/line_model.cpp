/*
 * Works out when bytes cross the line from a start time and a speed, without storing a time for
 * each byte. fromReader queues a heard reply as a segment; release takes bytes off the front,
 * straight to the host or through the adapter's packet, and nextRelease names the next moment to
 * call it, changing nothing. The other direction keeps only the time its wire is free. Segments do
 * not overlap and stay in time order, which the queue walks rely on.
 */
#include "sim/line_model.h"

#include <algorithm>

namespace zorv::sim {
namespace {

constexpr uint64_t kNanosPerBitTimesBits = 10'000'000'000;  // 10 bits a byte, in ns at 1 bps
constexpr int kMaxLatencyMs = 255;                          // the timer is one byte wide

}  // namespace

std::optional<AdapterModel> parseAdapter(const std::string& text) {
    if (text == "none") return AdapterModel{};
    if (text == "usb") return AdapterModel{AdapterModel::Kind::Usb, std::chrono::milliseconds(16)};
    const std::string prefix = "usb:";
    const std::string suffix = "ms";
    // The text must be longer than both affixes together, so the number is never empty: "usb:ms"
    // fails here, "usb:5ms" goes on.
    if (text.size() <= prefix.size() + suffix.size() ||
        text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string number =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    if (number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int ms = std::stoi(number);
    if (ms < 1 || ms > kMaxLatencyMs) return std::nullopt;
    return AdapterModel{AdapterModel::Kind::Usb, std::chrono::milliseconds(ms)};
}

std::string adapterName(const AdapterModel& adapter) {
    if (adapter.kind == AdapterModel::Kind::None) return "none";
    return "usb:" + std::to_string(adapter.latency.count()) + "ms";
}

LineModel::LineModel(bool paced, AdapterModel adapter, Clock::time_point epoch)
    : fPaced(paced),
      fAdapter(adapter),
      fEpoch(epoch),
      fToReaderFree(epoch),
      fFromReaderFree(epoch),
      fNextTick(epoch + std::max(adapter.latency, std::chrono::milliseconds(1))) {
    // The same floor as in fNextTick's initializer: tickAtOrAfter divides by the latency, and
    // releaseUsb needs each tick to move time on.
    fAdapter.latency = std::max(fAdapter.latency, std::chrono::milliseconds(1));
}

LineModel::Clock::duration LineModel::lineTime(uint64_t bytes, uint32_t bps) const {
    if (!fPaced || bps == 0) return Clock::duration::zero();
    // Adding bps - 1 rounds up: one byte at 9600 bps takes 1,041,667 ns. The product fits 64 bits
    // up to about 1.8 billion bytes.
    const uint64_t nanos = (bytes * kNanosPerBitTimesBits + bps - 1) / bps;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(nanos)));
}

size_t LineModel::doneBy(const Segment& s, Clock::time_point t) const {
    if (t < s.start) return 0;
    const Clock::duration elapsed = t - s.start;
    if (elapsed >= lineTime(s.count, s.bps)) return s.count;
    // Byte k is done once lineTime(k) <= elapsed, which is k <= elapsed * bps / 10^10.
    const auto nanos = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    // Rounding down here matches the rounding up in lineTime, so a byte counts from exactly the
    // moment arrival() gives for it. At 9600 bps, 2.5 ms gives 2.4, so two bytes.
    return static_cast<size_t>(nanos * s.bps / kNanosPerBitTimesBits);
}

LineModel::Arrival LineModel::toReader(size_t count, uint32_t bps, Clock::time_point readAt) {
    Clock::time_point at = readAt;
    // A read exactly on a frame boundary waits for the following frame: 2.0 ms and 2.4 ms after
    // the epoch both go at 3 ms.
    if (usb() && readAt >= fEpoch) {
        // The adapter takes the host's bytes with the next USB frame.
        const auto frames = (readAt - fEpoch) / kUsbFrame + 1;
        at = fEpoch + frames * kUsbFrame;
    }
    const Clock::time_point start = std::max(at, fToReaderFree);
    fToReaderFree = start + lineTime(count, bps);
    return Arrival{start, fPaced ? bps : 0};
}

LineModel::Clock::time_point LineModel::fromReader(size_t count, uint32_t bps,
                                                   Clock::time_point earliest, bool heard) {
    const Clock::time_point start = std::max(earliest, fFromReaderFree);
    fFromReaderFree = start + lineTime(count, bps);
    if (heard && count > 0) fSegments.push_back(Segment{start, bps, count});
    return fFromReaderFree;
}

size_t LineModel::sliceBytes(const Segment& s) const {
    if (!fPaced || s.bps == 0) return s.count;
    // 115200 bps gives 11 bytes. 9600 bps rounds down to 0 and is raised to 1, without which
    // releaseDirect would loop without advancing.
    const auto perSlice = static_cast<uint64_t>(s.bps) / 10 *
                          static_cast<uint64_t>(kSlice.count()) / 1000;  // bytes a millisecond
    return std::max<size_t>(1, static_cast<size_t>(perSlice));
}

std::optional<LineModel::Clock::time_point> LineModel::nextArrival(size_t k) const {
    for (const Segment& s : fSegments) {
        const size_t left = s.count - s.taken;
        if (k <= left) return arrival(s, s.taken + k - 1);
        k -= left;
    }
    return std::nullopt;
}

LineModel::Clock::time_point LineModel::tickAtOrAfter(Clock::time_point t) const {
    if (fNextTick >= t) return fNextTick;
    // Rounds up to whole periods; the one clock unit taken off keeps a time exactly on a tick
    // where it is. With 16 ms and a tick at 10 ms, 26 stays 26 and 27 becomes 42.
    const auto periods = (t - fNextTick + fAdapter.latency - Clock::duration(1)) / fAdapter.latency;
    return fNextTick + periods * fAdapter.latency;
}

size_t LineModel::take(Clock::time_point limit, size_t most, Clock::time_point* last) {
    size_t n = 0;
    while (n < most && !fSegments.empty()) {
        Segment& s = fSegments.front();
        const size_t done = doneBy(s, limit);
        const size_t grab = std::min(done > s.taken ? done - s.taken : 0, most - n);
        if (grab == 0) break;
        s.taken += grab;
        n += grab;
        *last = arrival(s, s.taken - 1);
        if (s.taken < s.count) break;
        fSegments.pop_front();
    }
    return n;
}

std::optional<LineModel::Clock::time_point> LineModel::nextRelease() const {
    if (!usb()) {
        if (fSegments.empty()) return std::nullopt;
        const Segment& s = fSegments.front();
        const size_t slice = sliceBytes(s);
        return arrival(s, std::min(s.taken + slice, s.count) - 1);
    }
    if (fHeld > 0) {
        // A packet holding 40 bytes is filled by the 22nd byte still to come; it leaves then or on
        // the tick, whichever is earlier.
        const auto fill = nextArrival(kPacketData - fHeld);
        return fill ? std::min(fNextTick, *fill) : fNextTick;
    }
    const auto first = nextArrival(1);
    if (!first) return std::nullopt;
    const Clock::time_point tick = tickAtOrAfter(*first);
    const auto fill = nextArrival(kPacketData);
    return fill ? std::min(tick, *fill) : tick;
}

std::vector<LineModel::Release> LineModel::release(Clock::time_point now) {
    std::vector<Release> out;
    if (usb()) {
        releaseUsb(now, &out);
    } else {
        releaseDirect(now, &out);
    }
    return out;
}

void LineModel::releaseDirect(Clock::time_point now, std::vector<Release>* out) {
    while (!fSegments.empty()) {
        Segment& s = fSegments.front();
        const size_t done = doneBy(s, now);
        const size_t slice = sliceBytes(s);
        while (s.taken < done) {
            const size_t run = std::min(slice, done - s.taken);
            s.taken += run;
            out->push_back(Release{run, arrival(s, s.taken - 1)});
        }
        if (s.taken < s.count) return;
        fSegments.pop_front();
    }
}

void LineModel::releaseUsb(Clock::time_point now, std::vector<Release>* out) {
    for (;;) {
        if (fHeld == 0) {
            // Empty packets go out on every tick; only the timer's phase is kept.
            const auto first = nextArrival(1);
            // Skips the ticks that had nothing to send, but not past the first waiting byte, whose
            // own tick decides when it leaves.
            fNextTick = tickAtOrAfter(first ? std::min(*first, now) : now);
            if (!first || *first > now) return;
        }
        Clock::time_point last{};
        // Bytes that arrive after the tick belong to a later packet, so filling stops there even
        // when now is later.
        fHeld += take(std::min(now, fNextTick), kPacketData - fHeld, &last);
        if (fHeld == kPacketData) {
            out->push_back(Release{fHeld, last});
            fHeld = 0;
            // The timer restarts from the byte that filled the packet, not from now, so a late
            // call gives the same times. On an unpaced line, 100 bytes leave as 62 at once and 38
            // one latency later.
            fNextTick = last + fAdapter.latency;
            continue;
        }
        if (fNextTick <= now) {
            out->push_back(Release{fHeld, fNextTick});
            fHeld = 0;
            fNextTick += fAdapter.latency;
            continue;
        }
        return;
    }
}

size_t LineModel::cut(Clock::time_point now) {
    size_t dropped = 0;
    for (Segment& s : fSegments) {
        // Bytes already taken cannot be called back. Of 100 bytes with 40 sent and 30 taken, 60
        // are dropped and 10 stay queued; what the adapter holds is not touched.
        const size_t keep = std::max(doneBy(s, now), s.taken);
        dropped += s.count - keep;
        s.count = keep;
    }
    fSegments.erase(std::remove_if(fSegments.begin(), fSegments.end(),
                                   [](const Segment& s) { return s.taken == s.count; }),
                    fSegments.end());
    fFromReaderFree = std::min(fFromReaderFree, now);
    return dropped;
}

}  // namespace zorv::sim
