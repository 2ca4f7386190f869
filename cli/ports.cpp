// zorv ports: the serial ports of this machine.
#include "commands.h"
#include "device/BSerialPort.h"

namespace zorv::cli {

int runPorts(Console& console) {
    std::vector<BSerialPort::DeviceInfo> ports = BSerialPort::ListDevices();
    if (ports.empty()) {
        console.message(
            "No serial ports were found on this machine; to name some, set ZORV_SERIAL_PORTS "
            "to their device paths, separated by colons (for example "
            "ZORV_SERIAL_PORTS=/dev/ttyUSB0).");
        return kExitOk;
    }
    for (const BSerialPort::DeviceInfo& port : ports) {
        std::string line = port.name + "\t" + port.path;
        if (!port.description.empty()) line += "\t" + printable(port.description);
        console.result(line);
    }
    return kExitOk;
}

}  // namespace zorv::cli
