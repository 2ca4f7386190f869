#include "device/BSerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "device/SerialPortListing.h"

namespace {

struct Rate {
    data_rate rate;
    uint32 bps;
    speed_t speed;
};

const Rate kRates[] = {
    {B_0_BPS, 0, B0},
    {B_50_BPS, 50, B50},
    {B_75_BPS, 75, B75},
    {B_110_BPS, 110, B110},
    {B_134_BPS, 134, B134},
    {B_150_BPS, 150, B150},
    {B_200_BPS, 200, B200},
    {B_300_BPS, 300, B300},
    {B_600_BPS, 600, B600},
    {B_1200_BPS, 1200, B1200},
    {B_1800_BPS, 1800, B1800},
    {B_2400_BPS, 2400, B2400},
    {B_4800_BPS, 4800, B4800},
    {B_9600_BPS, 9600, B9600},
    {B_19200_BPS, 19200, B19200},
    {B_38400_BPS, 38400, B38400},
    {B_57600_BPS, 57600, B57600},
    {B_115200_BPS, 115200, B115200},
    {B_230400_BPS, 230400, B230400},
};

const Rate* FindRate(data_rate rate) {
    for (const Rate& entry : kRates)
        if (entry.rate == rate) return &entry;
    return nullptr;
}

// A USB adapter turns each write(2) into a transfer of its own, so small writes are gathered;
// past this much they go out at once, which also bounds the buffer.
constexpr size_t kGatherLimit = 64 * 1024;

// Longer waits than this are taken as "wait without limit" (and cannot overflow the clock).
constexpr bigtime_t kForever = bigtime_t(1) << 50;

// Shared by every port: InterruptAll raises the flag and wakes every wait through the eventfd.
// The flag is what counts; the eventfd only ends polls that are under way.
std::atomic<bool> gInterrupted{false};
std::atomic<uint32_t> gInterruptions{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "set from a signal handler");
const int gInterruptFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

void ResetInterruptFd() {
    uint64_t count;
    if (gInterruptFd >= 0 && read(gInterruptFd, &count, sizeof count) < 0) {
        // Nothing was pending.
    }
}

// Sleeps up to `microseconds`; B_INTERRUPTED when an interruption ends it early.
status_t PauseInterruptibly(bigtime_t microseconds) {
    if (gInterrupted.load()) return B_INTERRUPTED;
    struct pollfd pfd = {gInterruptFd, POLLIN, 0};
    const int timeout = static_cast<int>((microseconds + 999) / 1000);
    if (gInterruptFd < 0 || poll(&pfd, 1, timeout) <= 0 || (pfd.revents & POLLIN) == 0)
        return gInterrupted.load() ? B_INTERRUPTED : B_OK;
    if (gInterrupted.load()) return B_INTERRUPTED;
    ResetInterruptFd();  // left over from an interruption already cleared
    return B_OK;
}

// After an interruption the far end may still be sending what was asked before it; that input
// is dropped until the line has been quiet this long (or for at most the limit).
constexpr int kStaleQuietMs = 50;
constexpr bigtime_t kStaleInputLimit = 3000000;

bigtime_t Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return bigtime_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// poll(2)'s time-out for a wait of `remaining` microseconds, rounded up so that a time-out
// is never cut short; -1 waits without limit.
int PollTimeout(bigtime_t remaining) {
    if (remaining < 0) return -1;
    const bigtime_t ms = (remaining + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// How long `count` bytes take on the line (ten bits each with start and stop bit).
bigtime_t LineTime(size_t count, uint32 bps) {
    if (bps == 0) bps = 9600;
    return static_cast<bigtime_t>(count) * 10 * 1000000 / bps;
}

// The device paths whose line failed as a device that went away fails, since they were last
// opened (WentAway).
std::mutex gGoneLock;
std::set<std::string> gGone;

// The errors of a terminal whose device went away: a USB adapter's after it was unplugged, a
// pseudo-terminal's whose other side closed.
bool GoneErrno(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

uint32 data_rate_to_bps(data_rate rate) {
    const Rate* entry = FindRate(rate);
    return entry != nullptr ? entry->bps : 0;
}

data_rate bps_to_data_rate(uint32 bps) {
    for (const Rate& entry : kRates)
        if (entry.bps == bps) return entry.rate;
    return B_0_BPS;
}

BSerialPort::BSerialPort() = default;

BSerialPort::~BSerialPort() {
    Close();
}

status_t BSerialPort::Open(const char* portName) {
    Close();
    if (portName == nullptr || portName[0] == '\0') return B_BAD_VALUE;
    const std::string path = DevicePathFor(portName);
    if (path.empty()) return B_ENTRY_NOT_FOUND;

    // Non-blocking, so that neither the opening (carrier detect) nor any later read or write
    // can hang; waits are made with poll(2) and their own limits.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return status_from_errno(errno);
    if (!isatty(fd)) {
        close(fd);
        return -ENOTTY;
    }
    // One program a port, as terminal programs agree among themselves. Checked before
    // anything is changed, so a port in use is left exactly as its holder has it. The lock
    // goes with the descriptor, so it ends with this program however it ends.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? B_BUSY : status_from_errno(error);
    }
    fHaveSavedTermios = tcgetattr(fd, &fSavedTermios) == 0;
    // Others (but root) are then refused at open(2) with EBUSY.
    ioctl(fd, TIOCEXCL);
    fFd = fd;
    fDevicePath = path;
    {
        std::lock_guard<std::mutex> guard(gGoneLock);
        gGone.erase(path);
    }
    fInterruptionsSeen = gInterruptions.load();
    const status_t status = ApplySettings();
    if (status < 0) {
        Release();
        return status;
    }

    // Ask the driver to pass input on at once (a USB adapter otherwise holds it up to its
    // latency timer, which every request-and-reply exchange pays). A pseudo-terminal and
    // many UARTs refuse; that is fine.
    struct serial_struct serial;
    memset(&serial, 0, sizeof(serial));
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        const int original = serial.flags;
        serial.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(fd, TIOCSSERIAL, &serial) == 0) fSavedSerialFlags = original;
    }
    // Drivers may ignore the request; what counts is what they took.
    memset(&serial, 0, sizeof(serial));
    fLowLatency = ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY);

    // Whatever arrived before we opened belongs to nobody.
    tcflush(fd, TCIFLUSH);
    return fd;
}

void BSerialPort::Close() {
    if (fFd < 0) return;
    // The last bytes go out at the session's rate before the old settings come back.
    if (FlushGathered() == B_OK) WaitSent();
    Release();
}

void BSerialPort::Release() {
    if (fSavedSerialFlags >= 0) {
        struct serial_struct serial;
        memset(&serial, 0, sizeof(serial));
        if (ioctl(fFd, TIOCGSERIAL, &serial) == 0) {
            serial.flags = fSavedSerialFlags;
            ioctl(fFd, TIOCSSERIAL, &serial);
        }
        fSavedSerialFlags = -1;
    }
    if (fHaveSavedTermios) tcsetattr(fFd, TCSANOW, &fSavedTermios);
    fHaveSavedTermios = false;
    fLowLatency = false;
    ioctl(fFd, TIOCNXCL);
    close(fFd);
    fFd = -1;
    fDevicePath.clear();
    fGathered.clear();
}

status_t BSerialPort::ApplySettings() {
    const Rate* rate = FindRate(fRate);
    if (rate == nullptr) return B_BAD_VALUE;
    struct termios tio;
    if (tcgetattr(fFd, &tio) < 0) return errno == ENOTTY ? -ENOTTY : status_from_errno(errno);
    // Raw: 8N1, no echo, no signals, and no byte value translated or swallowed.
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (fFlowControl & B_HARDWARE_CONTROL) tio.c_cflag |= CRTSCTS;
    if (fFlowControl & B_SOFTWARE_CONTROL) tio.c_iflag |= IXON | IXOFF;
    // Reads never wait in the driver; Read waits with poll(2).
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, rate->speed);
    cfsetospeed(&tio, rate->speed);
    if (tcsetattr(fFd, TCSANOW, &tio) < 0) return status_from_errno(errno);
    return B_OK;
}

status_t BSerialPort::WriteAll(const unsigned char* data, size_t size) {
    // A line that takes no bytes for this long is stuck (flow control held, device gone).
    const bigtime_t stallLimit = 2000000 + LineTime(4096, data_rate_to_bps(fRate));
    bigtime_t deadline = Now() + stallLimit;
    size_t done = 0;
    while (done < size) {
        if (gInterrupted.load()) return B_INTERRUPTED;
        const ssize_t written = write(fFd, data + done, size - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            deadline = Now() + stallLimit;
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failed(errno);
        const bigtime_t remaining = deadline - Now();
        if (remaining <= 0) return B_TIMED_OUT;
        short revents = 0;
        const int ready = WaitFor(POLLOUT, PollTimeout(remaining), &revents);
        if (ready < 0) return ready;
        if (ready == 0) return B_TIMED_OUT;
        if ((revents & POLLOUT) == 0 && (revents & (POLLERR | POLLHUP | POLLNVAL))) {
            if (revents & POLLHUP) NoteGone();
            return B_IO_ERROR;
        }
    }
    return B_OK;
}

int BSerialPort::WaitFor(short events, int timeoutMs, short* revents) {
    *revents = 0;
    if (gInterrupted.load()) return B_INTERRUPTED;
    struct pollfd pfds[2] = {{fFd, events, 0}, {gInterruptFd, POLLIN, 0}};
    const int ready = poll(pfds, gInterruptFd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) {
        // A signal: the caller looks again (and sees the interruption if that is what it was).
        if (errno == EINTR) return gInterrupted.load() ? B_INTERRUPTED : 1;
        return status_from_errno(errno);
    }
    if (gInterrupted.load()) return B_INTERRUPTED;
    if (ready > 0 && (pfds[1].revents & POLLIN)) {
        ResetInterruptFd();                  // left over from an interruption already cleared
        if (pfds[0].revents == 0) return 1;  // the caller looks again
    }
    *revents = pfds[0].revents;
    return ready > 0 ? 1 : 0;
}

status_t BSerialPort::FlushGathered() {
    if (gInterrupted.load()) {
        fGathered.clear();
        return B_INTERRUPTED;
    }
    if (fGathered.empty()) return B_OK;
    const status_t status = WriteAll(fGathered.data(), fGathered.size());
    // Bytes that could not go out are dropped: sent late they would only garble a later
    // exchange.
    fGathered.clear();
    return status;
}

status_t BSerialPort::WaitSent() {
    int queued = 0;
    if (ioctl(fFd, TIOCOUTQ, &queued) < 0) queued = 0;
    // Wait for the driver's queue with a limit of our own (tcdrain has none: held flow
    // control would hang it), then let tcdrain see the last bytes out of the chip.
    const uint32 bps = data_rate_to_bps(fRate);
    const bigtime_t deadline =
        Now() + 500000 + 2 * LineTime(static_cast<size_t>(std::max(queued, 0)), bps);
    while (queued > 0) {
        if (Now() >= deadline) return B_TIMED_OUT;
        const bigtime_t pause = std::min<bigtime_t>(
            20000, std::max<bigtime_t>(1000, LineTime(static_cast<size_t>(queued), bps) / 2));
        if (PauseInterruptibly(pause) != B_OK) return B_INTERRUPTED;
        if (ioctl(fFd, TIOCOUTQ, &queued) < 0) queued = 0;
    }
    if (gInterrupted.load()) return B_INTERRUPTED;
    while (tcdrain(fFd) < 0) {
        if (errno != EINTR) return Failed(errno);
    }
    return B_OK;
}

void BSerialPort::DropStaleTraffic() {
    fInterruptionsSeen = gInterruptions.load();
    // What was gathered for the exchange that the stop gave up goes too.
    fGathered.clear();
    const bigtime_t end = Now() + kStaleInputLimit;
    while (true) {
        tcflush(fFd, TCIFLUSH);
        const bigtime_t left = end - Now();
        if (left <= 0) return;
        short revents = 0;
        const int ready =
            WaitFor(POLLIN, std::min<int>(kStaleQuietMs, PollTimeout(left)), &revents);
        if (ready <= 0 || (revents & (POLLERR | POLLHUP | POLLNVAL))) return;
    }
}

ssize_t BSerialPort::Read(void* buffer, size_t count) {
    if (fFd < 0) return B_NO_INIT;
    if (buffer == nullptr && count > 0) return B_BAD_VALUE;
    if (!gInterrupted.load() && gInterruptions.load() != fInterruptionsSeen) DropStaleTraffic();
    // The reply to what was written cannot come before it has gone out.
    const status_t flushed = FlushGathered();
    if (flushed < 0) return flushed;
    if (count == 0) return 0;
    count = std::min<size_t>(count, SSIZE_MAX);

    const bigtime_t limit = fBlocking ? fTimeout : 0;
    const bigtime_t deadline = (limit < 0 || limit >= kForever) ? -1 : Now() + limit;
    while (true) {
        const ssize_t got = read(fFd, buffer, count);
        if (got > 0) return got;
        if (got < 0) {
            if (errno == EINTR) continue;
            // A pseudo-terminal whose other side closed says EIO here.
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed(errno);
        }
        const bigtime_t remaining = deadline < 0 ? -1 : std::max<bigtime_t>(0, deadline - Now());
        short revents = 0;
        const int ready = WaitFor(POLLIN, PollTimeout(remaining), &revents);
        if (ready < 0) return ready;
        if (ready == 0) return 0;
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // Hand over what is left before reporting the line gone.
            const ssize_t last = read(fFd, buffer, count);
            if (last > 0) return last;
            // A terminal hung up when its device went away: the read says 0, or EIO.
            if ((revents & POLLHUP) || (last < 0 && GoneErrno(errno))) NoteGone();
            return B_IO_ERROR;
        }
    }
}

ssize_t BSerialPort::Write(const void* buffer, size_t count) {
    if (fFd < 0) return B_NO_INIT;
    if (gInterrupted.load()) {
        fGathered.clear();
        return B_INTERRUPTED;
    }
    if (gInterruptions.load() != fInterruptionsSeen) DropStaleTraffic();
    if (count == 0) return 0;
    if (buffer == nullptr || count > static_cast<size_t>(SSIZE_MAX)) return B_BAD_VALUE;
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    if (fGathered.size() + count > kGatherLimit) {
        const status_t status = FlushGathered();
        if (status < 0) return status;
    }
    if (count >= kGatherLimit) {
        const status_t status = WriteAll(bytes, count);
        return status < 0 ? status : static_cast<ssize_t>(count);
    }
    try {
        fGathered.insert(fGathered.end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return static_cast<ssize_t>(count);
}

status_t BSerialPort::Drain() {
    if (fFd < 0) return B_NO_INIT;
    const status_t status = FlushGathered();
    if (status < 0) return status;
    return WaitSent();
}

status_t BSerialPort::SetDataRate(data_rate rate) {
    if (rate == B_0_BPS || FindRate(rate) == nullptr) return B_BAD_VALUE;
    if (fFd < 0) {
        fRate = rate;
        return B_OK;
    }
    // Bytes written before the change go out at the old rate. A drain that fails (line
    // stuck or gone) does not keep the new rate from being set.
    Drain();
    const data_rate previous = fRate;
    fRate = rate;
    const status_t status = ApplySettings();
    if (status < 0) fRate = previous;
    return status;
}

void BSerialPort::SetFlowControl(uint32 flags) {
    fFlowControl = flags & (B_SOFTWARE_CONTROL | B_HARDWARE_CONTROL);
    if (fFd >= 0) ApplySettings();
}

status_t BSerialPort::SetBlocking(bool blocking) {
    fBlocking = blocking;
    return B_OK;
}

status_t BSerialPort::SetTimeout(bigtime_t microseconds) {
    fTimeout = microseconds < 0 ? -1 : microseconds;
    return B_OK;
}

status_t BSerialPort::Failed(int error) {
    if (GoneErrno(error)) NoteGone();
    return status_from_errno(error);
}

void BSerialPort::NoteGone() {
    if (fDevicePath.empty()) return;
    std::lock_guard<std::mutex> guard(gGoneLock);
    gGone.insert(fDevicePath);
}

bool BSerialPort::WentAway(const char* path) {
    if (path == nullptr) return false;
    std::lock_guard<std::mutex> guard(gGoneLock);
    return gGone.count(path) > 0;
}

void BSerialPort::InterruptAll() {
    const int savedErrno = errno;
    gInterrupted.store(true);
    gInterruptions.fetch_add(1);
    const uint64_t one = 1;
    if (gInterruptFd >= 0 && write(gInterruptFd, &one, sizeof one) < 0) {
        // The counter is full: the waits are woken already.
    }
    errno = savedErrno;
}

void BSerialPort::ClearInterrupt() {
    // The flag first: an interruption that comes between the two stays in force.
    gInterrupted.store(false);
    ResetInterruptFd();
}

bool BSerialPort::Interrupted() {
    return gInterrupted.load();
}

int BSerialPort::InterruptDescriptor() {
    return gInterruptFd;
}

int32 BSerialPort::CountDevices() {
    fListing = ListDevices();
    fListed = true;
    return static_cast<int32>(fListing.size());
}

status_t BSerialPort::GetDeviceName(int32 index, char* name, size_t size) {
    if (!fListed) CountDevices();
    if (name == nullptr || index < 0 || static_cast<size_t>(index) >= fListing.size())
        return B_BAD_VALUE;
    const std::string& device = fListing[static_cast<size_t>(index)].name;
    if (device.size() + 1 > size) return B_NAME_TOO_LONG;
    memcpy(name, device.c_str(), device.size() + 1);
    return B_OK;
}

std::string BSerialPort::DevicePathFor(const char* portName) {
    if (portName == nullptr || portName[0] == '\0') return std::string();
    if (portName[0] == '/') return portName;
    for (const DeviceInfo& device : ListDevices())
        if (device.name == portName) return device.path;
    return std::string();
}

std::vector<BSerialPort::DeviceInfo> BSerialPort::ListDevices() {
    if (const char* list = getenv("ZORV_SERIAL_PORTS")) return serial_listing::FromList(list);
    return serial_listing::Scan("/sys/class/tty", "/dev");
}
