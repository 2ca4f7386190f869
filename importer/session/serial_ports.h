// The machine's serial ports as a face shows them, and the search for the reader on them: what
// zorv ports and zorv find show, and what the window offers as "Find the reader". The faces
// see these plain records, never the port classes of the kits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorv::importer {

struct SerialPort {
    std::string name;  // serial1, serial2, ...: what the settings file may hold
    std::string path;  // its device
    std::string description;
    // What udev tells of the device; empty, or -1, where it does not apply or is unknown.
    std::string driver;
    std::string vendorId;  // four hex digits
    std::string vendorName;
    std::string productId;
    std::string productName;
    std::string serialNumber;
    std::string byIdPath;  // the stable /dev/serial/by-id/... link
    int latencyTimerMs = -1;

    // "serial1 (/dev/ttyUSB0)"
    std::string label() const { return name + " (" + path + ")"; }
};

// The facts beyond the description: "USB 0403:6001, serial A1B2C3, driver ftdi_sio, latency
// 16 ms"; only those known, empty when none is.
std::string portDetails(const SerialPort& port);

// The serial ports of this machine in their order (ZORV_SERIAL_PORTS names them instead).
std::vector<SerialPort> listSerialPorts();
// The device a listed port name opens; empty when no port of that name is listed.
std::string devicePathFor(const std::string& portName);
// The port as the user sees it: the name and, when it maps to a device, its path.
std::string describePort(const std::string& port);

// What a search for the reader tells its face, all on the thread that searches.
class FindEvents {
public:
    virtual ~FindEvents() = default;
    // Greetings go out on `port` at each speed; lookedAt follows when it is done with it.
    virtual void looking(const SerialPort& port) {}
    virtual void lookedAt(const SerialPort& port) {}
    // The port is left out, in one sentence: another program holds it, or it cannot be opened.
    virtual void portSkipped(const SerialPort& port, const std::string& sentence) {}
    // What the user should know that is no failure ("Removed the stale lock file ...").
    virtual void notice(const std::string& sentence) {}
    // The reader answered on `port` at `bps`: "The reader answered on serial1 (/dev/ttyUSB0)
    // at 9600 bps." (with what became of a speed an earlier session left).
    virtual void readerAnswered(const SerialPort& port, uint32_t bps, const std::string& sentence) {
    }
};

struct FindOptions {
    bool save = false;  // save the first port the reader answered on as the reader's port
};

struct FoundReader {
    SerialPort port;                   // the first port the reader answered on
    std::optional<std::string> saved;  // the name saved for it, with FindOptions::save
};

// Greets on every listed port at every speed, the start speed first; a reader found at
// another speed is set back to the start speed. Honours the stop. Throws CommandError when
// there is no port or no reader answered (and nothing is saved then), when the settings
// cannot be saved, and StopRequested on a stop.
FoundReader findReader(FindEvents& events, const FindOptions& options = {});

}  // namespace zorv::importer
