/*
 * Keeps a note per device of the speed its reader was left at, as a decimal number in a small file
 * in the user's state folder. Reading, writing and removing a note all get its name from
 * speedNotePath, so they agree on the file whichever name the port is given by. Without a state
 * folder that name is empty: nothing is read or removed, and writing reports false.
 */
#include "importer/session/speed_note.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "device/BSerialPort.h"
#include "durable/folders.h"
#include "durable/new_file.h"
#include "importer/session/settings.h"
#include "settings/rates.h"

namespace zorv::importer {

namespace {

// The device behind a port name or path, links resolved, so every name of it finds the note.
std::string deviceOf(const std::string& port) {
    std::string path = BSerialPort::DevicePathFor(port.c_str());
    if (path.empty()) path = port;
    char resolved[PATH_MAX];
    // When this fails, as for a node that is gone, the path is kept unresolved.
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
    return path;
}

// A file name that stands for exactly one path: everything but letters, digits, '.', '-' and
// '_' as %XX.
std::string escaped(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // "/dev/ttyUSB0" becomes "%2Fdev%2FttyUSB0". '%' is escaped as well, so two paths cannot give
    // the same name. The unsigned type keeps c >> 4 within the 16 digits for bytes above 0x7F.
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

}  // namespace

std::string stateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/zorv";
    std::string home = homeDirectory();
    if (home.empty()) return std::string();
    return home + (home.back() == '/' ? "" : "/") + ".local/state/zorv";
}

std::string speedNotePath(const std::string& port) {
    const std::string folder = stateDirectory();
    if (folder.empty()) return std::string();
    return folder + "/speed-" + escaped(deviceOf(port));
}

std::optional<uint32_t> notedSpeed(const std::string& port) {
    const std::string path = speedNotePath(port);
    if (path.empty()) return std::nullopt;
    // A link at the note's name is refused, and a FIFO there cannot hold the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    // At most 15 bytes are read, so the last zero always ends the string for strtoul.
    char text[16] = {};
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return std::nullopt;
    const uint32_t bps = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    // A number outside the rate table counts as no note.
    if (settings::RateForBps(bps) == nullptr) return std::nullopt;
    return bps;
}

bool noteSpeed(const std::string& port, uint32_t bps) {
    const std::string path = speedNotePath(port);
    if (path.empty() || durable::makeFolders(stateDirectory(), 0700) != 0) return false;
    // A crash leaves the old note or the whole new one.
    return durable::writeFile(path, std::to_string(bps) + "\n", 0600, durable::Existing::Replace) ==
           0;
}

void forgetSpeed(const std::string& port) {
    const std::string path = speedNotePath(port);
    if (!path.empty()) unlink(path.c_str());
}

}  // namespace zorv::importer
