// The timing of the line between host and reader: both directions take line time at their
// speed, 10 bits a byte, and an optional USB serial adapter sits at the host's end. Only times
// and byte counts live here; the serving loop moves the bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zorv::sim {

// What sits between the host's port and the reader's line.
struct AdapterModel {
    enum class Kind {
        None,  // the port is the reader's own line
        Usb,   // a USB serial adapter: bytes towards the host leave in 62-byte packets or when
               // its latency timer runs out; bytes towards the reader wait for a 1 ms USB frame
    };
    Kind kind = Kind::None;
    std::chrono::milliseconds latency{16};  // the latency timer (Usb); the common default
};

// Parses "none", "usb" (16 ms) and "usb:Nms" with N from 1 to 255, as adapters take it.
std::optional<AdapterModel> parseAdapter(const std::string& text);
// "none" or "usb:16ms": what parseAdapter reads back.
std::string adapterName(const AdapterModel& adapter);

// The adapter's latency timer runs all the time: on each tick it sends what it holds (an empty
// packet when nothing), and a full packet sent in between starts it again. So the tail of a
// long reply waits a whole period after the last full packet, and a short reply after a quiet
// while waits for the next tick.
class LineModel {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes of a USB packet towards the host that carry data (two more are the modem status).
    static constexpr size_t kPacketData = 62;
    static constexpr std::chrono::milliseconds kUsbFrame{1};
    static constexpr std::chrono::milliseconds kSlice{1};

    // `paced` false: the line takes no time (the adapter's packets and frames still do).
    // `epoch` sets the phase of the USB frames and of the latency timer.
    LineModel(bool paced, AdapterModel adapter, Clock::time_point epoch);

    // Line time of `bytes` bytes at `bps`, rounded up: never less than the wire takes.
    Clock::duration lineTime(uint64_t bytes, uint32_t bps) const;

    // Host to reader: when each byte of a run of them has arrived at the reader.
    struct Arrival {
        Clock::time_point start;  // the first byte's start bit
        uint32_t bps = 0;         // 0: no line time
        Clock::time_point due(const LineModel& line, size_t index) const {
            return start + line.lineTime(index + 1, bps);
        }
    };
    // `count` bytes the host sent at `bps`, read from the host's side at `readAt`: they follow
    // what is still on the wire back to back.
    Arrival toReader(size_t count, uint32_t bps, Clock::time_point readAt);

    // Reader to host: `count` bytes sent at `bps` from `earliest` on, or once the reader's
    // transmitter is free. Returns the moment the last of them has left the reader. `heard`
    // false: the host listens at another speed; the bytes take their time but never reach it.
    Clock::time_point fromReader(size_t count, uint32_t bps, Clock::time_point earliest,
                                 bool heard = true);
    // The moment the reader's transmitter is free.
    Clock::time_point readerFree() const { return fFromReaderFree; }

    // A run of bytes that reaches the host at `due`, in the order they were sent.
    struct Release {
        size_t count;
        Clock::time_point due;
    };
    // The next moment bytes are due at the host; nullopt when nothing is on the way.
    std::optional<Clock::time_point> nextRelease() const;
    // Every run due at the host by `now`. Direct, a run is at most kSlice of line time and is
    // due when its last byte is; through the adapter, a run is one packet.
    std::vector<Release> release(Clock::time_point now);

    // The reader is switched off at `now`: what it had not put on the wire yet is gone (from
    // the end of what it sent). Returns the number of bytes dropped.
    size_t cut(Clock::time_point now);

private:
    struct Segment {
        Clock::time_point start;
        uint32_t bps;
        size_t count;
        size_t taken = 0;  // bytes passed on (to the host or into the adapter)
    };

    bool fPaced;
    AdapterModel fAdapter;
    Clock::time_point fEpoch;
    Clock::time_point fToReaderFree;
    Clock::time_point fFromReaderFree;
    std::deque<Segment> fSegments;
    // The adapter's packet being filled and its latency timer.
    size_t fHeld = 0;
    Clock::time_point fNextTick;

    bool usb() const { return fAdapter.kind == AdapterModel::Kind::Usb; }
    Clock::time_point arrival(const Segment& s, size_t index) const {
        return s.start + lineTime(index + 1, s.bps);
    }
    // Bytes in one run towards the host on the direct line: at most kSlice of line time.
    size_t sliceBytes(const Segment& s) const;
    // Bytes of `s` that have left the reader by `t`.
    size_t doneBy(const Segment& s, Clock::time_point t) const;
    // The arrival time of the `k`-th byte not yet taken (from 1); nullopt when fewer are queued.
    std::optional<Clock::time_point> nextArrival(size_t k) const;
    // The first latency tick at or after `t`, on the timer's current phase.
    Clock::time_point tickAtOrAfter(Clock::time_point t) const;
    // Takes up to `most` bytes that have arrived by `limit`; the arrival of the last one taken.
    size_t take(Clock::time_point limit, size_t most, Clock::time_point* last);
    void releaseDirect(Clock::time_point now, std::vector<Release>* out);
    void releaseUsb(Clock::time_point now, std::vector<Release>* out);
};

}  // namespace zorv::sim
