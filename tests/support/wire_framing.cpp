/*
 * Builds and takes apart byte frames that open with 0xC0 and close with 0xC1, with 0x7D escaping
 * these three values in between. FrameSplitter cuts a byte stream into raw frames, which unframe
 * then decodes. The check byte is the caller's business: frameOf sends the one it is given, and
 * unframe leaves it as the last data byte without verifying it.
 */
#include "wire_framing.h"

namespace zorv::test {

const uint8_t kSequenceCodes[16] = {0x0E, 0x00, 0x20, 0x22, 0x42, 0x44, 0x64, 0x66,
                                    0x86, 0x88, 0xA8, 0xAA, 0xCA, 0xCC, 0xEC, 0xEE};

namespace {
int indexOf(uint8_t code) {
    for (int i = 0; i < 16; ++i)
        if (kSequenceCodes[i] == code) return i;
    return -1;
}
}  // namespace

bool isSequenceCode(uint8_t code) {
    return indexOf(code) >= 0;
}

// The reply is the next code in the table, wrapping at the end: 0x0E gives 0x00, and 0xEE gives
// 0x0E. The 0xFF for an unknown code is not in the table itself.
uint8_t replyCode(uint8_t code) {
    const int index = indexOf(code);
    return index < 0 ? 0xFF : kSequenceCodes[(index + 1) % 16];
}

// Even refers to the position, not the value: 0x0E at index 0 gives true, 0x00 at index 1 gives
// false.
bool isEvenIndexCode(uint8_t code) {
    const int index = indexOf(code);
    return index >= 0 && index % 2 == 0;
}

uint8_t checksum(const uint8_t* data, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    // Data and checksum add up to 0 modulo 256: 01 02 gives FD. When the sum is a multiple of 256,
    // the cast turns 0x100 into 0.
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

Bytes frameOf(const Bytes& data, uint8_t check) {
    Bytes frame{0xC0};
    // The worst case: every data byte and the check byte escaped to two, plus the two delimiters.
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
    put(check);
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
        // An escape needs a byte before the closing 0xC1. For C0 7D C1, i is 1 and 1 + 2 reaches
        // the size of 3, so the frame is refused.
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

Bytes unframe(const Bytes& frame) {
    Bytes data;
    // A failed decode may leave the bytes before the bad one, so they are dropped. Use the other
    // overload to tell a bad frame from an empty one.
    if (!unframe(frame, &data)) data.clear();
    return data;
}

bool FrameSplitter::feed(uint8_t byte) {
    if (!fInFrame) {
        if (byte != 0xC0) {
            ++strayBytes;
            return false;
        }
        fInFrame = true;
        fFrame.clear();
    }
    // A 0xC0 inside a frame does not restart it; it is stored, and unframe then refuses the frame.
    // After true, fFrame keeps the frame until the next 0xC0 arrives.
    fFrame.push_back(byte);
    if (byte != 0xC1) return false;
    fInFrame = false;
    return true;
}

}  // namespace zorv::test
