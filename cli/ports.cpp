// zorv ports: the serial ports of this machine.
#include "commands.h"
#include "device/BSerialPort.h"
#include "device/SerialPortListing.h"
#include "json_lines.h"

namespace zorv::cli {

namespace {

Json portObject(const BSerialPort::DeviceInfo& port) {
    Json object;
    setText(object, "name", port.name);
    setText(object, "path", port.path);
    const std::pair<const char*, const std::string*> texts[] = {
        {"description", &port.description}, {"driver", &port.driver},
        {"vendor_id", &port.vendorId},      {"vendor", &port.vendorName},
        {"product_id", &port.productId},    {"product", &port.productName},
        {"serial", &port.serialNumber},     {"by_id", &port.byIdPath}};
    for (const auto& [field, text] : texts)
        if (!text->empty()) setText(object, field, *text);
    if (port.latencyTimerMs >= 0) object["latency_timer_ms"] = port.latencyTimerMs;
    return object;
}

}  // namespace

int runPorts(Console& console, const GlobalOptions& options) {
    std::vector<BSerialPort::DeviceInfo> ports = BSerialPort::ListDevices();
    if (ports.empty()) {
        console.message(
            "No serial ports were found on this machine; to name some, set ZORV_SERIAL_PORTS "
            "to their device paths, separated by colons (for example "
            "ZORV_SERIAL_PORTS=/dev/ttyUSB0).");
        return kExitOk;
    }
    for (const BSerialPort::DeviceInfo& port : ports) {
        if (options.json) {
            printJson(console, portObject(port));
            continue;
        }
        // The name, the path and the description first, as before; then what udev tells.
        std::string line = port.name + "\t" + port.path + "\t" + printable(port.description);
        // The description holds the adapter's maker and product already.
        line += "\t" + printable(serial_listing::Details(port));
        if (!port.byIdPath.empty()) line += "\t" + printable(port.byIdPath);
        while (!line.empty() && line.back() == '\t') line.pop_back();
        console.result(line);
    }
    return kExitOk;
}

}  // namespace zorv::cli
