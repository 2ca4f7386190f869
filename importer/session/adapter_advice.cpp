#include "importer/session/adapter_advice.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdio>

#include "device/BSerialPort.h"

namespace zorv::importer {

namespace {

// The sim's block of 4096 picture bytes: the reply frame (header, stuffing, checksum, start
// and end) and the 7-byte command that asks for it.
constexpr double kExchangeBytes = 4096 + 7 + 48 + 3 + 7;
// A USB packet towards the host carries 62 bytes of data.
constexpr double kPacketBytes = 62;

std::string percentText(double share) {
    char buffer[32];
    if (share < 0.001) return "less than 0.1 %";
    std::snprintf(buffer, sizeof buffer, share < 0.01 ? "about %.1f %%" : "about %.0f %%",
                  share * 100);
    return buffer;
}

// The kernel's name of the tty that `port` opens (ttyUSB0), links followed; empty when none.
std::string ttyNameOf(const std::string& port) {
    const std::string path = BSerialPort::DevicePathFor(port.c_str());
    char real[PATH_MAX];
    if (path.empty() || realpath(path.c_str(), real) == nullptr) return std::string();
    const std::string node = real;
    return node.substr(node.rfind('/') + 1);
}

}  // namespace

double latencyCost(int latencyMs, uint32_t bps) {
    if (latencyMs <= 0 || bps == 0) return 0;
    const double byteSeconds = 10.0 / bps;
    const double timer = latencyMs / 1000.0;
    // The timer runs all the time and a full packet starts it again. When a packet fills
    // faster than the timer runs out, a reply's part-filled last packet (31 bytes on average,
    // still arriving meanwhile) leaves a whole period after the last full one; otherwise the
    // timer ticks within every packet and the last bytes wait half a period on average. Each
    // command waits half a 1 ms USB frame on average.
    const double packet = kPacketBytes * byteSeconds;
    const double tail = packet < timer ? timer - kPacketBytes / 2 * byteSeconds : timer / 2;
    const double held = tail + 0.0005;
    const double exchange = kExchangeBytes * byteSeconds;
    return held / (exchange + held);
}

std::optional<std::string> latencyAdvice(int latencyMs, uint32_t bps, const std::string& ttyName) {
    if (latencyMs <= 1) return std::nullopt;
    const std::string tty = ttyName.empty() ? "ttyUSB0" : ttyName;
    return "The adapter's latency timer is " + std::to_string(latencyMs) + " ms; at " +
           std::to_string(bps) + " bps that costs " +
           percentText(latencyCost(latencyMs, bps) - latencyCost(1, bps)) +
           " of the line rate (more on thumbnails). To set it to 1 ms: echo 1 | sudo tee "
           "/sys/bus/usb-serial/devices/" +
           tty +
           "/latency_timer, or install 60-zorv-serial-adapters.rules into /etc/udev/rules.d "
           "(README, \"USB serial adapters\").";
}

int latencyTimerOfPort(const std::string& port) {
    const std::string tty = ttyNameOf(port);
    return tty.empty() ? -1 : BSerialPort::LatencyTimerOf("/sys/class/tty", tty.c_str());
}

std::optional<std::string> adapterNote(const std::string& port, uint32_t bps) {
    const std::string tty = ttyNameOf(port);
    const int latency =
        tty.empty() ? -1 : BSerialPort::LatencyTimerOf("/sys/class/tty", tty.c_str());
    if (latency < 0) return std::nullopt;
    if (auto advice = latencyAdvice(latency, bps, tty)) return advice;
    return "The adapter's latency timer is " + std::to_string(latency) + " ms.";
}

std::string withLatencyTimer(const std::string& description, int latencyMs) {
    if (latencyMs < 0) return description;
    const std::string timer = "latency timer " + std::to_string(latencyMs) + " ms";
    return description.empty() ? timer : description + ", " + timer;
}

}  // namespace zorv::importer
