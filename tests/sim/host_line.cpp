/*
 * Drives the host's side of the terminal: it sets the device raw, writes framed bytes in full and
 * cuts incoming bytes back into checked frames. A command builder gives the body, withCode puts
 * the sequence code in front, and the framed result goes to send; receive then returns the reply.
 * Bytes and half-built frames left over from one receive are kept for the next. A failed open does
 * not throw, so isOpen must be asked first.
 */
#include "sim/host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zorv::test {

HostLine::HostLine(const std::string& path) {
    // O_NONBLOCK is why send has to handle EAGAIN; O_NOCTTY keeps the device from becoming the
    // test's controlling terminal.
    fFd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fFd < 0) return;
    termios t{};
    tcgetattr(fFd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fFd, TCSANOW, &t);
}

HostLine::~HostLine() {
    if (fFd >= 0) ::close(fFd);
}

bool HostLine::setSpeed(speed_t speed) {
    termios t{};
    if (tcgetattr(fFd, &t) != 0) return false;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fFd, TCSANOW, &t) == 0;
}

bool HostLine::send(const Bytes& raw) {
    size_t done = 0;
    while (done < raw.size()) {
        const ssize_t n = ::write(fFd, raw.data() + done, raw.size() - done);
        if (n < 0) {
            if (errno != EAGAIN) return false;
            // The output buffer is full: wait up to 100 ms for room, then try the remaining bytes
            // again.
            pollfd p{fFd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<Frame> HostLine::receive(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A whole frame in what has come so far?
        for (size_t i = 0; i < fPending.size(); ++i) {
            if (!fSplitter.feed(fPending[i])) continue;
            // Only the bytes up to the frame's end are dropped. A second frame that came in the
            // same read stays for the next call.
            fPending.erase(fPending.begin(), fPending.begin() + static_cast<long>(i) + 1);
            Frame f;
            // The checksum byte brings the sum over the data to zero. Two bytes at least leave a
            // code once it is removed, so callers may read data[0] of an intact frame.
            f.intact =
                unframe(fSplitter.frame(), &f.data) && f.data.size() >= 2 && checksum(f.data) == 0;
            if (!f.data.empty()) f.data.pop_back();
            return f;
        }
        // The splitter has taken these bytes in already; keeping them would feed them twice.
        fPending.clear();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return std::nullopt;
        pollfd p{fFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buffer[4096];
        const ssize_t n = ::read(fFd, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;  // hung up or failed
        fPending.insert(fPending.end(), buffer, buffer + n);
    }
}

Bytes contact() {
    return {0x01, 0x01, 'S', 'O', 'N', 'Y', ' ', ' ', ' ', ' ', ' '};
}
Bytes setRate(uint8_t id) {
    return {0x01, 0x03, id};
}
Bytes initStore() {
    // 0x0E is 14, the number of characters in the path appended below.
    Bytes b{0x02, 0x02, 0x00, 0x0E};
    for (char c : std::string("/DCIM/100MSDCF")) b.push_back(static_cast<uint8_t>(c));
    return b;
}
Bytes imageCount() {
    return {0x02, 0x01};
}
Bytes selectImage(uint8_t n) {
    return {0x02, 0x30, 0x00, n, 0x00, 0x00};
}
Bytes nextThumbnail() {
    return {0x02, 0x30, 0x00};
}
Bytes selectDownload(uint8_t n) {
    return {0x02, 0x31, 0x00, n, 0x00, 0x00};
}
Bytes nextDownload() {
    return {0x02, 0x31, 0x00};
}

Bytes withCode(uint8_t code, const Bytes& command) {
    Bytes data(command.size() + 1);
    data[0] = code;
    std::copy(command.begin(), command.end(), data.begin() + 1);
    return data;
}

}  // namespace zorv::test
