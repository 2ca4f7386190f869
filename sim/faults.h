// The faults the virtual reader can put on its line: their kinds and names, the rules that
// choose a reply for them, and what each does to a reply.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zorv::sim {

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

// Parses "bad-checksum", "wrong-sequence", "resend", "drop", "lose-command", "garble",
// "silent", "hangup".
std::optional<Fault> parseFault(const std::string& text);
const char* faultName(Fault fault);
// Every fault kind, in the order above.
std::vector<Fault> allFaults();
// Parses "NAME@N", e.g. "drop@5": the 5th reply is dropped. N is at least 1.
std::optional<FaultRule> parseFaultRule(const std::string& text);

// Chooses the fault, if any, for each reply in turn.
class FaultPicker {
public:
    FaultPicker(std::vector<FaultRule> rules, std::optional<RandomFaults> random);
    std::optional<Fault> pick(int reply);

private:
    std::vector<FaultRule> fRules;
    std::optional<RandomFaults> fRandom;
    std::mt19937_64 fRng;
};

// A reply as it goes on the wire once its fault is applied.
struct ShapedReply {
    bool sent = true;            // false: the reply is lost before it reaches the line
    std::vector<uint8_t> bytes;  // the frame's bytes, start to end byte
    bool intact = true;          // whether the host can take it as sent
    std::string note;            // `what`, and what the fault did
};
// `data` framed with `fault` applied; a `stale` reply already carries its wrong code.
ShapedReply shapeReply(const std::vector<uint8_t>& data, std::optional<Fault> fault,
                       const std::string& what, bool stale);

}  // namespace zorv::sim
