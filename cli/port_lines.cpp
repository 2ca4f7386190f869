#include "port_lines.h"

namespace zorv::cli {

std::string portLine(const importer::SerialPort& port) {
    // The name, the path and the description first, as before; then what udev tells. The
    // description holds the adapter's maker and product already.
    std::string line = port.name + "\t" + port.path + "\t" + printable(port.description) + "\t" +
                       printable(importer::portDetails(port)) + "\t" + printable(port.byIdPath);
    while (!line.empty() && line.back() == '\t') line.pop_back();
    return line;
}

Json portObject(const importer::SerialPort& port) {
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

}  // namespace zorv::cli
