// How BSerialPort finds the machine's serial ports. udev lists the ttys (SerialPortUdev.cpp);
// which of them are serial ports, their order, names and descriptions are decided here, over
// plain records, so that the rules can be run on made-up machines.
#pragma once

#include <string>
#include <vector>

#include "device/BSerialPort.h"

namespace serial_listing {

// Where udev keeps the stable links to serial devices.
constexpr const char* kByIdDir = "/dev/serial/by-id";

// What udev tells of one tty, before it is judged to be a serial port.
struct Tty {
    std::string name;              // the kernel's name: ttyUSB0, ttyS1, ...
    std::string node;              // its device node
    bool hasDevice = false;        // backed by a device; virtual consoles are not
    int uartType = -1;             // an 8250-style port's UART type from sysfs, -1 when not told
    BSerialPort::DeviceInfo info;  // the driver, the USB strings, the latency timer
};

// The devices named by a ZORV_SERIAL_PORTS value: colon-separated absolute paths, in their
// order, named serial1, serial2, ...; empty and relative entries and repeats are skipped.
std::vector<BSerialPort::DeviceInfo> FromList(const char* list);

// The machine's serial ports as udev lists them: see Choose.
std::vector<BSerialPort::DeviceInfo> Scan();
// BSerialPort's call, naming the machine's own /sys/class/tty and /dev, the only folders
// udev reads; any others list nothing.
std::vector<BSerialPort::DeviceInfo> Scan(const std::string& sysClassTty,
                                          const std::string& devDir);

// The ttys that are serial ports: USB and ACM adapters, on-board UARTs that really exist,
// the other usual serial drivers and Bluetooth links, each with a node that exists; sorted by
// kind and then by number, named serial1, ..., described, with their by-id links looked up
// in `byIdDir`.
std::vector<BSerialPort::DeviceInfo> Choose(std::vector<Tty> ttys,
                                            const std::string& byIdDir = kByIdDir);

// What `zorv ports` shows beside a device path: the USB adapter's maker and product, the
// UART type or the driver's name; "pseudo-terminal" for a pty; empty when nothing is known.
std::string Describe(const Tty& tty);

// The link in `byIdDir` that leads to `node` (or to where `node` leads), empty when none.
std::string ByIdPath(const std::string& node, const std::string& byIdDir = kByIdDir);

// The facts beyond the description, for a listing line: "USB 0403:6001, serial A1B2C3,
// driver ftdi_sio, latency 16 ms"; only the parts that are known, empty when none is.
std::string Details(const BSerialPort::DeviceInfo& info);

// What udev tells of the tty whose node is `path` (a symlink is followed); a record with
// only the name and node when udev does not know it (a pseudo-terminal, a missing path).
Tty Lookup(const std::string& path);

}  // namespace serial_listing
