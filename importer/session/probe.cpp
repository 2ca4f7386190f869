#include "importer/session/probe.h"

#include <algorithm>

#include "importer/errors.h"
#include "importer/session/port_claim.h"
#include "importer/session/stop.h"
#include "wire/commands.h"
#include "wire/framing.h"
#include "wire/rates.h"

namespace zorv::importer {

namespace {

using Clock = std::chrono::steady_clock;

enum class Exchange { Answered, NoAnswer, Stopped };

// One transmission a command, at the port's speed, and the sequence as the plugin's link keeps
// it: from index 0 a command carries the code after the index and the reply the one after
// that, where the index then rests.
class ProbeLink {
public:
    ProbeLink(BSerialPort& port, const ProbeOptions& options)
        : fPort(port), fWait(options.replyWait), fHonourStop(options.honourStop) {}

    void restart() { fIndex = 0; }
    bool atStart() const { return fIndex == 0; }

    Exchange exchange(const std::vector<uint8_t>& command) {
        const uint8_t code = wire::kSequence[(fIndex + 1) % 16];
        fIndex = (fIndex + 2) % 16;
        std::vector<uint8_t> data(command.size() + 1);
        data[0] = code;
        std::copy(command.begin(), command.end(), data.begin() + 1);
        const wire::Units frame = wire::encode(data, wire::checksum(data));
        if (fPort.Write(frame.bytes.data(), frame.bytes.size()) < 0) return Exchange::NoAnswer;
        return awaitReply(wire::replyCode(code));
    }

private:
    Exchange awaitReply(uint8_t expected) {
        wire::Deframer deframer;
        const Clock::time_point deadline = Clock::now() + fWait;
        uint8_t buffer[256];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Exchange::NoAnswer;
            fPort.SetTimeout(left.count());
            const ssize_t got = fPort.Read(buffer, sizeof buffer);
            if (got == B_INTERRUPTED || (fHonourStop && Stop::requested()))
                return Exchange::Stopped;
            if (got < 0) return Exchange::NoAnswer;
            for (ssize_t i = 0; i < got; ++i) {
                if (deframer.feed(buffer[i]) != wire::Deframer::Event::Frame) continue;
                const std::vector<uint8_t>& body = deframer.body();
                if (wire::intactBody(body) && body[0] == expected) return Exchange::Answered;
            }
        }
    }

    BSerialPort& fPort;
    std::chrono::milliseconds fWait;
    bool fHonourStop;
    int fIndex = 0;
};

ProbeResult withKind(ProbeResult::Kind kind) {
    ProbeResult result;
    result.kind = kind;
    return result;
}

}  // namespace

ProbeResult probeReader(const std::string& port, const std::vector<uint32_t>& speeds,
                        const ProbeOptions& options) {
    if (options.honourStop && Stop::requested()) return withKind(ProbeResult::Kind::Stopped);
    BSerialPort serial;
    serial.SetFlowControl(0);
    serial.SetBlocking(true);
    const status_t opened = serial.Open(port.c_str());
    if (opened == B_BUSY) {
        ProbeResult result = withKind(ProbeResult::Kind::Busy);
        BSerialPort::FindHolder(port.c_str(), &result.holder);
        return result;
    }
    if (opened < 0) {
        ProbeResult result = withKind(ProbeResult::Kind::CannotOpen);
        result.status = opened;
        return result;
    }
    ProbeLink link(serial, options);
    const uint32_t start = wire::kStartBps;
    for (uint32_t bps : speeds) {
        if (serial.SetDataRate(bps_to_data_rate(bps)) != B_OK) continue;
        link.restart();
        const Exchange greeted = link.exchange(wire::kContactReader);
        if (greeted == Exchange::Stopped) return withKind(ProbeResult::Kind::Stopped);
        if (greeted == Exchange::NoAnswer) continue;
        ProbeResult result = withKind(ProbeResult::Kind::Answered);
        result.bps = bps;
        if (bps != start && options.reset) {
            // As the plugin's close does: told at the old speed, checked by an empty exchange
            // at the new one (a lost answer to the rate command proves nothing).
            link.exchange(wire::setRateCommand(wire::kLineSpeeds[0].rateId));
            serial.SetDataRate(bps_to_data_rate(start));
            result.reset = link.exchange(wire::kEmptyCommand) == Exchange::Answered;
        }
        // Empty exchanges until the index is back at 0, as a closed session leaves it: the
        // last command the reader saw is then an empty one and the next greeting is new.
        while (!link.atStart())
            if (link.exchange(wire::kEmptyCommand) != Exchange::Answered) break;
        return result;
    }
    return withKind(ProbeResult::Kind::Silent);
}

std::vector<uint32_t> allSpeeds() {
    std::vector<uint32_t> speeds;
    for (const wire::LineSpeed& speed : wire::kLineSpeeds) speeds.push_back(speed.bps);
    return speeds;
}

std::vector<uint32_t> speedsBut(uint32_t except) {
    std::vector<uint32_t> speeds;
    for (uint32_t bps : allSpeeds())
        if (bps != except) speeds.push_back(bps);
    return speeds;
}

std::string inUseSentence(const std::string& port, const BSerialPort::Holder& holder) {
    std::string path = BSerialPort::DevicePathFor(port.c_str());
    if (path.empty()) path = port;
    std::string who;
    if (holder.pid > 0)
        who = " (pid " + std::to_string(holder.pid) +
              (holder.command.empty() ? "" : ", " + printable(holder.command)) + ")";
    return "The port " + path + " is in use by another program" + who + "." +
           portTakerAdvice(holder.command, path);
}

}  // namespace zorv::importer
