// zorv ports: the serial ports of this machine.
#include "importer/translation.h"
#include "commands.h"
#include "port_lines.h"

namespace zorv::cli {

using importer::fill;
using importer::tr;

int runPorts(Console& console, const GlobalOptions& options) {
    const std::vector<importer::SerialPort> ports = importer::listSerialPorts();
    if (ports.empty()) {
        // Finding no port is not a failure: the hint is a message, so stdout stays empty, with
        // --json too, and the status is kExitOk.
        console.message(
            tr("No serial ports were found on this machine; to name some, set ZORV_SERIAL_PORTS "
               "to their device paths, separated by colons (for example "
               "ZORV_SERIAL_PORTS=/dev/ttyUSB0)."));
        return kExitOk;
    }
    // With --json each port is an object on its own line, not an element of one array, so the
    // output can be read line by line.
    for (const importer::SerialPort& port : ports) {
        if (options.json)
            printJson(console, portObject(port));
        else
            console.result(portLine(port));
    }
    return kExitOk;
}

}  // namespace zorv::cli
