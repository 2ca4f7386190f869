#include "device/SerialPortListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

namespace serial_listing {
namespace {

// Kinds of serial device in the order they are listed: plug-in adapters first, since that
// is what a reader is usually attached to, then the machine's own UARTs.
const char* const kKinds[] = {
    "ttyUSB",  // USB serial converters
    "ttyACM",  // USB modems and CDC-ACM devices
    "ttyS",    // on-board 8250/16550 UARTs
    "ttyAMA",  // ARM PrimeCell UARTs
    "ttymxc",  // i.MX UARTs
    "ttySAC",  // Samsung UARTs
    "ttyO",    // OMAP UARTs
    "ttyTHS",  // Tegra high-speed UARTs
    "rfcomm",  // Bluetooth serial links
};
constexpr int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

struct Candidate {
    int kind;
    long number;
    Tty tty;
};

// The kind of a tty name that is exactly a known prefix followed by digits, or -1.
int KindOf(const std::string& name, long* number) {
    for (int kind = 0; kind < kKindCount; kind++) {
        const size_t length = strlen(kKinds[kind]);
        if (name.size() <= length || name.compare(0, length, kKinds[kind]) != 0) continue;
        const std::string digits = name.substr(length);
        if (digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        *number = strtol(digits.c_str(), nullptr, 10);
        return kind;
    }
    return -1;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return std::string();
    return resolved;
}

// The UART type of an 8250-style port: from sysfs when it tells, else from the driver.
// PORT_UNKNOWN (0) means the port is only a placeholder with no chip behind it.
int UartType(const Tty& tty) {
    if (tty.uartType >= 0) return tty.uartType;
    const int fd = open(tty.node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return PORT_UNKNOWN;
    struct serial_struct info;
    memset(&info, 0, sizeof(info));
    const int result = ioctl(fd, TIOCGSERIAL, &info);
    close(fd);
    return result == 0 ? info.type : PORT_UNKNOWN;
}

const char* UartName(int type) {
    switch (type) {
        case PORT_8250:
            return "8250";
        case PORT_16450:
            return "16450";
        case PORT_16550:
            return "16550";
        case PORT_16550A:
            return "16550A";
        case PORT_16650:
            return "16650";
        case PORT_16650V2:
            return "16650V2";
        case PORT_16750:
            return "16750";
        case PORT_16850:
            return "16850";
        case PORT_16654:
            return "16654";
        default:
            return nullptr;
    }
}

// Names the ports in their order, describes them and finds their stable links.
std::vector<BSerialPort::DeviceInfo> Named(const std::vector<Tty>& ttys,
                                           const std::string& byIdDir) {
    std::vector<BSerialPort::DeviceInfo> devices;
    for (const Tty& tty : ttys) {
        BSerialPort::DeviceInfo info = tty.info;
        info.name = "serial" + std::to_string(devices.size() + 1);
        info.path = tty.node;
        info.description = Describe(tty);
        info.byIdPath = ByIdPath(tty.node, byIdDir);
        devices.push_back(std::move(info));
    }
    return devices;
}

}  // namespace

std::vector<BSerialPort::DeviceInfo> FromList(const char* list) {
    std::vector<Tty> ttys;
    std::set<std::string> seen;
    const std::string text = list != nullptr ? list : "";
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/' && seen.insert(entry).second)
            ttys.push_back(Lookup(entry));
        start = end + 1;
    }
    return Named(ttys, kByIdDir);
}

std::vector<BSerialPort::DeviceInfo> Choose(std::vector<Tty> ttys, const std::string& byIdDir) {
    std::vector<Candidate> found;
    for (Tty& tty : ttys) {
        long number = 0;
        const int kind = KindOf(tty.name, &number);
        if (kind < 0) continue;
        // A tty without a device behind it is a virtual one; an rfcomm link may be unbound
        // until it connects, so it is taken as it is.
        const bool isRfcomm = strcmp(kKinds[kind], "rfcomm") == 0;
        if (!isRfcomm && !tty.hasDevice) continue;
        if (!Exists(tty.node)) continue;
        if (strcmp(kKinds[kind], "ttyS") == 0) {
            tty.uartType = UartType(tty);
            if (tty.uartType == PORT_UNKNOWN) continue;
        }
        found.push_back(Candidate{kind, number, std::move(tty)});
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.number != b.number) return a.number < b.number;
        return a.tty.name < b.tty.name;
    });
    std::vector<Tty> ports;
    for (Candidate& candidate : found) ports.push_back(std::move(candidate.tty));
    return Named(ports, byIdDir);
}

std::string Describe(const Tty& tty) {
    std::string resolved = RealPath(tty.node);
    if (resolved.empty()) resolved = tty.node;
    if (resolved.compare(0, 9, "/dev/pts/") == 0) return "pseudo-terminal";
    const std::string& name = tty.name;
    if (name.empty()) return std::string();
    if (!tty.hasDevice) return name.compare(0, 6, "rfcomm") == 0 ? "Bluetooth serial link" : "";

    const BSerialPort::DeviceInfo& info = tty.info;
    if (!info.productName.empty())
        return info.vendorName.empty() ? info.productName
                                       : info.vendorName + " " + info.productName;
    if (name.compare(0, 4, "ttyS") == 0 && name.size() > 4 && isdigit(name[4])) {
        if (const char* uart = UartName(tty.uartType)) return std::string(uart) + " UART";
    }
    return info.driver;
}

std::string ByIdPath(const std::string& node, const std::string& byIdDir) {
    std::string target = RealPath(node);
    if (target.empty()) return std::string();
    std::vector<std::string> links;
    DIR* dir = opendir(byIdDir.c_str());
    if (dir == nullptr) return std::string();
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = byIdDir + "/" + entry->d_name;
        if (RealPath(link) == target) links.push_back(link);
    }
    closedir(dir);
    // One link a device is usual; should there be more, always the same one.
    if (links.empty()) return std::string();
    return *std::min_element(links.begin(), links.end());
}

std::string Details(const BSerialPort::DeviceInfo& info) {
    std::vector<std::string> parts;
    if (!info.vendorId.empty() || !info.productId.empty())
        parts.push_back("USB " + (info.vendorId.empty() ? "?" : info.vendorId) + ":" +
                        (info.productId.empty() ? "?" : info.productId));
    if (!info.serialNumber.empty()) parts.push_back("serial " + info.serialNumber);
    if (!info.driver.empty()) parts.push_back("driver " + info.driver);
    if (info.latencyTimerMs >= 0)
        parts.push_back("latency " + std::to_string(info.latencyTimerMs) + " ms");
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : ", ") + part;
    return line;
}

}  // namespace serial_listing
