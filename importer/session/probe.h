// The importer's own short greetings to the reader, apart from the plugin: to find a reader
// that an earlier session left at another speed and set it back to its start speed, and to
// find the port a reader is on (zorv find). The frames are made and read with the wire library
// (wire/): it shares no code with the plugin's link, and every test of the plugin against the
// virtual reader checks it against that link.
//
// A probe opens the port itself, as the plugin does (for this program alone; a port another
// program holds is left untouched), and closes it before the plugin opens it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "device/BSerialPort.h"

namespace zorv::importer {

struct ProbeResult {
    enum class Kind {
        Answered,    // the reader answered a greeting at `bps`
        Silent,      // no greeting was answered
        Busy,        // another program holds the port (`holder`)
        CannotOpen,  // `status` says why
        Stopped,     // a stop came (Stop::request)
    };
    Kind kind = Kind::Silent;
    uint32_t bps = 0;
    // Answered at another speed than the start speed, and set back to it (it answered there).
    bool reset = false;
    status_t status = B_OK;
    BSerialPort::Holder holder;
};

struct ProbeOptions {
    // How long each greeting waits for its answer.
    std::chrono::milliseconds replyWait{400};
    // Set a reader found at another speed back to the start speed.
    bool reset = true;
    // End at a stop. Off for the probe that sets the reader back while a stopped run closes.
    bool honourStop = true;
};

// Greets once at each speed of `speeds` in order, until the reader answers. However it
// answered, it is left with its sequence back at the start, so the next session's greeting is
// new to it.
ProbeResult probeReader(const std::string& port, const std::vector<uint32_t>& speeds,
                        const ProbeOptions& options = {});

// The five speeds with the start speed first; those but `except`.
std::vector<uint32_t> allSpeeds();
std::vector<uint32_t> speedsBut(uint32_t except);

// "The port /dev/ttyUSB0 is in use by another program (pid 4242, minicom).", and for a program
// known to take serial ports, how to keep it off (session/port_claim.h).
std::string inUseSentence(const std::string& port, const BSerialPort::Holder& holder);

}  // namespace zorv::importer
