#include "sim/virtual_reader.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "sim/reader_model.h"
#include "sim/wire.h"

namespace zorv::sim {
namespace {

using Clock = std::chrono::steady_clock;

static_assert(kMaxReplyData == wire::kMaxData);
static_assert(kMaxFirstThumbnailBlock == wire::kMaxData - ReaderModel::kThumbnailFirstHeader);
static_assert(kMaxFirstDownloadBlock == wire::kMaxData - ReaderModel::kDownloadFirstHeader);
static_assert(kMaxLaterBlock == wire::kMaxData - ReaderModel::kBlockHeader);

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

uint32_t bpsOf(speed_t speed) {
    static const struct {
        speed_t code;
        uint32_t bps;
    } table[] = {{B50, 50},         {B75, 75},        {B110, 110},     {B134, 134},
                 {B150, 150},       {B200, 200},      {B300, 300},     {B600, 600},
                 {B1200, 1200},     {B1800, 1800},    {B2400, 2400},   {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},  {B38400, 38400}, {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}};
    for (const auto& entry : table) {
        if (entry.code == speed) return entry.bps;
    }
    return 0;
}

std::string hex(const std::vector<uint8_t>& data, size_t limit) {
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < data.size() && i < limit; ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", data[i]);
        text += buffer;
    }
    return text;
}

bool intactBody(const std::vector<uint8_t>& body) {
    return body.size() >= 2 && wire::checksum(body) == 0;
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

std::string describe(const Options& options) {
    std::ostringstream out;
    const size_t count = options.store.pictures.empty() ? PictureStore::builtIn().pictures.size()
                                                        : options.store.pictures.size();
    out << count << (count == 1 ? " picture" : " pictures")
        << (options.store.pictures.empty() ? " (built in)" : "") << ", blocks of "
        << ReaderModel::payload(options.blockSize, 7) << " bytes, "
        << (options.pace ? "paced at the line rate" : "unpaced");
    if (options.rules.empty() && !options.random) {
        out << ", no faults";
    } else {
        out << ", faults:";
        for (const FaultRule& rule : options.rules) {
            out << ' ' << faultName(rule.fault) << '@' << rule.reply;
        }
        if (options.random) {
            out << " random (seed " << options.random->seed << ", rate " << options.random->rate
                << ':';
            for (Fault fault : options.random->kinds) out << ' ' << faultName(fault);
            out << ')';
        }
    }
    if (!options.logPath.empty()) out << ", frame log " << options.logPath;
    return out.str();
}

std::string formatLogEntry(const FrameLogEntry& entry, Clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(entry.when - start).count();
    char head[96];
    std::snprintf(head, sizeof head, "%10.3f ms  %s  %6u bps  %-3s  %5zu:", ms,
                  entry.direction == Direction::ToReader ? "host->reader" : "reader->host",
                  entry.lineBps, entry.intact ? "ok" : "BAD", entry.length);
    constexpr size_t kShown = 24;
    std::string line = head;
    line += ' ';
    line += hex(entry.data, kShown);
    if (entry.length > kShown) line += " ...";
    if (!entry.note.empty()) line += "  " + entry.note;
    return line;
}

struct VirtualReader::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    Options options;
    PictureStore store;
    std::unique_ptr<ReaderModel> model;

    int master = -1;
    int keepSlave = -1;  // keeps the line up while the host closes and reopens its side
    int wake[2] = {-1, -1};
    std::string slavePath;
    std::string linkMade;
    std::thread thread;
    bool started = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    std::atomic<uint32_t> ownBps{9600};
    Clock::time_point startTime;

    mutable std::mutex mutex;  // guards entries and counters
    std::vector<FrameLogEntry> entries;
    Stats counters;
    std::ofstream logFile;

    // Serving state, touched by the serving thread only.
    wire::Deframer deframer;
    int replyNumber = 0;
    bool silent = false;
    std::optional<uint8_t> lastCode;
    std::vector<uint8_t> lastCommand;  // data of the last command acted on
    std::vector<uint8_t> lastAnswer;   // the reply it got, before any fault
    std::optional<Clock::time_point> lastReplyEnd;
    std::mt19937_64 rng;

    bool open(std::string* error);
    void closeLine();
    void serve();
    void onFrame(const std::vector<uint8_t>& body, uint32_t hostBps, Clock::time_point when);
    std::optional<Fault> pickFault(int number);
    // Sends a reply with `fault` applied; a `stale` reply already carries its wrong code.
    void send(std::vector<uint8_t> data, std::optional<Fault> fault, const std::string& what,
              bool stale = false);
    bool writeBytes(const uint8_t* bytes, size_t size);
    uint32_t hostBps() const;
    void record(Direction direction, const std::vector<uint8_t>& data, uint32_t bps, bool intact,
                std::string note, Clock::time_point when = Clock::now());
    template <typename F>
    void count(F&& change) {
        std::lock_guard<std::mutex> lock(mutex);
        change(counters);
    }
};

uint32_t VirtualReader::Impl::hostBps() const {
    // On Linux the master reports the slave's settings: the speed the host chose.
    termios t;
    if (master < 0 || tcgetattr(master, &t) != 0) return 0;
    return bpsOf(cfgetospeed(&t));
}

void VirtualReader::Impl::record(Direction direction, const std::vector<uint8_t>& data,
                                 uint32_t bps, bool intact, std::string note,
                                 Clock::time_point when) {
    FrameLogEntry entry;
    entry.when = when;
    entry.direction = direction;
    entry.length = data.size();
    entry.data.assign(data.begin(), data.begin() + static_cast<long>(std::min(
                                                       data.size(), options.logDataLimit)));
    entry.lineBps = bps;
    entry.intact = intact;
    entry.note = std::move(note);
    if (logFile.is_open()) logFile << formatLogEntry(entry, startTime) << std::endl;
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(std::move(entry));
}

bool VirtualReader::Impl::open(std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    auto sysFail = [&fail](const std::string& what) {
        return fail(what + ": " + std::strerror(errno) + ".");
    };
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return sysFail("Cannot open a pseudo-terminal");
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        return sysFail("Cannot set up the pseudo-terminal");
    }
    slavePath = name;
    // Raw from the start, so nothing the host sends is translated before it opens its side.
    termios t;
    if (tcgetattr(master, &t) != 0) return sysFail("Cannot read the line settings");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(master, TCSANOW, &t) != 0) return sysFail("Cannot set the line raw");
    keepSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keepSlave < 0) return sysFail(std::string("Cannot open ") + name);
    const int flags = fcntl(master, F_GETFL);
    if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return sysFail("Cannot make the line non-blocking");
    }
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return sysFail("Cannot make a pipe");

    if (!options.linkPath.empty()) {
        struct stat st;
        if (lstat(options.linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                return fail(options.linkPath + " exists and is no symbolic link; left as it is.");
            }
            if (unlink(options.linkPath.c_str()) != 0) {
                return sysFail("Cannot replace the link " + options.linkPath);
            }
        }
        if (symlink(name, options.linkPath.c_str()) != 0) {
            return sysFail("Cannot make the link " + options.linkPath);
        }
        linkMade = options.linkPath;
    }
    return true;
}

void VirtualReader::Impl::closeLine() {
    for (int* fd : {&master, &keepSlave}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void VirtualReader::Impl::serve() {
    uint8_t buffer[4096];
    while (!stopping) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) {
            // No side of the slave open (cannot happen while keepSlave is): do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        const Clock::time_point when = Clock::now();
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // What a UART makes of bytes sent at another speed is garbage; here they are lost.
        const uint32_t host = hostBps();
        const uint32_t own = ownBps;
        if (host != own) {
            count([n](Stats& s) { s.bytesLost += static_cast<uint64_t>(n); });
            deframer.reset();
            record(Direction::ToReader, std::vector<uint8_t>(buffer, buffer + n), host, false,
                   std::to_string(n) + " bytes lost: the host sends at " + std::to_string(host) +
                       " bps, the reader listens at " + std::to_string(own) + " bps",
                   when);
            continue;
        }
        for (ssize_t i = 0; i < n && running; ++i) {
            switch (deframer.feed(buffer[i])) {
                case wire::Deframer::Event::Frame:
                    onFrame(deframer.body(), host, when);
                    break;
                case wire::Deframer::Event::Overflow:
                    record(Direction::ToReader, {}, host, false,
                           "frame longer than the data area: discarded", when);
                    break;
                case wire::Deframer::Event::None:
                    break;
            }
        }
        if (!running) return;
    }
}

std::optional<Fault> VirtualReader::Impl::pickFault(int number) {
    std::optional<Fault> fault;
    for (const FaultRule& rule : options.rules) {
        if (rule.reply == number) {
            fault = rule.fault;
            break;
        }
    }
    if (options.random && !options.random->kinds.empty()) {
        // Two draws for every reply, used or not, so that a run repeats whatever the rules say.
        const double u = static_cast<double>(rng() >> 11) * 0x1p-53;
        const uint64_t pick = rng();
        if (!fault && u < options.random->rate) {
            fault = options.random->kinds[pick % options.random->kinds.size()];
        }
    }
    return fault;
}

void VirtualReader::Impl::onFrame(const std::vector<uint8_t>& body, uint32_t host,
                                  Clock::time_point when) {
    if (lastReplyEnd) {
        const double micros =
            std::chrono::duration<double, std::micro>(when - *lastReplyEnd).count();
        lastReplyEnd.reset();
        count([micros](Stats& s) { s.turnaroundMicros.push_back(micros); });
    }
    const bool intact = intactBody(body);
    std::vector<uint8_t> data(body.begin(), body.end() - (body.empty() ? 0 : 1));
    if (silent) {
        record(Direction::ToReader, data, host, intact, "not answered: the reader is silent", when);
        return;
    }
    const int number = ++replyNumber;
    const std::optional<Fault> fault = pickFault(number);
    const std::string faultNote = fault ? std::string(" [fault ") + faultName(*fault) + "]" : "";
    if (fault) count([](Stats& s) { ++s.faultsInjected; });
    if (fault == Fault::LoseCommand) {
        record(Direction::ToReader, data, host, intact, "lost on the way" + faultNote, when);
        return;
    }
    if (intact) count([](Stats& s) { ++s.commands; });
    if (fault == Fault::FallSilent) {
        silent = true;
        record(Direction::ToReader, data, host, intact, "not answered: falls silent" + faultNote,
               when);
        return;
    }
    if (fault == Fault::HangUp) {
        record(Direction::ToReader, data, host, intact, "not answered: hangs up" + faultNote, when);
        closeLine();
        running = false;
        return;
    }

    if (!intact) {
        record(Direction::ToReader, data, host, false, "bad checksum", when);
        send({wire::kResend}, fault, "asks for a resend");
        return;
    }
    const uint8_t code = data[0];
    if (code == wire::kResend) {
        if (lastAnswer.empty()) {
            // Nothing said yet that could be said again; the host's time-out takes over.
            record(Direction::ToReader, data, host, true, "resend request: nothing to resend",
                   when);
            return;
        }
        record(Direction::ToReader, data, host, true, "resend request", when);
        send(lastAnswer, fault, "last reply again");
        return;
    }
    if (!wire::sequenceIndex(code)) {
        record(Direction::ToReader, data, host, true, "no sequence code: ignored", when);
        return;
    }
    if (fault == Fault::AskResend) {
        // The command is refused unseen, so its code stays new and the next copy is acted on.
        record(Direction::ToReader, data, host, true, "command: refused unseen", when);
        send({wire::kResend}, fault, "asks for a resend");
        return;
    }
    const uint8_t* command = data.data() + 1;
    const size_t size = data.size() - 1;
    if (code == lastCode && data == lastCommand && !ReaderModel::isContact(command, size)) {
        // A retransmission: the reply went missing, so say it again without acting twice.
        record(Direction::ToReader, data, host, true, "repeated code: not acted on again", when);
        send(lastAnswer, fault, "last reply again");
        return;
    }
    if (fault == Fault::WrongSequence) {
        // Out of step, as when a late reply meets the next command: the reader answers with
        // its previous reply, whose code is not the one expected, and does not act.
        record(Direction::ToReader, data, host, true, "command: not acted on, out of step", when);
        std::vector<uint8_t> stale = lastAnswer;
        if (stale.empty()) stale = {wire::kSequence[(*wire::sequenceIndex(code) + 3) % 16]};
        send(std::move(stale), fault, "previous reply", true);
        return;
    }
    ReaderModel::Answer answer = model->act(wire::replyCode(code), command, size);
    record(Direction::ToReader, data, host, true, "command " + answer.what, when);
    lastCode = code;
    lastCommand = data;
    lastAnswer = answer.data;
    send(std::move(answer.data), fault, "reply");
    if (running && answer.newBps) ownBps = *answer.newBps;
}

void VirtualReader::Impl::send(std::vector<uint8_t> data, std::optional<Fault> fault,
                               const std::string& what, bool stale) {
    uint8_t check = wire::checksum(data);
    std::string note = what;
    if (fault) note += std::string(" [fault ") + faultName(*fault) + "]";
    switch (fault.value_or(Fault::FallSilent)) {
        case Fault::BadChecksum:
            check = static_cast<uint8_t>(check + 1);
            break;
        case Fault::WrongSequence:
            // Out of step means answering a command with an older reply and not acting on it
            // (the stale answer made above). A reply said again is the reader's last reply as
            // it stands: a made-up code on it would claim what the reader never did, either
            // that it acted on a command it did not see, or that it did not act on one it did.
            if (!stale) note += " (no effect on a reply said again)";
            break;
        case Fault::DropReply:
            record(Direction::FromReader, data, ownBps, true, note + ": not sent");
            return;
        default:
            break;
    }
    wire::Units frame = wire::encode(data, check);
    const bool intact = fault != Fault::BadChecksum && fault != Fault::Garble;
    if (fault == Fault::Garble) {
        // Lose whole units from the middle of the body, as a burst of noise would, until the
        // frame can no longer pass as intact. Start and end bytes stay.
        const size_t units = frame.starts.size();
        size_t drop = std::max<size_t>(1, (units - 2) / 4);
        std::vector<uint8_t> kept;
        size_t lost = 0;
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
            if (!intactBody(check.body()) || drop >= units - 2) break;
        }
        lost = frame.bytes.size() - kept.size();
        frame.bytes = std::move(kept);
        note += ": " + std::to_string(lost) + " bytes lost";
    }
    const uint32_t own = ownBps;
    const uint32_t host = hostBps();
    if (host != own) {
        count([&frame](Stats& s) { s.bytesLost += frame.bytes.size(); });
        note += ": lost, the host listens at " + std::to_string(host) + " bps";
    }
    record(Direction::FromReader, data, own, intact, note);
    if (host == own && !writeBytes(frame.bytes.data(), frame.bytes.size())) return;
    count([](Stats& s) { ++s.replies; });
    lastReplyEnd = Clock::now();
}

bool VirtualReader::Impl::writeBytes(const uint8_t* bytes, size_t size) {
    const uint32_t bps = std::max<uint32_t>(ownBps, 1);
    // Paced: about 2 ms of line time per write, each wait measured from the frame's start.
    const size_t chunk = options.pace ? std::max<size_t>(1, bps / 10 / 500) : size;
    const Clock::time_point start = Clock::now();
    size_t done = 0;
    while (done < size) {
        const size_t want = std::min(chunk, size - done);
        size_t written = 0;
        while (written < want) {
            const ssize_t n = ::write(master, bytes + done + written, want - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            // The host is not reading: wait for room, or for stop().
            pollfd fds[2] = {{master, POLLOUT, 0}, {wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
            if (fds[1].revents || stopping) return false;
        }
        done += want;
        if (options.pace) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<int64_t>(done) * 10'000'000 / bps));
        }
    }
    return true;
}

VirtualReader::VirtualReader(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualReader::~VirtualReader() {
    stop();
}

bool VirtualReader::start(std::string* error) {
    Impl& d = *impl_;
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (d.started) return fail("The virtual reader was started before.");
    if (d.options.blockSize == 0) return fail("The block size must be at least 1 byte.");
    if (d.options.random && (d.options.random->rate < 0.0 || d.options.random->rate > 1.0)) {
        return fail("The random fault rate must lie between 0 and 1.");
    }
    for (const FaultRule& rule : d.options.rules) {
        if (rule.reply < 1) return fail("Fault rules count replies from 1.");
    }
    d.started = true;
    // Served from d.store; moved, as a synthetic picture can be large.
    d.store =
        d.options.store.pictures.empty() ? PictureStore::builtIn() : std::move(d.options.store);
    d.options.store.pictures.clear();
    d.model = std::make_unique<ReaderModel>(&d.store, d.options.blockSize);
    if (d.options.random) d.rng.seed(d.options.random->seed);
    d.startTime = Clock::now();
    if (!d.options.logPath.empty()) {
        d.logFile.open(d.options.logPath, std::ios::out | std::ios::trunc);
        if (!d.logFile.is_open()) {
            return fail("Cannot write the frame log " + d.options.logPath + ": " +
                        std::strerror(errno) + ".");
        }
    }
    if (!d.open(error)) {
        stop();
        return false;
    }
    d.running = true;
    d.thread = std::thread([&d] {
        d.serve();
        d.running = false;
    });
    return true;
}

void VirtualReader::stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        d.stopping = true;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(d.wake[1], &byte, 1);
        d.thread.join();
    }
    d.running = false;
    d.closeLine();
    for (int& fd : d.wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (!d.linkMade.empty()) {
        // Only our own link: someone may have put another one there meanwhile.
        char target[256];
        const ssize_t n = readlink(d.linkMade.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == d.slavePath) {
            unlink(d.linkMade.c_str());
        }
        d.linkMade.clear();
    }
    if (d.logFile.is_open()) d.logFile.close();
}

std::string VirtualReader::devicePath() const {
    return impl_->options.linkPath.empty() ? impl_->slavePath : impl_->options.linkPath;
}

std::vector<FrameLogEntry> VirtualReader::log() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->entries;
}

Stats VirtualReader::stats() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counters;
}

uint32_t VirtualReader::lineBps() const {
    return impl_->ownBps;
}

bool VirtualReader::serving() const {
    return impl_->running;
}

}  // namespace zorv::sim
