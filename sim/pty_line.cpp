/*
 * Makes a pseudo-terminal and looks after its lifetime. open() creates the pair, sets it raw and
 * can place a link to the host's end; hangUp() closes both descriptors, and release(), which the
 * destructor also runs, then removes the link. A descriptor of -1 means closed, so both can be
 * called again. When open() fails, what it had opened stays until release(); it closes no earlier
 * pair, so it needs a fresh or released object.
 */
#include "sim/pty_line.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace zorv::sim {
namespace {

// speed_t codes need not equal the rate they stand for, so they are looked up; B0 and unlisted
// speeds give 0.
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

}  // namespace

PtyLine::~PtyLine() {
    release();
}

bool PtyLine::open(const std::string& linkPath, std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    auto sysFail = [&fail](const std::string& what) {
        return fail(what + ": " + std::strerror(errno) + ".");
    };
    fMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fMaster < 0) return sysFail("Cannot open a pseudo-terminal");
    char name[128];
    if (grantpt(fMaster) != 0 || unlockpt(fMaster) != 0 ||
        ptsname_r(fMaster, name, sizeof name) != 0) {
        return sysFail("Cannot set up the pseudo-terminal");
    }
    fSlavePath = name;
    // Raw from the start, so nothing the host sends is translated before it opens its side.
    termios t;
    if (tcgetattr(fMaster, &t) != 0) return sysFail("Cannot read the line settings");
    cfmakeraw(&t);
    // CREAD turns the receiver on, and CLOCAL makes the line ignore modem control signals.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(fMaster, TCSANOW, &t) != 0) return sysFail("Cannot set the line raw");
    fKeepSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fKeepSlave < 0) return sysFail(std::string("Cannot open ") + name);
    const int flags = fcntl(fMaster, F_GETFL);
    if (flags < 0 || fcntl(fMaster, F_SETFL, flags | O_NONBLOCK) != 0) {
        return sysFail("Cannot make the line non-blocking");
    }
    if (linkPath.empty()) return true;
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone is still found and replaced.
    if (lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            return fail(linkPath + " exists and is no symbolic link; left as it is.");
        }
        if (unlink(linkPath.c_str()) != 0) return sysFail("Cannot replace the link " + linkPath);
    }
    if (symlink(name, linkPath.c_str()) != 0) return sysFail("Cannot make the link " + linkPath);
    // Set only once the link exists, so release() does not remove a name that open() did not make.
    fLinkMade = linkPath;
    return true;
}

void PtyLine::hangUp() {
    for (int* fd : {&fMaster, &fKeepSlave}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void PtyLine::release() {
    hangUp();
    if (fLinkMade.empty()) return;
    // Only our own link: someone may have put another one there meanwhile.
    char target[256];
    // readlink adds no terminator, so the returned length bounds the string.
    const ssize_t n = readlink(fLinkMade.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == fSlavePath) {
        unlink(fLinkMade.c_str());
    }
    fLinkMade.clear();
}

uint32_t PtyLine::hostBps() const {
    // On Linux the master reports the slave's settings: the speed the host chose.
    termios t;
    if (fMaster < 0 || tcgetattr(fMaster, &t) != 0) return 0;
    return bpsOf(cfgetospeed(&t));
}

}  // namespace zorv::sim
