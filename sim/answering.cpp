// What the reader answers to each frame it takes up: the sequence bookkeeping, the faults and
// the reader model, and the reply handed to the line.
#include "sim/reader_impl.h"

namespace zorv::sim {

using Clock = std::chrono::steady_clock;

// What one frame in hand is, for the steps that answer it.
struct VirtualReader::Impl::Taken {
    std::vector<uint8_t> data;  // the body without its checksum byte
    bool intact = false;
    std::optional<Fault> fault;
    std::string faultNote;
    Clock::time_point takenUp;
    Clock::time_point replyAt;
    uint32_t hostBps = 0;
};

bool VirtualReader::Impl::onFrame(const Received& frame, Clock::time_point takenUp,
                                  Clock::time_point replyAt) {
    countTurnaround(frame);
    Taken taken;
    taken.intact = wire::intactBody(frame.body);
    taken.data.assign(frame.body.begin(), frame.body.end() - (frame.body.empty() ? 0 : 1));
    taken.takenUp = takenUp;
    taken.replyAt = replyAt;
    taken.hostBps = frame.hostBps;
    if (silent) {
        note(taken, taken.intact, "not answered: the reader is silent");
        return true;
    }
    taken.fault = faults.pick(++replyNumber);
    if (taken.fault) {
        taken.faultNote = std::string(" [fault ") + faultName(*taken.fault) + "]";
        count([](Stats& s) { ++s.faultsInjected; });
    }
    if (const std::optional<bool> unheard = faultBeforeReading(taken)) return *unheard;
    if (answerOnTheLink(taken)) return true;
    actOn(taken);
    return true;
}

void VirtualReader::Impl::countTurnaround(const Received& frame) {
    if (lastReply && frame.sentAt) {
        auto micros = [](Clock::duration d) {
            return std::chrono::duration<double, std::micro>(d).count();
        };
        const double turnaround = micros(*frame.sentAt - lastReply->due);
        const double late = micros(lastReply->handed.value_or(lastReply->due) - lastReply->due);
        count([turnaround, late](Stats& s) {
            s.turnaroundMicros.push_back(turnaround);
            s.replyLateMicros.push_back(late);
        });
    }
    lastReply.reset();
}

void VirtualReader::Impl::note(const Taken& taken, bool ok, const std::string& text) {
    log.record(Direction::ToReader, taken.data, taken.hostBps, ok, text, taken.takenUp);
}

std::optional<bool> VirtualReader::Impl::faultBeforeReading(const Taken& taken) {
    if (taken.fault == Fault::LoseCommand) {
        note(taken, taken.intact, "lost on the way" + taken.faultNote);
        return true;
    }
    if (taken.intact) count([](Stats& s) { ++s.commands; });
    if (taken.fault == Fault::FallSilent) {
        silent = true;
        note(taken, taken.intact, "not answered: falls silent" + taken.faultNote);
        return true;
    }
    if (taken.fault == Fault::HangUp) {
        note(taken, taken.intact, "not answered: hangs up" + taken.faultNote);
        pty.hangUp();
        running = false;
        return false;
    }
    return std::nullopt;
}

bool VirtualReader::Impl::answerOnTheLink(const Taken& taken) {
    const std::vector<uint8_t>& data = taken.data;
    if (!taken.intact) {
        note(taken, false, "bad checksum");
        send({wire::kResend}, taken.fault, "asks for a resend", taken.replyAt);
        return true;
    }
    const uint8_t code = data[0];
    if (code == wire::kResend) {
        if (lastAnswer.empty()) {
            // Nothing said yet that could be said again; the host's time-out takes over.
            note(taken, true, "resend request: nothing to resend");
            return true;
        }
        note(taken, true, "resend request");
        send(lastAnswer, taken.fault, "last reply again", taken.replyAt);
        return true;
    }
    if (!wire::sequenceIndex(code)) {
        note(taken, true, "no sequence code: ignored");
        return true;
    }
    if (taken.fault == Fault::AskResend) {
        // The command is refused unseen, so its code stays new and the next copy is acted on.
        note(taken, true, "command: refused unseen");
        send({wire::kResend}, taken.fault, "asks for a resend", taken.replyAt);
        return true;
    }
    if (code == lastCode && data == lastCommand &&
        !ReaderModel::isContact(data.data() + 1, data.size() - 1)) {
        // A retransmission: the reply went missing, so say it again without acting twice.
        note(taken, true, "repeated code: not acted on again");
        send(lastAnswer, taken.fault, "last reply again", taken.replyAt);
        return true;
    }
    if (taken.fault == Fault::WrongSequence) {
        // Out of step, as when a late reply meets the next command: the reader answers with
        // its previous reply, whose code is not the one expected, and does not act.
        note(taken, true, "command: not acted on, out of step");
        std::vector<uint8_t> stale = lastAnswer;
        if (stale.empty()) stale = {wire::kSequence[(*wire::sequenceIndex(code) + 3) % 16]};
        send(std::move(stale), taken.fault, "previous reply", taken.replyAt, true);
        return true;
    }
    return false;
}

void VirtualReader::Impl::actOn(const Taken& taken) {
    const uint8_t code = taken.data[0];
    ReaderModel::Answer answer =
        model->act(wire::replyCode(code), taken.data.data() + 1, taken.data.size() - 1);
    const bool switches = answer.newBps && !options.ignoreSpeedChange;
    if (answer.newBps && !switches) answer.what += ", but the reader keeps its speed";
    note(taken, true, "command " + answer.what);
    lastCode = code;
    lastCommand = taken.data;
    lastAnswer = answer.data;
    // The new speed holds once the reply has left the reader.
    const Clock::time_point end = send(std::move(answer.data), taken.fault, "reply", taken.replyAt);
    if (switches) pendingSpeed = std::make_pair(end, *answer.newBps);
}

Clock::time_point VirtualReader::Impl::send(std::vector<uint8_t> data, std::optional<Fault> fault,
                                            const std::string& what, Clock::time_point at,
                                            bool stale) {
    ShapedReply reply = shapeReply(data, fault, what, stale);
    const uint32_t own = ownBps;
    if (!reply.sent) {
        log.record(Direction::FromReader, data, own, reply.intact, reply.note, at);
        return at;
    }
    const uint32_t host = pty.hostBps();
    const bool heard = host == own;
    const size_t size = reply.bytes.size();
    if (!heard) {
        count([size](Stats& s) { s.bytesLost += size; });
        reply.note += ": lost, the host listens at " + std::to_string(host) + " bps";
    }
    log.record(Direction::FromReader, data, own, reply.intact, reply.note, at);
    const Clock::time_point end = line.fromReader(size, own, at, heard);
    if (heard) {
        outbound.insert(outbound.end(), reply.bytes.begin(), reply.bytes.end());
        queuedTotal += size;
        replyEnds.push_back(queuedTotal);
    }
    readerFree = std::max(readerFree, end);
    count([](Stats& s) { ++s.replies; });
    return end;
}

}  // namespace zorv::sim
