// The reader's end of the line: a pseudo-terminal whose master the reader serves, with an
// optional stable name for the host's end, and the speed the host chose for it.
#pragma once

#include <cstdint>
#include <string>

namespace zorv::sim {

class PtyLine {
public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Opens the pseudo-terminal raw at 9600 bps, its master non-blocking; with `linkPath`, a
    // symbolic link to the host's end there (an existing link is replaced, anything else is
    // left and makes it fail). False and a sentence in `error` when it cannot.
    bool open(const std::string& linkPath, std::string* error);
    // Hangs up: the host's reads and writes fail from here on. The link stays until release().
    void hangUp();
    // Hangs up and removes the link, if it is still ours.
    void release();

    int master() const { return fMaster; }
    const std::string& slavePath() const { return fSlavePath; }
    // The speed the host set on its end; 0 when gone or not a standard speed.
    uint32_t hostBps() const;

private:
    int fMaster = -1;
    int fKeepSlave = -1;  // keeps the line up while the host closes and reopens its side
    std::string fSlavePath;
    std::string fLinkMade;
};

}  // namespace zorv::sim
