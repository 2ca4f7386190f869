// The host's end of the line, for driving the virtual reader by hand: its own raw terminal
// set-up, and the tests' own framing (support/wire_framing.h), written apart from both the
// reader's and the plugin's.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/wire_framing.h"

namespace zorv::test {

struct Frame {
    Bytes data;  // sequence byte first, without the checksum
    bool intact = false;
};

class HostLine {
public:
    explicit HostLine(const std::string& path);
    ~HostLine();
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    bool isOpen() const { return fFd >= 0; }
    int fd() const { return fFd; }
    bool setSpeed(speed_t speed);
    bool send(const Bytes& raw);
    // The next frame, or nullopt when none is complete within the time-out.
    std::optional<Frame> receive(int timeoutMs = 2000);

private:
    int fFd = -1;
    Bytes fPending;
    FrameSplitter fSplitter;
};

// Keeps the host's place in the code cycle: a command gets code i+1, its reply code i+2.
struct Sequence {
    int index = 0;
    uint8_t command() const { return kSequenceCodes[(index + 1) % 16]; }
    uint8_t reply() const { return kSequenceCodes[(index + 2) % 16]; }
    void advance() { index = (index + 2) % 16; }
};

// The reader's commands without their sequence byte.
Bytes contact();
Bytes setRate(uint8_t id);
Bytes initStore();
Bytes imageCount();
Bytes selectImage(uint8_t n);
Bytes nextThumbnail();
Bytes selectDownload(uint8_t n);
Bytes nextDownload();

Bytes withCode(uint8_t code, const Bytes& command);

}  // namespace zorv::test
