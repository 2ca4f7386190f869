#include "sim/faults.h"

#include <algorithm>

#include "wire/framing.h"

namespace zorv::sim {
namespace {

struct FaultNames {
    Fault fault;
    const char* name;
};
constexpr FaultNames kFaultNames[] = {
    {Fault::BadChecksum, "bad-checksum"}, {Fault::WrongSequence, "wrong-sequence"},
    {Fault::AskResend, "resend"},         {Fault::DropReply, "drop"},
    {Fault::LoseCommand, "lose-command"}, {Fault::Garble, "garble"},
    {Fault::FallSilent, "silent"},        {Fault::HangUp, "hangup"},
};

// Loses whole units from the middle of the body, as a burst of noise would, until the frame
// can no longer pass as intact. Start and end bytes stay. Returns the bytes lost.
size_t garble(wire::Units& frame) {
    const size_t units = frame.starts.size();
    size_t drop = std::max<size_t>(1, (units - 2) / 4);
    std::vector<uint8_t> kept;
    for (;; ++drop) {
        drop = std::min(drop, units - 2);
        const size_t first = 1 + (units - 2 - drop) / 2;
        kept.clear();
        for (size_t u = 0; u < units; ++u) {
            if (u >= first && u < first + drop) continue;
            const size_t begin = frame.starts[u];
            const size_t end = u + 1 < units ? frame.starts[u + 1] : frame.bytes.size();
            kept.insert(kept.end(), frame.bytes.begin() + static_cast<long>(begin),
                        frame.bytes.begin() + static_cast<long>(end));
        }
        wire::Deframer check;
        for (uint8_t byte : kept) check.feed(byte);
        if (!wire::intactBody(check.body()) || drop >= units - 2) break;
    }
    const size_t lost = frame.bytes.size() - kept.size();
    frame.bytes = std::move(kept);
    return lost;
}

}  // namespace

std::optional<Fault> parseFault(const std::string& text) {
    for (const auto& entry : kFaultNames) {
        if (text == entry.name) return entry.fault;
    }
    return std::nullopt;
}

const char* faultName(Fault fault) {
    for (const auto& entry : kFaultNames) {
        if (entry.fault == fault) return entry.name;
    }
    return "unknown";
}

std::vector<Fault> allFaults() {
    std::vector<Fault> faults;
    for (const auto& entry : kFaultNames) faults.push_back(entry.fault);
    return faults;
}

std::optional<FaultRule> parseFaultRule(const std::string& text) {
    const auto at = text.find('@');
    if (at == std::string::npos) return std::nullopt;
    const auto fault = parseFault(text.substr(0, at));
    const std::string number = text.substr(at + 1);
    if (!fault || number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int reply = std::stoi(number);
    if (reply < 1) return std::nullopt;
    return FaultRule{*fault, reply};
}

FaultPicker::FaultPicker(std::vector<FaultRule> rules, std::optional<RandomFaults> random)
    : fRules(std::move(rules)), fRandom(std::move(random)) {
    if (fRandom) fRng.seed(fRandom->seed);
}

std::optional<Fault> FaultPicker::pick(int reply) {
    std::optional<Fault> fault;
    for (const FaultRule& rule : fRules) {
        if (rule.reply == reply) {
            fault = rule.fault;
            break;
        }
    }
    if (fRandom && !fRandom->kinds.empty()) {
        // Two draws for every reply, used or not, so that a run repeats whatever the rules say.
        const double u = static_cast<double>(fRng() >> 11) * 0x1p-53;
        const uint64_t draw = fRng();
        if (!fault && u < fRandom->rate) fault = fRandom->kinds[draw % fRandom->kinds.size()];
    }
    return fault;
}

ShapedReply shapeReply(const std::vector<uint8_t>& data, std::optional<Fault> fault,
                       const std::string& what, bool stale) {
    ShapedReply reply;
    uint8_t check = wire::checksum(data);
    reply.note = what;
    if (fault) reply.note += std::string(" [fault ") + faultName(*fault) + "]";
    switch (fault.value_or(Fault::FallSilent)) {
        case Fault::BadChecksum:
            check = static_cast<uint8_t>(check + 1);
            break;
        case Fault::WrongSequence:
            // Out of step means answering a command with an older reply and not acting on it
            // (the stale answer made by the caller). A reply said again is the reader's last
            // reply as it stands: a made-up code on it would claim what the reader never did,
            // either that it acted on a command it did not see, or that it did not act on one
            // it did.
            if (!stale) reply.note += " (no effect on a reply said again)";
            break;
        case Fault::DropReply:
            reply.sent = false;
            reply.note += ": not sent";
            return reply;
        default:
            break;
    }
    wire::Units frame = wire::encode(data, check);
    reply.intact = fault != Fault::BadChecksum && fault != Fault::Garble;
    if (fault == Fault::Garble) reply.note += ": " + std::to_string(garble(frame)) + " bytes lost";
    reply.bytes = std::move(frame.bytes);
    return reply;
}

}  // namespace zorv::sim
