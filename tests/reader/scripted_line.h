// Test doubles for the reader driver: an in-memory serial line with scripted read chunks and
// instant time-outs that records every port call, a small model of the reader that answers
// the frames written to it, and a looper that collects the plugin's diagnostic texts.
//
// The framing is the tests' own (support/wire_framing.h): it shares nothing with the plugin's
// link code, so a fault in one shows up against the other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/BLooper.h"
#include "device/BSerialPort.h"
#include "host_interface/diagnostics.h"
#include "reader/MSAC_SR1.h"
#include "support/wire_framing.h"

namespace zorv::test {

using Bytes = std::vector<uint8_t>;

// "C0 00 01" -> bytes.
Bytes hex(const std::string& text);
std::string toHex(const Bytes& bytes);
Bytes concat(std::initializer_list<Bytes> parts);

struct ReadStep {
    ssize_t result;  // > 0: deliver `bytes`; 0: time-out; < 0: error
    Bytes bytes;
};

class ScriptedLine {
public:
    // Queue one read that returns exactly `bytes` (several reads if more than asked for).
    void chunk(const Bytes& bytes) { reads.push_back({1, bytes}); }
    // Queue `bytes` as reads of at most `size` bytes each.
    void chunks(const Bytes& bytes, size_t size);
    void timeout() { reads.push_back({0, {}}); }
    void error(ssize_t status) { reads.push_back({status, {}}); }

    // Whole frames written, as on the wire, and their data without checksum.
    std::vector<Bytes> framesData() const;
    void clearRecords();

    void Record(const std::string& event);

    std::deque<ReadStep> reads;       // empty: every read times out at once
    std::vector<Bytes> writeCalls;    // one entry per Write call
    std::vector<Bytes> frames;        // each frame written, C0 to C1
    std::vector<std::string> events;  // port calls except Read and Write, in order
    std::vector<size_t> readSizes;    // the count asked for by each Read
    std::function<void(const Bytes& frame)> onFrame;
    status_t openResult = 3;
    // Reads that timed out: each stands for the session's 3 s on a real line.
    int timeouts = 0;
    data_rate rate = B_9600_BPS;  // the port's line speed
    bool failReadsWhenClosed = true;
    int portsMade = 0;
    int portsAlive = 0;
    bool open = false;
    // When set, port calls and written frames are also posted here, so they interleave
    // with the diagnostic texts in one ordered log.
    BLooper* echo = nullptr;

private:
    friend class ScriptedPort;
    void written(const Bytes& bytes);
    FrameSplitter fSplitter;
};

class ScriptedPort : public BSerialPort {
public:
    explicit ScriptedPort(std::shared_ptr<ScriptedLine> line);
    ~ScriptedPort() override;

    status_t Open(const char* portName) override;
    void Close() override;
    ssize_t Read(void* buffer, size_t count) override;
    ssize_t Write(const void* buffer, size_t count) override;
    status_t Drain() override { return B_OK; }
    status_t SetDataRate(data_rate rate) override;
    void SetFlowControl(uint32 flags) override;
    status_t SetBlocking(bool blocking) override;
    status_t SetTimeout(bigtime_t microseconds) override;

private:
    std::shared_ptr<ScriptedLine> fLine;
};

// While alive, sessions made by init get a ScriptedPort on `line`.
class PortFactoryScope {
public:
    explicit PortFactoryScope(std::shared_ptr<ScriptedLine> line);
    ~PortFactoryScope();

private:
    BSerialPort* (*fPrevious)();
};

// A session on an open scripted port without init, for the link cases; its deleter drops
// the port first so that closing sends nothing.
struct LinkSessionDeleter {
    void operator()(MSAC_SR1* session) const;
};
using LinkSession = std::unique_ptr<MSAC_SR1, LinkSessionDeleter>;
LinkSession makeLinkSession(std::shared_ptr<ScriptedLine> line);

// Leaves the plugin's receive state empty (it lives for the whole process otherwise).
void drainReceiveState();

// A model of the reader: answers every frame written to the line, with the Memory Stick's
// pictures and with faults put in on purpose.
class FakeReader {
public:
    enum class Fault { None, Silent, BadChecksum, WrongCode, AskResend };

    explicit FakeReader(std::shared_ptr<ScriptedLine> line);

    struct Picture {
        std::string name;
        std::vector<Bytes> blocks;     // download blocks, the last gets the end mark
        std::vector<Bytes> thumbnail;  // thumbnail blocks, the last gets the end mark
        bool thumbnailEnds = true;     // false: no block ever carries the end mark
    };

    int count = 0;
    std::map<int, Picture> pictures;  // by picture number, from 1
    size_t chunk = 0;                 // replies as reads of this size (0: whole)
    // Faults by the number of the frame received (from 1), and silence from a frame on.
    std::map<int, Fault> faults;
    int silentFrom = 0;
    // When set, the reader hears only frames sent at its own speed, which starts at 9600 and
    // becomes the one a SetTransferRate names (after its reply), unless it keeps its speed.
    bool modelSpeed = false;
    bool keepsSpeed = false;
    data_rate speed = B_9600_BPS;
    Fault otherFrames = Fault::None;  // for frames not in `faults`
    // Called for each command (data without code and checksum); return false to stay silent.
    std::function<bool(const Bytes& command)> answerIf;
    // When set and it gives bytes, they are the reply to the command (after the code).
    std::function<std::optional<Bytes>(const Bytes& command)> replyFor;

    // Every frame received, decoded (code first, checksum dropped); resend requests too.
    std::vector<Bytes> received;
    // Commands acted on (not resend requests), without code.
    std::vector<Bytes> commands;
    int badFrames = 0;

private:
    void onFrame(const Bytes& frame);
    Bytes Answer(const Bytes& command);

    std::shared_ptr<ScriptedLine> fLine;
    Bytes fLastReply;
    int fThumbnailPicture = 0;
    size_t fThumbnailNext = 0;
    int fDownloadPicture = 0;
    size_t fDownloadNext = 0;
};

// The looper the host names: collects the diagnostic texts (and echoed port events).
class Collector : public BLooper {
public:
    enum : uint32 { kSync = 0x53594e43, kPortEvent = 0x504f5254 };

    Collector();
    ~Collector() override;
    void MessageReceived(BMessage* message) override;

    // Waits until everything posted before has been handled.
    void sync();
    std::vector<std::string> texts();
    // Texts and port events ("port: ...") in order.
    std::vector<std::string> log();
    void clear();
    int32 count(const std::string& text);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> receivedTexts;
    std::vector<std::string> receivedLog;
    std::vector<std::string> plugnames;
    std::vector<uint32> whats;
    int64_t syncsSeen = 0;
    int64_t syncsPosted = 0;
};

}  // namespace zorv::test
