/*
 * Keeps frames in memory and, when a file is open, also writes each as one line of text. Call
 * open() before frames are recorded: it sets the zero point from which the lines count their
 * milliseconds. After that, record(), entries() and close() share one mutex, so they can run on
 * different threads.
 */
#include "sim/frame_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorv::sim {
namespace {

// At most `limit` bytes, parted by spaces: 0x81, 0x0A gives "81 0A". The buffer fits a space, two
// digits and the terminator.
std::string hex(const std::vector<uint8_t>& data, size_t limit) {
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < data.size() && i < limit; ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", data[i]);
        text += buffer;
    }
    return text;
}

}  // namespace

std::string formatLogEntry(const FrameLogEntry& entry,
                           std::chrono::steady_clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(entry.when - start).count();
    char head[96];
    std::snprintf(head, sizeof head, "%10.3f ms  %s  %6u bps  %-3s  %5zu:", ms,
                  entry.direction == Direction::ToReader ? "host->reader" : "reader->host",
                  entry.lineBps, entry.intact ? "ok" : "BAD", entry.length);
    constexpr size_t kShown = 24;
    std::string line = head;
    line += ' ';
    line += hex(entry.data, kShown);
    // Tests the full length, not the stored bytes, so a frame cut when recorded is still marked as
    // cut.
    if (entry.length > kShown) line += " ...";
    if (!entry.note.empty()) line += "  " + entry.note;
    return line;
}

bool FrameLog::open(const std::string& path, std::string* error) {
    fStart = std::chrono::steady_clock::now();
    // Without a path the log works in memory alone, and that counts as success.
    if (path.empty()) return true;
    fFile.open(path, std::ios::out | std::ios::trunc);
    if (fFile.is_open()) return true;
    if (error) *error = "Cannot write the frame log " + path + ": " + std::strerror(errno) + ".";
    return false;
}

void FrameLog::close() {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fFile.is_open()) fFile.close();
}

void FrameLog::record(Direction direction, const std::vector<uint8_t>& data, uint32_t bps,
                      bool intact, std::string note, std::chrono::steady_clock::time_point when) {
    FrameLogEntry entry;
    entry.when = when;
    entry.direction = direction;
    entry.length = data.size();
    // Only the copy is cut to the limit; `length` above keeps the frame's real size.
    entry.data.assign(data.begin(),
                      data.begin() + static_cast<long>(std::min(data.size(), fDataLimit)));
    entry.lineBps = bps;
    entry.intact = intact;
    entry.note = std::move(note);
    // One lock covers both writes, so file and memory hold the entries in the same order. The line
    // is formatted first because the move empties the entry, and std::endl flushes it at once.
    std::lock_guard<std::mutex> lock(fMutex);
    if (fFile.is_open()) fFile << formatLogEntry(entry, fStart) << std::endl;
    fEntries.push_back(std::move(entry));
}

// Returns a copy, which the caller can walk while other threads go on recording.
std::vector<FrameLogEntry> FrameLog::entries() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fEntries;
}

}  // namespace zorv::sim
