// The virtual reader's frame log: every frame in both directions with its time, the line speed
// it crossed at and what the reader made of it, kept in memory and written to a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace zorv::sim {

enum class Direction { ToReader, FromReader };

struct FrameLogEntry {
    std::chrono::steady_clock::time_point when;
    Direction direction;
    std::vector<uint8_t> data;  // decoded frame data, sequence byte first
    uint32_t lineBps;           // the line speed seen for this frame
    bool intact;                // checksum good
    std::string note;           // e.g. "command", "resend request", fault applied
    size_t length = 0;          // the frame's full decoded size (data may be cut)
};

// The frame log as text, one line per entry (as written to Options::logPath).
std::string formatLogEntry(const FrameLogEntry& entry, std::chrono::steady_clock::time_point start);

class FrameLog {
public:
    // `dataLimit`: decoded bytes kept per entry (`length` keeps the size).
    explicit FrameLog(size_t dataLimit) : fDataLimit(dataLimit) {}

    // Starts the clock and, unless `path` is empty, the file. False and a sentence in `error`
    // when the file cannot be written.
    bool open(const std::string& path, std::string* error);
    void close();

    // Safe from any thread.
    void record(Direction direction, const std::vector<uint8_t>& data, uint32_t bps, bool intact,
                std::string note, std::chrono::steady_clock::time_point when);
    std::vector<FrameLogEntry> entries() const;
    std::chrono::steady_clock::time_point start() const { return fStart; }

private:
    size_t fDataLimit;
    std::chrono::steady_clock::time_point fStart = std::chrono::steady_clock::now();
    mutable std::mutex fMutex;
    std::vector<FrameLogEntry> fEntries;
    std::ofstream fFile;
};

}  // namespace zorv::sim
