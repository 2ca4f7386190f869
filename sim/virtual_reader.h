// The virtual reader: the device's side of the wire, served on a pseudo-terminal. It is a
// model of the reader written from the wire's point of view and shares no code with the
// plugin's link layer, so that a fault in one is caught by the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    std::vector<Picture> pictures;
};

// Fault kinds, applied to a reply (or to the command it answers).
enum class Fault {
    BadChecksum,    // the reply goes out with a wrong checksum byte
    WrongSequence,  // the reply carries a sequence code other than the expected one: the
                    // reader is out of step, answers with its previous reply, does not act
    AskResend,      // instead of replying, the reader asks for the command again (81 ...)
    DropReply,      // the reader acts on the command but its reply is lost
    LoseCommand,    // the command is lost on the way: the reader never sees it
    Garble,         // bytes of the reply are lost as to a speed mismatch
    FallSilent,     // from here on the reader answers nothing
    HangUp,         // from here on the line is gone (the pseudo-terminal is closed)
};

// "the Nth reply gets fault F". N counts, from 1, every reply the reader would send: one for
// each frame it receives (a command, a resend request, or a damaged frame it asks again for).
struct FaultRule {
    Fault fault;
    int reply;
};

// Random faults: each reply independently gets one of `kinds` with probability `rate`.
struct RandomFaults {
    uint64_t seed = 1;
    double rate = 0.0;
    std::vector<Fault> kinds;
};

// A reply holds at most this many data bytes (the data area is 16384 bytes and also holds the
// checksum and end bytes); blocks are cut to fit it after their header.
constexpr size_t kMaxReplyData = 16382;
// The largest useful blockSize for each kind of block: first thumbnail block (583 header
// bytes), first download block (11), every later block (7).
constexpr size_t kMaxFirstThumbnailBlock = kMaxReplyData - 583;
constexpr size_t kMaxFirstDownloadBlock = kMaxReplyData - 11;
constexpr size_t kMaxLaterBlock = kMaxReplyData - 7;

struct Options {
    PictureStore store;  // empty: builtIn() is used
    // Picture bytes per download/thumbnail block (at least 1); a block never holds more than
    // its kMax...Block above.
    size_t blockSize = 4096;
    bool pace = false;  // send replies at the line rate (10 bits a byte)
    std::vector<FaultRule> rules;
    std::optional<RandomFaults> random;
    std::string logPath;  // frame log file; empty: none
    // Where to create the pseudo-terminal's stable name (a symbolic link to the slave);
    // empty: none, devicePath() is the slave's /dev/pts/N. An existing symbolic link there is
    // replaced; anything else there makes start() fail.
    std::string linkPath;
    // Decoded bytes kept per frame in log() (the file shows fewer); `length` keeps the size.
    size_t logDataLimit = 256;
};

// One line in words, e.g. for `zorv sim` to print before it serves.
std::string describe(const Options& options);

enum class Direction { ToReader, FromReader };

struct FrameLogEntry {
    std::chrono::steady_clock::time_point when;
    Direction direction;
    std::vector<uint8_t> data;  // decoded frame data, sequence byte first
    uint32_t lineBps;           // the line speed seen for this frame
    bool intact;                // checksum good
    std::string note;           // e.g. "command", "resend request", fault applied
    size_t length = 0;          // the frame's full decoded size (data may be cut)
};

struct Stats {
    uint64_t commands = 0;   // frames received intact
    uint64_t replies = 0;    // frames sent
    uint64_t bytesLost = 0;  // bytes lost to a speed mismatch
    uint64_t faultsInjected = 0;
    std::vector<double> turnaroundMicros;  // last reply byte to last byte of the next command
};

// The frame log as text, one line per entry (as written to Options::logPath).
std::string formatLogEntry(const FrameLogEntry& entry, std::chrono::steady_clock::time_point start);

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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Parses "bad-checksum", "wrong-sequence", "resend", "drop", "lose-command", "garble",
// "silent", "hangup".
std::optional<Fault> parseFault(const std::string& text);
const char* faultName(Fault fault);
// Every fault kind, in the order above.
std::vector<Fault> allFaults();
// Parses "NAME@N", e.g. "drop@5": the 5th reply is dropped. N is at least 1.
std::optional<FaultRule> parseFaultRule(const std::string& text);

}  // namespace zorv::sim
