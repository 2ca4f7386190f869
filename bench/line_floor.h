// What a session had to put on the line, read from the virtual reader's frame log: the
// protocol's own ceiling, the host's turnarounds without the protocol's pauses, and a replay
// of the same frames by a host that does nothing else (the like-for-like stop-and-wait copy).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/virtual_reader.h"

namespace zorv::bench {

// The pauses the plugin makes whatever the line: after each speed change, before each
// download, between greetings.
constexpr double kSpeedPause = 0.050;
constexpr double kDownloadPause = 0.050;
constexpr double kGreetingPause = 0.002;

// The protocol's own ceiling for a session: the line time of every frame in both directions
// (stuffed, at the speed it crossed at, 10 bits a byte, resends included) and the pauses.
struct LineCount {
    double lineSeconds = 0;
    uint64_t toReader = 0;  // bytes on the wire
    uint64_t fromReader = 0;
    int speedChanges = 0;
    int downloads = 0;
    int greetingsAgain = 0;  // after one that went unanswered
    double pauseSeconds() const;
    double ceilingSeconds() const { return lineSeconds + pauseSeconds(); }
};
LineCount countLine(const std::vector<sim::FrameLogEntry>& log);

// The host's turnarounds (Stats::turnaroundMicros) with the pauses the protocol asks for
// taken out: the plugin sleeps them between a reply and its next command. nullopt when the
// samples do not line up with the frames (a session with faults).
std::optional<std::vector<double>> hostTurnarounds(const std::vector<sim::FrameLogEntry>& log,
                                                   std::vector<double> samples);
// The same turnarounds one a line, each with the command that ended it ("µs<TAB>note"): where
// a session loses its time, exchange by exchange.
std::string turnaroundTrace(const std::vector<sim::FrameLogEntry>& log,
                            const std::vector<double>& turnarounds);

// The frames the host sent in `log`, sent again to a fresh reader of `options` by a host that
// only writes each command (at the speed it went at, after the same pause) and reads until
// the end byte of its reply: what the line, the pseudo-terminal and the reader allow.
struct Replay {
    std::string failure;  // empty: every command got its reply
    double seconds = 0;   // first command to last reply
    std::vector<double> turnaround;
    std::vector<double> late;
};
Replay replayFrames(sim::Options options, const std::vector<sim::FrameLogEntry>& log);

double percentile(std::vector<double> values, double p);

}  // namespace zorv::bench
