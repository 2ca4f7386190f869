// zorv find: which port the reader is on, and at what speed it was left.
#include <cstring>

#include "commands.h"
#include "device/BSerialPort.h"
#include "importer/session/probe.h"
#include "importer/session/settings.h"
#include "importer/session/speed_note.h"

namespace zorv::cli {

namespace {

std::string portLabel(const BSerialPort::DeviceInfo& port) {
    return port.name + " (" + port.path + ")";
}

}  // namespace

int runFind(Console& console, bool save) {
    std::vector<BSerialPort::DeviceInfo> ports = BSerialPort::ListDevices();
    if (ports.empty())
        throw Failure(
            "No serial ports were found on this machine, so there is nowhere to look for the "
            "reader (ZORV_SERIAL_PORTS names ports by their device paths).");
    const uint32_t start = importer::allSpeeds().front();
    std::optional<BSerialPort::DeviceInfo> found;
    importer::StopScope stopScope;
    for (const BSerialPort::DeviceInfo& port : ports) {
        console.status("Looking for the reader on " + portLabel(port) + " ...");
        importer::ProbeResult result = importer::probeReader(port.path, importer::allSpeeds());
        console.clearStatus();
        using Kind = importer::ProbeResult::Kind;
        if (result.kind == Kind::Stopped)
            throw importer::StopRequested("Stopped while looking for the reader.");
        if (result.kind == Kind::Busy) {
            console.message(importer::inUseSentence(port.path, result.holder) + " Skipped " +
                            port.name + ".");
            continue;
        }
        if (result.kind == Kind::CannotOpen) {
            console.message("Cannot open " + portLabel(port) + " (" +
                            std::strerror(-result.status) + "); skipped.");
            continue;
        }
        if (result.kind != Kind::Answered) continue;
        // The port's note, if any, is answered now.
        importer::forgetSpeed(port.path);
        std::string line = "The reader answered on " + portLabel(port) + " at " +
                           std::to_string(result.bps) + " bps";
        if (result.bps == start)
            line += ".";
        else if (result.reset)
            line += ": it was left there by an earlier session and is back at " +
                    std::to_string(start) + " bps now.";
        else
            line += ", where an earlier session left it; it did not go back to " +
                    std::to_string(start) + " bps.";
        console.result(line);
        if (!found) found = port;
    }
    if (!found)
        throw Failure("No reader answered on " +
                      (ports.size() == 1
                           ? portLabel(ports[0])
                           : "any of the " + std::to_string(ports.size()) + " serial ports") +
                      " at any speed; check that it is switched on and connected.");
    if (save) {
        importer::PortSettings settings = importer::loadSavedSettings();
        // The name from the listing when the path does not fit the settings file.
        settings.port = importer::portNameProblem(found->path) ? found->name : found->path;
        importer::saveSettings(settings);
        console.message("Saved " + settings.port + " as the reader's port.");
    } else {
        console.message("zorv config --port " + found->path + " saves it (or zorv find --save).");
    }
    return kExitOk;
}

}  // namespace zorv::cli
