// What the virtual reader was asked for after a moment the test chose: the measure of a stop.
// A stop may let the block already on its way finish (its request may reach the reader just
// after the signal), but must ask for no further one; time alone would allow a whole picture
// on a fast machine and fail a sound stop on a slow one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/frame_log.h"

namespace zorv::test {

// The requests for a block of a picture or of a thumbnail the reader took up at or after
// `since`, as the reader's notes tell them.
inline std::vector<std::string> blocksAskedSince(const std::vector<sim::FrameLogEntry>& log,
                                                 std::chrono::steady_clock::time_point since) {
    static const char* const kBlockCommands[] = {
        "command SelectDownload", "command NextDownloadBlock", "command NextThumbnailBlock"};
    std::vector<std::string> asked;
    for (const sim::FrameLogEntry& entry : log) {
        if (entry.direction != sim::Direction::ToReader || entry.when < since) continue;
        for (const char* command : kBlockCommands)
            if (entry.note.rfind(command, 0) == 0) asked.push_back(entry.note);
    }
    return asked;
}

// At most one block was asked for after `since`.
inline ::testing::AssertionResult atMostOneBlockAfter(const std::vector<sim::FrameLogEntry>& log,
                                                      std::chrono::steady_clock::time_point since) {
    const std::vector<std::string> asked = blocksAskedSince(log, since);
    if (asked.size() <= 1) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << asked.size() << " blocks asked for after the stop:";
    for (const std::string& note : asked) failure << "\n  " << note;
    return failure;
}

}  // namespace zorv::test
