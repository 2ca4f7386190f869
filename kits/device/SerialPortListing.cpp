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
#include <fstream>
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
    std::string name;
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

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return std::string();
    return resolved;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The UART type of an 8250-style port: from sysfs when it tells, else from the driver.
// PORT_UNKNOWN (0) means the port is only a placeholder with no chip behind it.
int UartType(const std::string& sysDir, const std::string& devicePath) {
    const std::string type = ReadLine(sysDir + "/type");
    if (!type.empty()) return atoi(type.c_str());
    const int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

std::vector<BSerialPort::DeviceInfo> Named(const std::vector<std::string>& paths,
                                           const std::string& sysClassTty) {
    std::vector<BSerialPort::DeviceInfo> devices;
    for (const std::string& path : paths) {
        BSerialPort::DeviceInfo info;
        info.name = "serial" + std::to_string(devices.size() + 1);
        info.path = path;
        info.description = Describe(path, sysClassTty);
        devices.push_back(std::move(info));
    }
    return devices;
}

}  // namespace

std::vector<BSerialPort::DeviceInfo> FromList(const char* list) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    const std::string text = list != nullptr ? list : "";
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/' && seen.insert(entry).second) paths.push_back(entry);
        start = end + 1;
    }
    return Named(paths, "/sys/class/tty");
}

std::vector<BSerialPort::DeviceInfo> Scan(const std::string& sysClassTty,
                                          const std::string& devDir) {
    std::vector<Candidate> found;
    DIR* dir = opendir(sysClassTty.c_str());
    if (dir != nullptr) {
        while (struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            long number = 0;
            const int kind = KindOf(name, &number);
            if (kind < 0) continue;
            const std::string sysDir = sysClassTty + "/" + name;
            const std::string devicePath = devDir + "/" + name;
            // A tty without a device behind it is a virtual one; an rfcomm link may be
            // unbound until it connects, so it is taken as it is.
            const bool isRfcomm = strcmp(kKinds[kind], "rfcomm") == 0;
            if (!isRfcomm && !Exists(sysDir + "/device")) continue;
            if (!Exists(devicePath)) continue;
            if (strcmp(kKinds[kind], "ttyS") == 0 && UartType(sysDir, devicePath) == PORT_UNKNOWN)
                continue;
            found.push_back(Candidate{kind, number, name});
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.number != b.number) return a.number < b.number;
        return a.name < b.name;
    });
    std::vector<std::string> paths;
    for (const Candidate& candidate : found) paths.push_back(devDir + "/" + candidate.name);
    return Named(paths, sysClassTty);
}

std::string Describe(const std::string& devicePath, const std::string& sysClassTty) {
    std::string resolved = RealPath(devicePath);
    if (resolved.empty()) resolved = devicePath;
    if (resolved.compare(0, 9, "/dev/pts/") == 0) return "pseudo-terminal";
    const std::string name = BaseName(resolved);
    const std::string sysDir = sysClassTty + "/" + name;
    if (name.empty() || !Exists(sysDir)) return std::string();

    const std::string device = RealPath(sysDir + "/device");
    if (device.empty()) return name.compare(0, 6, "rfcomm") == 0 ? "Bluetooth serial link" : "";

    // A USB adapter: the product strings sit on the USB device, a level or two above the
    // tty's own device (port, then interface).
    std::string dir = device;
    for (int level = 0; level < 4 && !dir.empty(); level++, dir = Parent(dir)) {
        const std::string product = ReadLine(dir + "/product");
        if (product.empty()) continue;
        const std::string maker = ReadLine(dir + "/manufacturer");
        return maker.empty() ? product : maker + " " + product;
    }

    if (name.compare(0, 4, "ttyS") == 0 && name.size() > 4 && isdigit(name[4])) {
        if (const char* uart = UartName(atoi(ReadLine(sysDir + "/type").c_str())))
            return std::string(uart) + " UART";
    }

    // The driver's name; the serial core's own port and controller layers say nothing.
    dir = device;
    for (int level = 0; level < 4 && !dir.empty(); level++, dir = Parent(dir)) {
        const std::string driver = BaseName(RealPath(dir + "/driver"));
        if (!driver.empty() && driver != "port" && driver != "ctrl") return driver;
    }
    return std::string();
}

}  // namespace serial_listing
