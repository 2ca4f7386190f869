/*
 * Turns the device records of BSerialPort into plain SerialPort records and searches those ports
 * for the reader. The search takes the ports one at a time in listing order: it claims a port,
 * probes it at the known speeds, gives the claim back and then reports the outcome through
 * FindEvents. Settings are touched only after the whole walk, so a stop or a search without an
 * answer saves nothing.
 */
#include "importer/session/serial_ports.h"

#include <cstring>
#include <memory>

#include "device/BSerialPort.h"
#include "device/SerialPortListing.h"
#include "importer/session/port_claim.h"
#include "importer/session/probe.h"
#include "importer/session/settings.h"
#include "importer/session/speed_note.h"
#include "importer/session/stop.h"

namespace zorv::importer {

namespace {

SerialPort fromDevice(const BSerialPort::DeviceInfo& device) {
    SerialPort port;
    port.name = device.name;
    port.path = device.path;
    port.description = device.description;
    port.driver = device.driver;
    port.vendorId = device.vendorId;
    port.vendorName = device.vendorName;
    port.productId = device.productId;
    port.productName = device.productName;
    port.serialNumber = device.serialNumber;
    port.byIdPath = device.byIdPath;
    port.latencyTimerMs = device.latencyTimerMs;
    return port;
}

// The ending depends on where the reader was found. With a start speed of 9600, an answer at 9600
// ends the sentence there; an answer at 115200 adds that the reader is back at 9600 or, when the
// reset did not succeed, that it stayed.
std::string answeredSentence(const SerialPort& port, const ProbeResult& result, uint32_t start) {
    std::string line =
        "The reader answered on " + port.label() + " at " + std::to_string(result.bps) + " bps";
    if (result.bps == start) return line + ".";
    if (result.reset)
        return line + ": it was left there by an earlier session and is back at " +
               std::to_string(start) + " bps now.";
    return line + ", where an earlier session left it; it did not go back to " +
           std::to_string(start) + " bps.";
}

// The name saved for a found port: the listing's when the path does not fit the settings file.
std::string saveFoundPort(const SerialPort& port) {
    // Loaded first so that the saved speed is written back unchanged; a file that cannot be read
    // throws here, before anything is written.
    PortSettings settings = loadSavedSettings();
    settings.port = portNameProblem(port.path) ? port.name : port.path;
    saveSettings(settings);
    return settings.port;
}

}  // namespace

std::string portDetails(const SerialPort& port) {
    // The formatter sees only the fields copied here, so a further fact in its text needs its
    // field copied too.
    BSerialPort::DeviceInfo device;
    device.driver = port.driver;
    device.vendorId = port.vendorId;
    device.productId = port.productId;
    device.serialNumber = port.serialNumber;
    device.latencyTimerMs = port.latencyTimerMs;
    return serial_listing::Details(device);
}

std::vector<SerialPort> listSerialPorts() {
    std::vector<SerialPort> ports;
    for (const BSerialPort::DeviceInfo& device : BSerialPort::ListDevices())
        ports.push_back(fromDevice(device));
    return ports;
}

std::string devicePathFor(const std::string& portName) {
    return BSerialPort::DevicePathFor(portName.c_str());
}

std::string describePort(const std::string& port) {
    // A path is returned as it is; "serial1" becomes "serial1 (/dev/ttyUSB0)" when listed and
    // stays "serial1" when not.
    if (port.empty() || port[0] == '/') return port.empty() ? "(no port)" : port;
    std::string path = devicePathFor(port);
    return path.empty() ? port : port + " (" + path + ")";
}

FoundReader findReader(FindEvents& events, const FindOptions& options) {
    const std::vector<SerialPort> ports = listSerialPorts();
    if (ports.empty())
        throw failure(
            "No serial ports were found on this machine, so there is nowhere to look for the "
            "reader (ZORV_SERIAL_PORTS names ports by their device paths).");
    const uint32_t start = allSpeeds().front();
    std::optional<SerialPort> found;
    StopScope stopScope;
    for (const SerialPort& port : ports) {
        // Declared outside the try block so that the claim is still held during the probe.
        std::unique_ptr<PortClaim> claim;
        try {
            claim = std::make_unique<PortClaim>(
                port.path, [&](const std::string& sentence) { events.notice(sentence); });
        } catch (const CommandError& taken) {
            events.portSkipped(port, std::string(taken.what()) + " Skipped " + port.name + ".");
            continue;
        }
        events.looking(port);
        const ProbeResult result = probeReader(port.path, allSpeeds());
        // Released before the result is looked at, so no branch below leaves the port claimed.
        claim.reset();
        events.lookedAt(port);
        using Kind = ProbeResult::Kind;
        // A stop ends the search even when an earlier port has answered; that port is not saved.
        if (result.kind == Kind::Stopped)
            throw StopRequested("Stopped while looking for the reader.");
        if (result.kind == Kind::Busy) {
            events.portSkipped(
                port, inUseSentence(port.path, result.holder) + " Skipped " + port.name + ".");
            continue;
        }
        // The status is a negated errno: -13 reads "Permission denied" on Linux.
        if (result.kind == Kind::CannotOpen) {
            events.portSkipped(port, "Cannot open " + port.label() + " (" +
                                         std::strerror(-result.status) + "); skipped.");
            continue;
        }
        if (result.kind != Kind::Answered) continue;
        // The port's note, if any, is answered now.
        forgetSpeed(port.path);
        events.readerAnswered(port, result.bps, answeredSentence(port, result, start));
        // The walk goes on after the first answer, so later readers are reported too, but the
        // first one is kept.
        if (!found) found = port;
    }
    if (!found)
        throw failure("No reader answered on " +
                      (ports.size() == 1
                           ? ports[0].label()
                           : "any of the " + std::to_string(ports.size()) + " serial ports") +
                      " at any speed; check that it is switched on and connected.");
    FoundReader reader{*found, std::nullopt};
    if (options.save) reader.saved = saveFoundPort(*found);
    return reader;
}

}  // namespace zorv::importer
