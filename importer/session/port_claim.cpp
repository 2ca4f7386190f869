#include "importer/session/port_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "device/BSerialPort.h"
#include "importer/errors.h"
#include "importer/session/lock_file.h"
#include "importer/session/probe.h"

namespace zorv::importer {

namespace {

// A node that goes within this long of appearing went "right after" it: a program that takes
// a new USB adapter for another device does so within a few seconds of its plugging in.
constexpr long kJustAppearedSeconds = 10;

const char* const kTakers[] = {"ModemManager", "brltty", "gpsd"};
// What a login prompt on a serial port runs as.
const char* const kGetties[] = {"agetty", "getty", "mgetty", "mingetty"};

template <size_t N>
bool oneOf(const std::string& command, const char* const (&names)[N]) {
    return std::find(std::begin(names), std::end(names), command) != std::end(names);
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string commandOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    return command;
}

// ttyS0 for /dev/ttyS0.
std::string nodeName(const std::string& device) {
    const size_t slash = device.find_last_of('/');
    return slash == std::string::npos ? device : device.substr(slash + 1);
}

// Whether the device (a link resolved) is a USB serial adapter's node.
bool usbAdapterNode(const std::string& device) {
    const std::string name = lockFileName(device).substr(5);  // "LCK.." off: the node's name
    return name.compare(0, 6, "ttyUSB") == 0 || name.compare(0, 6, "ttyACM") == 0;
}

// Whether the device is a terminal: the holders of anything else (/dev/null) are no concern.
bool terminal(const std::string& device) {
    const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;  // a terminal another program has for itself alone
    const bool isTerminal = isatty(fd) == 1;
    close(fd);
    return isTerminal;
}

const char* const kBrlttyOff =
    "sudo systemctl mask brltty-udev.service keeps it off (or its udev rule: sudo ln -s "
    "/dev/null /etc/udev/rules.d/85-brltty.rules), then plug the adapter in again";

// Another program has the port, or its lock file says so, or one stands in the way.
[[noreturn]] void refuse(const std::string& port, const LockFinding& lock) {
    std::string device = BSerialPort::DevicePathFor(port.c_str());
    if (device.empty()) device = port;
    switch (lock.kind) {
        case LockFinding::Kind::Live: {
            BSerialPort::Holder holder;
            holder.pid = lock.pid;
            holder.command = commandOf(lock.pid);
            throw failure(inUseSentence(port, holder));
        }
        case LockFinding::Kind::Unreadable:
            throw failure("The port " + device + " is locked by another program: its lock file " +
                          printable(lock.path) + " cannot be read as one (" + lock.why +
                          "); remove it if no program uses the port.");
        default:
            throw failure("The port " + device + " has a stale lock file, " + printable(lock.path) +
                          " (its program, pid " + std::to_string(lock.pid) +
                          ", is gone), which zorv may not remove (" + lock.why +
                          "); remove it (sudo rm " + printable(lock.path) + ").");
    }
}

}  // namespace

PortClaim::PortClaim(const std::string& port,
                     const std::function<void(const std::string&)>& notice) {
    fDevice = BSerialPort::DevicePathFor(port.c_str());
    if (fDevice.empty()) return;  // the opening tells what is wrong with the name
    struct stat node;
    fWasThere = stat(fDevice.c_str(), &node) == 0;
    if (fWasThere) fAppeared = node.st_ctime;
    fUsbAdapter = usbAdapterNode(fDevice);

    // Only a terminal is a port: every program holds /dev/null, and nobody locks a plain file.
    const bool isPort = fWasThere && S_ISCHR(node.st_mode) && terminal(fDevice);
    const std::vector<std::string> folders = lockFolders();
    const pid_t self = getpid(), parent = getppid();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const LockFinding lock = checkLockFiles(folders, fDevice, notice);
        if (lock.kind != LockFinding::Kind::None) refuse(port, lock);
        if (attempt == 0 && isPort)
            for (const BSerialPort::Holder& holder :
                 BSerialPort::FindOpenHolders(fDevice.c_str())) {
                // Our own family (a window's helper, a test that runs us) and the line's far
                // end (a virtual reader's pseudo-terminal) are no other program on the port.
                if (holder.pid == parent || holder.parent == self || holder.farEnd) continue;
                throw failure(inUseSentence(port, holder));
            }
        if (!isPort) return;
        bool taken = false;
        fLock = std::make_unique<OwnLockFile>(folders, fDevice, &taken);
        if (!taken) return;
        fLock.reset();  // another program made its lock file meanwhile: look again
    }
    throw failure(inUseSentence(port, BSerialPort::Holder{}));
}

PortClaim::~PortClaim() = default;

std::string PortClaim::lockFile() const {
    return fLock ? fLock->path() : std::string();
}

std::optional<std::string> PortClaim::goneCause() const {
    struct stat node;
    if (fDevice.empty()) return std::nullopt;
    // A line that failed as a device gone away fails was gone, even when its node is back by
    // now (an adapter plugged straight back in).
    if (stat(fDevice.c_str(), &node) == 0 && !BSerialPort::WentAway(fDevice.c_str()))
        return std::nullopt;
    const std::vector<std::string> takers = runningPortTakers();
    if (!fWasThere) {
        if (!has(takers, "brltty")) return std::nullopt;  // the opening's error says enough
        return "its device " + fDevice +
               " is not there, and brltty, which takes some USB serial adapters for braille "
               "displays, is running: " +
               kBrlttyOff + ".";
    }
    return importer::goneCause(fDevice, static_cast<long>(std::time(nullptr) - fAppeared),
                               fUsbAdapter, takers);
}

std::vector<std::string> runningPortTakers(const std::string& procRoot) {
    std::vector<std::string> found;
    DIR* dir = opendir(procRoot.c_str());
    if (dir == nullptr) return found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(procRoot + "/" + name + "/comm");
        std::string command;
        if (std::getline(comm, command) && oneOf(command, kTakers) && !has(found, command))
            found.push_back(command);
    }
    closedir(dir);
    // In the order of kTakers, however /proc lists them.
    std::vector<std::string> ordered;
    for (const char* taker : kTakers)
        if (has(found, taker)) ordered.push_back(taker);
    return ordered;
}

std::string portTakerAdvice(const std::string& command, const std::string& device) {
    if (command == "ModemManager")
        return " ModemManager greets serial ports with modem commands and holds them meanwhile: "
               "zorv's udev rules (60-zorv-serial-adapters.rules) keep it off the common USB "
               "adapters, or stop it while you import (sudo systemctl stop ModemManager).";
    if (command == "brltty")
        return std::string(" brltty takes the port for a braille display: ") + kBrlttyOff + ".";
    if (command == "gpsd")
        return " gpsd takes the port for a GPS receiver: sudo systemctl stop gpsd.socket gpsd "
               "ends it, and USBAUTO=\"false\" in /etc/default/gpsd keeps it off USB adapters.";
    if (oneOf(command, kGetties)) {
        const std::string unit = "serial-getty@" + nodeName(device);
        return " It is a login prompt on the port: sudo systemctl stop " + unit +
               " ends it (sudo systemctl mask " + unit + " keeps it off after a restart).";
    }
    return {};
}

std::string portTakerNote(const std::string& command) {
    if (command == "ModemManager")
        return "Note: ModemManager is running; it greets new USB serial ports with AT commands "
               "and holds them meanwhile, which can keep the reader from answering (the README "
               "says how to keep it off the port).";
    if (command == "brltty")
        return "Note: brltty is running; it takes some USB serial adapters (CH340, CP210x) for "
               "braille displays, and their port then goes away seconds after it appears (" +
               std::string(kBrlttyOff) + ").";
    if (command == "gpsd")
        return "Note: gpsd is running; it may take a USB serial adapter for a GPS receiver and "
               "hold its port (USBAUTO=\"false\" in /etc/default/gpsd keeps it off).";
    return {};
}

std::string goneCause(const std::string& device, long secondsAfterAppearing, bool usbAdapter,
                      const std::vector<std::string>& takers) {
    const bool justAppeared =
        usbAdapter && secondsAfterAppearing >= 0 && secondsAfterAppearing <= kJustAppearedSeconds;
    std::string cause = "its device " + device + " went away";
    if (justAppeared) cause += " " + std::to_string(secondsAfterAppearing) + " s after it appeared";
    if (has(takers, "brltty"))
        return cause +
               "; brltty, which takes some USB serial adapters for braille displays, is "
               "running: " +
               kBrlttyOff + ".";
    if (justAppeared)
        return cause +
               ", as a USB serial adapter's does when a program takes the adapter for another "
               "device (brltty for a braille display); check the cable, then plug the adapter in "
               "again.";
    return cause + "; check the cable, then plug " + (usbAdapter ? "the adapter" : "it") +
           " in again.";
}

}  // namespace zorv::importer
