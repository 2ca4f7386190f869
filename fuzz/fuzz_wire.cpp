/*
 * Plays queued reads back to the link and splits what it writes into frames. The positive results
 * left in the queue add up to the bytes of fInput not yet read, so code that queues a read must
 * append its bytes too.
 */
#include "fuzz_wire.h"

#include <algorithm>
#include <cstring>

namespace zorv::fuzz {

void FuzzPort::deliver(const uint8_t* bytes, size_t count, size_t size) {
    if (count == 0) return;
    if (size == 0) size = count;
    if (fInputAt == fInput.size()) {
        fInput.clear();
        fInputAt = 0;
    }
    fInput.insert(fInput.end(), bytes, bytes + count);
    // 600 bytes at size 256 become reads of 256, 256 and 88.
    for (size_t at = 0; at < count; at += size)
        reads.push_back({static_cast<ssize_t>(std::min(count - at, size))});
}

// `bytes` must hold at least the sum of the positive results.
void FuzzPort::script(const uint8_t* bytes, const std::vector<ssize_t>& results) {
    size_t count = 0;
    for (ssize_t result : results) {
        reads.push_back({result});
        if (result > 0) count += static_cast<size_t>(result);
    }
    fInput.insert(fInput.end(), bytes, bytes + count);
}

ssize_t FuzzPort::Read(void* buffer, size_t count) {
    ++readCalls;
    if (reads.empty()) return 0;
    ReadStep& step = reads.front();
    if (step.result <= 0) {
        const ssize_t result = step.result;
        reads.pop_front();
        return result;
    }
    // A queued read of 100 asked for 30 gives 30 and stays in front with 70 left.
    const size_t n = std::min(count, static_cast<size_t>(step.result));
    memcpy(buffer, fInput.data() + fInputAt, n);
    fInputAt += n;
    step.result -= static_cast<ssize_t>(n);
    if (step.result == 0) reads.pop_front();
    return static_cast<ssize_t>(n);
}

ssize_t FuzzPort::Write(const void* buffer, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) {
        // The splitter keeps its state between calls, so a frame may span several writes.
        if (!fSplitter.feed(bytes[i])) continue;
        ++framesWritten;
        if (onFrame) onFrame(fSplitter.frame());
    }
    return static_cast<ssize_t>(count);
}

}  // namespace zorv::fuzz
