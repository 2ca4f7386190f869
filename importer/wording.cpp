/*
 * Turns counts, sizes and import results into fixed English sentences, using only the values
 * passed in.
 */
#include "wording.h"

#include <cstdio>

namespace zorv::importer {

std::string countText(int count, const char* one, const char* many) {
    // Only exactly 1 takes the singular, so zero reads "0 pictures".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string bytesText(double bytes) {
    char buffer[32];
    // Units step by 1024, with more decimals as they grow: 1023 gives "1023 B", 1536 gives "1.5
    // KiB" and 1572864 gives "1.50 MiB".
    if (bytes < 1024)
        std::snprintf(buffer, sizeof buffer, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(buffer, sizeof buffer, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f MiB", bytes / (1024.0 * 1024));
    return buffer;
}

std::string greetingSentence(int attempt, int attempts, const std::string& port,
                             uint32_t startBps) {
    const std::string of = " of " + std::to_string(attempts) + ").";
    if (attempt == 0)
        return "Greeting the reader on " + port + " at " + std::to_string(startBps) +
               " bps (attempt 1" + of;
    // Attempts count from 0 but are shown from 1: `attempt` 1 of 3 reads "(attempt 2 of 3).".
    return "No answer yet from the reader on " + port + "; greeting it again (attempt " +
           std::to_string(attempt + 1) + of;
}

std::string summarySentence(const ImportSummary& summary) {
    // Zero counts are printed too, so the sentence keeps the same five parts.
    return "Saved " + std::to_string(summary.saved) + ", already there " +
           std::to_string(summary.skipped) + ", saved under a new name " +
           std::to_string(summary.renamed) + ", failed " + std::to_string(summary.failed) +
           ", not tried " + std::to_string(summary.notTried);
}

}  // namespace zorv::importer
