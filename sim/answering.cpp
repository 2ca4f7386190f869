// What the reader answers to each frame it takes up: the sequence bookkeeping, the faults and
// the reader model, and the reply handed to the line.
#include "sim/reader_impl.h"

namespace zorv::sim {

using Clock = std::chrono::steady_clock;

bool VirtualReader::Impl::onFrame(const Received& frame, Clock::time_point takenUp,
                                  Clock::time_point replyAt) {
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
    const std::vector<uint8_t>& body = frame.body;
    const uint32_t host = frame.hostBps;
    const bool intact = wire::intactBody(body);
    std::vector<uint8_t> data(body.begin(), body.end() - (body.empty() ? 0 : 1));
    auto note = [&](bool ok, const std::string& text) {
        log.record(Direction::ToReader, data, host, ok, text, takenUp);
    };
    if (silent) {
        note(intact, "not answered: the reader is silent");
        return true;
    }
    const int number = ++replyNumber;
    const std::optional<Fault> fault = faults.pick(number);
    const std::string faultNote = fault ? std::string(" [fault ") + faultName(*fault) + "]" : "";
    if (fault) count([](Stats& s) { ++s.faultsInjected; });
    if (fault == Fault::LoseCommand) {
        note(intact, "lost on the way" + faultNote);
        return true;
    }
    if (intact) count([](Stats& s) { ++s.commands; });
    if (fault == Fault::FallSilent) {
        silent = true;
        note(intact, "not answered: falls silent" + faultNote);
        return true;
    }
    if (fault == Fault::HangUp) {
        note(intact, "not answered: hangs up" + faultNote);
        pty.hangUp();
        running = false;
        return false;
    }

    if (!intact) {
        note(false, "bad checksum");
        send({wire::kResend}, fault, "asks for a resend", replyAt);
        return true;
    }
    const uint8_t code = data[0];
    if (code == wire::kResend) {
        if (lastAnswer.empty()) {
            // Nothing said yet that could be said again; the host's time-out takes over.
            note(true, "resend request: nothing to resend");
            return true;
        }
        note(true, "resend request");
        send(lastAnswer, fault, "last reply again", replyAt);
        return true;
    }
    if (!wire::sequenceIndex(code)) {
        note(true, "no sequence code: ignored");
        return true;
    }
    if (fault == Fault::AskResend) {
        // The command is refused unseen, so its code stays new and the next copy is acted on.
        note(true, "command: refused unseen");
        send({wire::kResend}, fault, "asks for a resend", replyAt);
        return true;
    }
    const uint8_t* command = data.data() + 1;
    const size_t size = data.size() - 1;
    if (code == lastCode && data == lastCommand && !ReaderModel::isContact(command, size)) {
        // A retransmission: the reply went missing, so say it again without acting twice.
        note(true, "repeated code: not acted on again");
        send(lastAnswer, fault, "last reply again", replyAt);
        return true;
    }
    if (fault == Fault::WrongSequence) {
        // Out of step, as when a late reply meets the next command: the reader answers with
        // its previous reply, whose code is not the one expected, and does not act.
        note(true, "command: not acted on, out of step");
        std::vector<uint8_t> stale = lastAnswer;
        if (stale.empty()) stale = {wire::kSequence[(*wire::sequenceIndex(code) + 3) % 16]};
        send(std::move(stale), fault, "previous reply", replyAt, true);
        return true;
    }
    ReaderModel::Answer answer = model->act(wire::replyCode(code), command, size);
    const bool switches = answer.newBps && !options.ignoreSpeedChange;
    if (answer.newBps && !switches) answer.what += ", but the reader keeps its speed";
    note(true, "command " + answer.what);
    lastCode = code;
    lastCommand = data;
    lastAnswer = answer.data;
    // The new speed holds once the reply has left the reader.
    const Clock::time_point end = send(std::move(answer.data), fault, "reply", replyAt);
    if (switches) pendingSpeed = std::make_pair(end, *answer.newBps);
    return true;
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
