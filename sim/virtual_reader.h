// The virtual reader: the device's side of the wire, served on a pseudo-terminal. It is a
// model of the reader written from the wire's point of view and shares no code with the
// plugin's link layer, so that a fault in one is caught by the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/frame_log.h"
#include "sim/line_model.h"

namespace zorv::sim {

struct Picture {
    std::string name;                // as the reader reports it (may be hostile)
    std::vector<uint8_t> data;       // the picture file's bytes
    std::vector<uint8_t> thumbnail;  // a JPEG of about 160x120, starting FF D8 FF
};

class PictureStore {
public:
    PictureStore() = default;
    // A few sample pictures made on the spot (different sizes up to some MiB, one whose bytes
    // are rich in 0x7D, 0xC0 and 0xC1), each with its thumbnail.
    static PictureStore builtIn();
    // The JPEG files of a folder in name order, as a camera numbers them; nullopt and a
    // sentence in `error` when the folder cannot be read or holds no JPEG.
    static std::optional<PictureStore> fromFolder(const std::string& folder, std::string* error);
    // One picture made of `size` bytes of a repeatable pattern (for large-download benches).
    static Picture synthetic(const std::string& name, size_t size, uint32_t seed);
    // A real JPEG of about `size` bytes (within some 15 %) with a real thumbnail: a scene whose
    // noise, and so whose size per pixel, depends on `seed`, made as large as needed.
    static Picture photo(const std::string& name, size_t size, uint32_t seed);
    // The same as a camera writes it: the reader's thumbnail is also in its EXIF data.
    static Picture camera(const std::string& name, size_t size, uint32_t seed);

    std::vector<Picture> pictures;
};

// A reply holds at most this many data bytes (the data area is 16384 bytes and also holds the
// checksum and end bytes); blocks are cut to fit it after their header.
constexpr size_t kMaxReplyData = 16382;
// The largest useful blockSize for each kind of block: first thumbnail block (583 header
// bytes), first download block (11), every later block (7).
constexpr size_t kMaxFirstThumbnailBlock = kMaxReplyData - 583;
constexpr size_t kMaxFirstDownloadBlock = kMaxReplyData - 11;
constexpr size_t kMaxLaterBlock = kMaxReplyData - 7;

// The kinds of frame the reader answers, each with a think time of its own.
enum class CommandKind {
    Empty,  // EmptyPacket
    Contact,
    SetRate,
    ImageCount,
    InitStore,
    SelectImage,
    NextThumbnail,
    SelectDownload,
    NextDownload,
    Unknown,  // a command the reader does not know
    Resend,   // a resend request, or a damaged frame the reader asks again for
};

struct Options {
    PictureStore store;  // empty: builtIn() is used
    // Picture bytes per download/thumbnail block (at least 1); a block never holds more than
    // its kMax...Block above.
    size_t blockSize = 4096;
    // Both directions take line time at the line's speed, 10 bits a byte: the reader acts on
    // a command once its last byte has arrived, and its reply reaches the host no earlier than
    // its line time. Off, the line takes no time (the adapter and think times still do).
    bool pace = false;
    AdapterModel adapter;  // what sits at the host's end of the line; none by default
    // How long the reader thinks before it replies to each kind of frame; absent: not at all.
    std::map<CommandKind, std::chrono::microseconds> think;
    // The reader answers SetTransferRate as usual but stays at its speed, as a reader that
    // does not take the new speed.
    bool ignoreSpeedChange = false;
    std::vector<FaultRule> rules;
    std::optional<RandomFaults> random;
    std::string logPath;  // frame log file; empty: none
    // Where to create the pseudo-terminal's stable name (a symbolic link to the slave);
    // empty: none, devicePath() is the slave's /dev/pts/N. An existing symbolic link there is
    // replaced; anything else there makes start() fail.
    std::string linkPath;
    // Decoded bytes kept per frame in log() (the file shows fewer); `length` keeps the size.
    size_t logDataLimit = 256;
    // A second stick, swapped with the one in the reader each time the reader comes back (its
    // cable plugged back in, or switched off and on), as a user who changes the stick while the
    // reader is away; the reader then forgets what it had chosen. Absent: the stick stays.
    std::optional<PictureStore> otherStick;
};

struct Stats {
    uint64_t commands = 0;   // frames received intact
    uint64_t replies = 0;    // frames sent
    uint64_t bytesLost = 0;  // bytes lost to a speed mismatch
    uint64_t faultsInjected = 0;
    uint64_t powerCycles = 0;
    // The host's turnaround, one for each frame that follows a reply: from the moment the
    // reply's last byte was due at the host (its line time, and the adapter's release) to the
    // moment the host put the first byte of its next frame on the line. Negative: the host
    // sent before the reply was complete.
    std::vector<double> turnaroundMicros;
    // For each turnaround above, the part that was the virtual reader's own: how long after
    // the reply's last byte was due the pseudo-terminal took it (the serving thread's wake-up).
    std::vector<double> replyLateMicros;
};

class VirtualReader {
public:
    explicit VirtualReader(Options options);
    ~VirtualReader();  // stops
    VirtualReader(const VirtualReader&) = delete;
    VirtualReader& operator=(const VirtualReader&) = delete;

    // Opens the pseudo-terminal and starts serving on a thread of its own. False and a
    // sentence in `error` when it cannot.
    bool start(std::string* error);
    // The device path the host opens (the link path when one was asked for).
    std::string devicePath() const;
    void stop();

    std::vector<FrameLogEntry> log() const;
    Stats stats() const;
    uint32_t lineBps() const;  // the reader's own line speed now
    bool serving() const;      // started, and neither stopped nor hung up

    // Switches the reader off and on: what it was sending or receiving is lost, and it comes
    // back at 9600 bps with nothing selected and no reply to repeat, no longer silent, with
    // Options::otherStick in if there is one. Fault rules keep counting replies. Returns once done;
    // no use after a hang-up, whose line is gone. Not from a signal handler: from a thread that
    // waits for the signal.
    void powerCycle();

    // Pulls the cable, as a USB adapter is unplugged: the host's reads and writes fail, the
    // pseudo-terminal and its link go away; the reader keeps its speed and state. plug() puts
    // it back: a new pseudo-terminal, the same link path (devicePath() is stable only with
    // Options::linkPath), with Options::otherStick in if there is one. plug() is false, with a
    // sentence, when the line cannot be made.
    // Both return once done; not from a signal handler.
    void unplug();
    bool plug(std::string* error = nullptr);
    bool plugged() const;

private:
    bool cable(bool want, std::string* error);

    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

}  // namespace zorv::sim
