#include "fuzz_wire.h"

#include <algorithm>
#include <cstring>

namespace zorv::fuzz {

const uint8_t kSequenceCodes[16] = {0x0E, 0x00, 0x20, 0x22, 0x42, 0x44, 0x64, 0x66,
                                    0x86, 0x88, 0xA8, 0xAA, 0xCA, 0xCC, 0xEC, 0xEE};

int nextCode(uint8_t code) {
    for (int i = 0; i < 16; ++i)
        if (kSequenceCodes[i] == code) return kSequenceCodes[(i + 1) % 16];
    return -1;
}

bool isEvenIndexCode(uint8_t code) {
    for (int i = 0; i < 16; i += 2)
        if (kSequenceCodes[i] == code) return true;
    return false;
}

uint8_t checksum(const uint8_t* data, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

Bytes frameWithChecksum(const Bytes& data, uint8_t checksum) {
    Bytes frame{0xC0};
    frame.reserve(data.size() * 2 + 4);
    auto put = [&frame](uint8_t byte) {
        if (byte == 0x7D)
            frame.insert(frame.end(), {0x7D, 0x5D});
        else if (byte == 0xC0)
            frame.insert(frame.end(), {0x7D, 0xE0});
        else if (byte == 0xC1)
            frame.insert(frame.end(), {0x7D, 0xE1});
        else
            frame.push_back(byte);
    };
    for (uint8_t byte : data) put(byte);
    put(checksum);
    frame.push_back(0xC1);
    return frame;
}

bool unframe(const Bytes& frame, Bytes* data) {
    data->clear();
    if (frame.size() < 2 || frame.front() != 0xC0 || frame.back() != 0xC1) return false;
    for (size_t i = 1; i + 1 < frame.size(); ++i) {
        const uint8_t byte = frame[i];
        if (byte == 0xC0 || byte == 0xC1) return false;
        if (byte != 0x7D) {
            data->push_back(byte);
            continue;
        }
        if (i + 2 >= frame.size()) return false;
        const uint8_t next = frame[++i];
        if (next == 0x5D)
            data->push_back(0x7D);
        else if (next == 0xE0)
            data->push_back(0xC0);
        else if (next == 0xE1)
            data->push_back(0xC1);
        else
            return false;
    }
    return true;
}

void FuzzPort::deliver(const uint8_t* bytes, size_t count, size_t size) {
    if (count == 0) return;
    if (size == 0) size = count;
    if (fInputAt == fInput.size()) {
        fInput.clear();
        fInputAt = 0;
    }
    fInput.insert(fInput.end(), bytes, bytes + count);
    for (size_t at = 0; at < count; at += size)
        reads.push_back({static_cast<ssize_t>(std::min(count - at, size))});
}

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
        const uint8_t byte = bytes[i];
        if (!fInFrame) {
            if (byte != 0xC0) {
                ++strayBytes;
                continue;
            }
            fInFrame = true;
            fPending.clear();
        }
        fPending.push_back(byte);
        if (byte == 0xC1) {
            fInFrame = false;
            ++framesWritten;
            if (onFrame) onFrame(fPending);
        }
    }
    return static_cast<ssize_t>(count);
}

}  // namespace zorv::fuzz
