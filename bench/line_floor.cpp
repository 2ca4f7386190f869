#include "bench/line_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "sim/reader_model.h"
#include "wire/framing.h"

namespace zorv::bench {

namespace {

using Clock = std::chrono::steady_clock;
using sim::CommandKind;
using sim::Direction;
using sim::FrameLogEntry;

bool lostOnTheWay(const FrameLogEntry& entry) {
    return entry.note.find("bytes lost") != std::string::npos;
}

// Whether the reader took the entry up as a frame (each one it takes up is logged once; bytes
// lost to a speed mismatch and overlong frames are logged as they arrive).
bool takenUp(const FrameLogEntry& entry) {
    return entry.direction == Direction::ToReader && !lostOnTheWay(entry) &&
           entry.note.find("longer than the data area") == std::string::npos;
}

CommandKind kindOf(const FrameLogEntry& entry) {
    if (!entry.intact || entry.data.empty() || entry.data[0] == wire::kResend) {
        return CommandKind::Resend;
    }
    return sim::ReaderModel::kindOf(entry.data.data() + 1, entry.data.size() - 1);
}

std::vector<uint8_t> wireFrame(const std::vector<uint8_t>& data) {
    return wire::encode(data, wire::checksum(data)).bytes;
}

// The frames the reader took up, in order.
std::vector<const FrameLogEntry*> commandsOf(const std::vector<FrameLogEntry>& log) {
    std::vector<const FrameLogEntry*> commands;
    for (const FrameLogEntry& entry : log)
        if (takenUp(entry)) commands.push_back(&entry);
    return commands;
}

// Whether command `k` ends a setSpeed (SetTransferRate, then EmptyPacket), which the plugin
// follows with a pause.
bool setsSpeed(const std::vector<const FrameLogEntry*>& commands, size_t k) {
    return k >= 1 && kindOf(*commands[k]) == CommandKind::Empty &&
           kindOf(*commands[k - 1]) == CommandKind::SetRate;
}

// The pause the plugin makes before command `k`: 50 ms before SelectDownload and after
// setSpeed (SetTransferRate, then EmptyPacket), 2 ms before a greeting again after one that
// went unanswered. The probe's greeting and the empty exchanges after it are followed by the
// plugin's first greeting without a pause.
double pauseBefore(const std::vector<const FrameLogEntry*>& commands, size_t k) {
    const CommandKind kind = kindOf(*commands[k]);
    if (kind == CommandKind::SelectDownload) return kDownloadPause;
    if (kind == CommandKind::Contact)
        return k > 0 && kindOf(*commands[k - 1]) == CommandKind::Contact ? kGreetingPause : 0;
    return k >= 1 && setsSpeed(commands, k - 1) ? kSpeedPause : 0;
}

speed_t termiosSpeed(uint32_t bps) {
    switch (bps) {
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

std::vector<double> withoutPauses(const std::vector<const FrameLogEntry*>& commands,
                                  std::vector<double> samples) {
    for (size_t k = 1; k < commands.size() && k - 1 < samples.size(); ++k)
        samples[k - 1] -= pauseBefore(commands, k) * 1e6;
    return samples;
}

}  // namespace

double LineCount::pauseSeconds() const {
    return kSpeedPause * speedChanges + kDownloadPause * downloads +
           kGreetingPause * greetingsAgain;
}

LineCount countLine(const std::vector<FrameLogEntry>& log) {
    LineCount count;
    for (const FrameLogEntry& entry : log) {
        // Bytes lost to a speed mismatch are logged raw, as the host wrote them.
        const bool raw = entry.direction == Direction::ToReader && lostOnTheWay(entry);
        const uint64_t bytes = raw ? entry.data.size() : wireFrame(entry.data).size();
        if (entry.lineBps > 0)
            count.lineSeconds += 10.0 * static_cast<double>(bytes) / entry.lineBps;
        (entry.direction == Direction::FromReader ? count.fromReader : count.toReader) += bytes;
    }
    const std::vector<const FrameLogEntry*> commands = commandsOf(log);
    for (size_t k = 0; k < commands.size(); ++k) {
        const CommandKind kind = kindOf(*commands[k]);
        if (kind == CommandKind::Contact && pauseBefore(commands, k) > 0) ++count.greetingsAgain;
        if (kind == CommandKind::SelectDownload) ++count.downloads;
        if (setsSpeed(commands, k)) ++count.speedChanges;
    }
    return count;
}

std::optional<std::vector<double>> hostTurnarounds(const std::vector<FrameLogEntry>& log,
                                                   std::vector<double> samples) {
    const std::vector<const FrameLogEntry*> commands = commandsOf(log);
    if (commands.size() != samples.size() + 1) return std::nullopt;
    return withoutPauses(commands, std::move(samples));
}

std::string turnaroundTrace(const std::vector<FrameLogEntry>& log,
                            const std::vector<double>& turnarounds) {
    const std::vector<const FrameLogEntry*> commands = commandsOf(log);
    std::string text;
    for (size_t k = 1; k < commands.size() && k - 1 < turnarounds.size(); ++k)
        text +=
            std::to_string(static_cast<long>(turnarounds[k - 1])) + "\t" + commands[k]->note + "\n";
    return text;
}

Replay replayFrames(sim::Options options, const std::vector<FrameLogEntry>& log) {
    Replay replay;
    options.logDataLimit = 0;
    sim::VirtualReader reader(options);
    if (!reader.start(&replay.failure)) return replay;
    const int fd = open(reader.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        replay.failure = "cannot open the reader's pseudo-terminal";
        return replay;
    }
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // As the plugin: pauses kept to the microsecond.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    const std::vector<const FrameLogEntry*> commands = commandsOf(log);
    uint32_t bps = 0;
    uint8_t buffer[4096];
    const Clock::time_point start = Clock::now();
    for (size_t k = 0; k < commands.size() && replay.failure.empty(); ++k) {
        const FrameLogEntry& command = *commands[k];
        if (command.lineBps != bps) {
            bps = command.lineBps;
            const speed_t speed = termiosSpeed(bps);
            cfsetispeed(&t, speed);
            cfsetospeed(&t, speed);
            tcsetattr(fd, TCSANOW, &t);
        }
        if (const double pause = pauseBefore(commands, k); pause > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        }
        const std::vector<uint8_t> frame = wireFrame(command.data);
        if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            replay.failure = "cannot write a command";
            break;
        }
        // The reply ends with the end byte, which stuffing keeps out of the rest of it.
        for (bool ended = false; !ended;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) {
                replay.failure = "no reply to command " + std::to_string(k + 1);
                break;
            }
            const ssize_t got = read(fd, buffer, sizeof buffer);
            ended = got > 0 && std::find(buffer, buffer + got, wire::kEnd) != buffer + got;
        }
    }
    // The close's setSpeed pauses after its last reply too.
    if (!commands.empty() && setsSpeed(commands, commands.size() - 1)) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kSpeedPause));
    }
    replay.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    reader.stop();
    const sim::Stats stats = reader.stats();
    replay.turnaround = withoutPauses(commands, stats.turnaroundMicros);
    replay.late = stats.replyLateMicros;
    return replay;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double rank = p * static_cast<double>(values.size() - 1);
    const size_t low = static_cast<size_t>(rank);
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

}  // namespace zorv::bench
