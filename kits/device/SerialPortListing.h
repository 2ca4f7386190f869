// How BSerialPort finds the machine's serial ports. Kept apart from the port so that the scan
// can be run over a made-up sysfs tree.
#pragma once

#include <string>
#include <vector>

#include "device/BSerialPort.h"

namespace serial_listing {

// The devices named by a ZORV_SERIAL_PORTS value: colon-separated absolute paths, in their
// order, named serial1, serial2, ...; empty and relative entries and repeats are skipped.
std::vector<BSerialPort::DeviceInfo> FromList(const char* list);

// The serial ports found under `sysClassTty` (normally /sys/class/tty) whose device nodes are
// in `devDir` (normally /dev): USB and ACM adapters, on-board UARTs that really exist, and
// the other usual serial drivers, sorted by kind and then by number, named serial1, ...
std::vector<BSerialPort::DeviceInfo> Scan(const std::string& sysClassTty,
                                          const std::string& devDir);

// What `zorv ports` shows beside a device path: the USB adapter's maker and product, the
// UART type or the driver's name; "pseudo-terminal" for a pty; empty when nothing is known.
std::string Describe(const std::string& devicePath, const std::string& sysClassTty);

}  // namespace serial_listing
