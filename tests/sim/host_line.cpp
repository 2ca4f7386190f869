#include "sim/host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zorv::test {

const uint8_t kCodes[16] = {0x0E, 0x00, 0x20, 0x22, 0x42, 0x44, 0x64, 0x66,
                            0x86, 0x88, 0xA8, 0xAA, 0xCA, 0xCC, 0xEC, 0xEE};

uint8_t sumCheck(const Bytes& data) {
    uint8_t sum = 0;
    for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
    return static_cast<uint8_t>(-sum);
}

Bytes frame(const Bytes& data, std::optional<uint8_t> check) {
    Bytes body = data;
    body.push_back(check.value_or(sumCheck(data)));
    Bytes out{0xC0};
    for (uint8_t b : body) {
        if (b == 0x7D || b == 0xC0 || b == 0xC1) {
            out.push_back(0x7D);
            out.push_back(static_cast<uint8_t>(b ^ 0x20));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC1);
    return out;
}

HostLine::HostLine(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd_, TCSANOW, &t);
}

HostLine::~HostLine() {
    if (fd_ >= 0) ::close(fd_);
}

bool HostLine::setSpeed(speed_t speed) {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool HostLine::send(const Bytes& raw) {
    size_t done = 0;
    while (done < raw.size()) {
        const ssize_t n = ::write(fd_, raw.data() + done, raw.size() - done);
        if (n < 0) {
            if (errno != EAGAIN) return false;
            pollfd p{fd_, POLLOUT, 0};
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
        // A frame from C0 to C1 in what has come so far?
        auto start = pending_.begin();
        while (start != pending_.end() && *start != 0xC0) ++start;
        auto end = start;
        while (end != pending_.end() && *end != 0xC1) ++end;
        if (start != pending_.end() && end != pending_.end()) {
            Bytes body;
            for (auto it = start + 1; it != end; ++it) {
                if (*it == 0x7D && it + 1 != end) {
                    ++it;
                    body.push_back(static_cast<uint8_t>(*it ^ 0x20));
                } else {
                    body.push_back(*it);
                }
            }
            pending_.erase(pending_.begin(), end + 1);
            Frame f;
            f.intact = body.size() >= 2 && sumCheck(body) == 0;
            if (!body.empty()) body.pop_back();
            f.data = std::move(body);
            return f;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;  // hung up or failed
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

Bytes contact() {
    return {0x01, 0x01, 'S', 'O', 'N', 'Y', ' ', ' ', ' ', ' ', ' '};
}
Bytes setRate(uint8_t id) {
    return {0x01, 0x03, id};
}
Bytes initStore() {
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
