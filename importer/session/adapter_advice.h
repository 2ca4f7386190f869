// What a USB serial adapter's latency timer costs the transfer, and how to lower it. The
// adapter holds a reply's last bytes until its timer runs out, once for every exchange, so a
// long timer costs a fixed share of each block's line time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorv::importer {

// The share of the line rate (0..1) a download loses to a latency timer of `latencyMs` at
// `bps`, as the bench measures it (docs/PERFORMANCE.md).
double latencyCost(int latencyMs, uint32_t bps);

// One sentence: the timer, what it costs at this speed, and how to set it to 1 ms for the
// tty `ttyName` (ttyUSB0; empty: a placeholder). nullopt when there is no timer (negative) or
// it is 1 ms or less already.
std::optional<std::string> latencyAdvice(int latencyMs, uint32_t bps,
                                         const std::string& ttyName = "");

// The latency timer of the USB serial adapter that `port` (a listed name or a device path)
// opens, read now; -1 when it has none (a pseudo-terminal, an on-board UART).
int latencyTimerOfPort(const std::string& port);

// What zorv says of the port of a session: "The adapter's latency timer is N ms." and the
// advice when it is above 1 ms; nullopt for a port without a timer.
std::optional<std::string> adapterNote(const std::string& port, uint32_t bps);

// `description` with ", latency timer N ms" after it (alone when empty); unchanged when
// there is no timer.
std::string withLatencyTimer(const std::string& description, int latencyMs);

}  // namespace zorv::importer
