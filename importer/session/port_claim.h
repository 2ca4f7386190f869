// The reader's port is zorv's alone while it works. Before anything opens it (zorv find's
// probe, zorv check, list, thumbs, get), the claim looks at what else on this machine has it:
// a lock file by the terminal programs' convention (session/lock_file.h) and any process with
// the device open (/proc/*/fd, as fuser(1) sees it). Then, while the claim lives, zorv keeps a
// lock file of its own, so that those programs keep off in turn; the flock and TIOCEXCL that
// BSerialPort takes at each opening keep off the rest.
//
// Some programs take serial ports by themselves: ModemManager probes new ones, brltty takes
// some USB adapters for braille displays (and their node vanishes), gpsd takes them for GPS
// receivers, and a getty puts a login prompt on a port. Where one of them is in the way, the
// sentence names it and says how to keep it off the reader's port.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorv::importer {

class OwnLockFile;

class PortClaim {
public:
    // `port` as the settings name it (serial1, or a device path). Throws CommandError with the
    // in-use sentence when another program has the port ("The port /dev/ttyUSB0 is in use by
    // another program (pid 812, minicom).") or a lock file stands that cannot be read or
    // removed; `notice` hears of a stale lock file that was removed. A holder that is this
    // process, its parent or a child of it does not count, nor the far end of a
    // pseudo-terminal.
    PortClaim(const std::string& port, const std::function<void(const std::string&)>& notice);
    ~PortClaim();  // removes zorv's own lock file
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // The port's device path ("/dev/ttyUSB0").
    const std::string& device() const { return fDevice; }
    // zorv's own lock file, empty when the folder did not let it make one.
    std::string lockFile() const;
    // When the port's device node has gone since the claim (or was not there and brltty
    // runs): the clause that says so and why it may be ("its device /dev/ttyUSB0 went away;
    // check the cable, then plug the adapter in again."), nullopt otherwise.
    std::optional<std::string> goneCause() const;

private:
    std::string fDevice;
    bool fWasThere = false;
    bool fUsbAdapter = false;
    std::time_t fAppeared = 0;  // when the node was made (its status change time)
    std::unique_ptr<OwnLockFile> fLock;
};

// The programs known to take serial ports of their own accord that run here (ModemManager,
// brltty, gpsd), by their command names in `procRoot`/PID/comm.
std::vector<std::string> runningPortTakers(const std::string& procRoot = "/proc");

// For a holder of the port named `command`: what it is and how to keep it off `device`
// (" It is a login prompt on the port: sudo systemctl stop serial-getty@ttyS0 ..."), with a
// leading space; empty for a program that is not known to take ports.
std::string portTakerAdvice(const std::string& command, const std::string& device);

// The note zorv check gives for a program of runningPortTakers that may get in the way;
// empty for one that does not take USB adapters unasked.
std::string portTakerNote(const std::string& command);

// The clause for a device node that went away. `secondsAfterAppearing`: how long the node had
// been there when it went; `usbAdapter`: it is a USB serial adapter's (ttyUSB, ttyACM);
// `takers`: what runningPortTakers found.
std::string goneCause(const std::string& device, long secondsAfterAppearing, bool usbAdapter,
                      const std::vector<std::string>& takers);

}  // namespace zorv::importer
