// The virtual reader's inside, shared by the serving loop (serving_loop.cpp), the answers to
// frames (answering.cpp) and the public face (virtual_reader.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "sim/pty_line.h"
#include "sim/reader_model.h"
#include "sim/virtual_reader.h"
#include "wire/framing.h"
#include "wire/rates.h"

namespace zorv::sim {

constexpr uint32_t kPowerOnBps = wire::kStartBps;

struct VirtualReader::Impl {
    using Clock = std::chrono::steady_clock;

    explicit Impl(Options o)
        : options(std::move(o)),
          log(options.logDataLimit),
          faults(options.rules, options.random),
          line(false, AdapterModel{}, Clock::now()) {}

    Options options;
    FrameLog log;
    FaultPicker faults;
    PictureStore store;
    std::optional<PictureStore> otherStick;  // the stick put in when the reader comes back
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
    // The cable: asked for by unplug()/plug(), done by the serving thread.
    bool wantPlugged = true;
    bool plugged = true;
    std::string plugError;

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
    uint64_t handedOver = 0;         // bytes the pseudo-terminal took
    // The last reply that reached the host: where it ends, when its last byte was due there,
    // and when the pseudo-terminal took it.
    struct ReplyEnd {
        uint64_t offset;
        Clock::time_point due;
        std::optional<Clock::time_point> handed;
    };
    std::optional<ReplyEnd> lastReply;

    void serve();
    void takeInput(const uint8_t* bytes, size_t size, Clock::time_point readAt);
    // Handles everything due by `now`, earliest first. False once the line is hung up.
    bool runDue(Clock::time_point now);
    std::optional<Clock::time_point> nextEvent() const;
    Clock::time_point actTime(const Received& frame) const;
    void feed(Clock::time_point now);
    void releaseTo(Clock::time_point when);
    void flush();
    // What was on the wire is lost both ways; the reader keeps its state.
    void cutLine(Clock::time_point now);
    // Unplugs or plugs back the cable as asked (the serving thread).
    void followCable();
    void switchOn(Clock::time_point now);
    // The other stick in, this one out (if there is another); what the reader had chosen is
    // forgotten.
    void swapStick();
    // Nothing chosen, no reply to repeat.
    void forget();
    // False once the line is hung up.
    bool onFrame(const Received& frame, Clock::time_point takenUp, Clock::time_point replyAt);
    // The steps of onFrame.
    struct Taken;
    // The host's turnaround after the last reply, and how late that reply left.
    void countTurnaround(const Received& frame);
    // Logs the frame taken up.
    void note(const Taken& taken, bool ok, const std::string& text);
    // A fault that strikes before the frame is read (lost, silent, hung up): whether the line
    // still runs; nullopt when the frame is to be read.
    std::optional<bool> faultBeforeReading(const Taken& taken);
    // What the link answers by itself (a bad checksum, a resend request, a repeat, a frame out
    // of step); false when the command is for the reader.
    bool answerOnTheLink(const Taken& taken);
    // The reader acts on the command and replies.
    void actOn(const Taken& taken);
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

}  // namespace zorv::sim
