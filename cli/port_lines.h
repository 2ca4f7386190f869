// What zorv ports shows of one port: a line of tab-separated columns, or a JSON object.
#pragma once

#include "json_lines.h"
#include "importer/session/serial_ports.h"

namespace zorv::cli {

// name, path, description, the details (USB vendor:product, serial, driver, latency timer),
// the /dev/serial/by-id path; empty columns at the end left out.
std::string portLine(const importer::SerialPort& port);
// The same fields, each only when known.
Json portObject(const importer::SerialPort& port);

}  // namespace zorv::cli
