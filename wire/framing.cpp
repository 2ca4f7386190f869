#include "wire/framing.h"

namespace zorv::wire {

std::optional<int> sequenceIndex(uint8_t code) {
    for (int i = 0; i < 16; ++i) {
        if (kSequence[i] == code) return i;
    }
    return std::nullopt;
}

uint8_t replyCode(uint8_t code) {
    const int index = sequenceIndex(code).value_or(15);
    return kSequence[(index + 1) % 16];
}

uint8_t checksum(const uint8_t* data, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

Units encode(const std::vector<uint8_t>& data, uint8_t check) {
    Units units;
    units.bytes.reserve(data.size() + data.size() / 8 + 4);
    units.starts.reserve(data.size() + 3);
    auto unit = [&units](uint8_t byte, bool stuff) {
        units.starts.push_back(static_cast<uint32_t>(units.bytes.size()));
        if (stuff && (byte == kEscape || byte == kStart || byte == kEnd)) {
            units.bytes.push_back(kEscape);
            units.bytes.push_back(byte == kEscape ? 0x5D : byte == kStart ? 0xE0 : 0xE1);
        } else {
            units.bytes.push_back(byte);
        }
    };
    unit(kStart, false);
    for (uint8_t byte : data) unit(byte, true);
    unit(check, true);
    unit(kEnd, false);
    return units;
}

void Deframer::reset() {
    fInFrame = false;
    fEscape = false;
    fOverflow = false;
    fBody.clear();
}

void Deframer::put(uint8_t byte) {
    // Data, checksum and end byte must fit the data area.
    if (fBody.size() + 1 >= kDataArea) {
        fOverflow = true;
        return;
    }
    fBody.push_back(byte);
}

Deframer::Event Deframer::feed(uint8_t byte) {
    if (!fInFrame) {
        if (byte == kStart) {
            reset();
            fInFrame = true;
        }
        return Event::None;
    }
    if (byte == kEnd) {
        // A raw end byte always ends the frame, even right after an escape byte: a sender never
        // puts one inside a frame, so resynchronising here beats swallowing the next frame.
        if (fEscape) put(kEscape);
        const bool overflow = fOverflow;
        fInFrame = false;
        fEscape = false;
        fOverflow = false;
        if (overflow) {
            fBody.clear();
            return Event::Overflow;
        }
        return Event::Frame;
    }
    if (byte == kStart) {
        // Likewise a raw start byte: the previous frame lost its end, this one begins afresh.
        reset();
        fInFrame = true;
        return Event::None;
    }
    if (fEscape) {
        fEscape = false;
        switch (byte) {
            case 0x5D:
                put(kEscape);
                break;
            case 0xE0:
            case 0xE1:
            case 0x01:
            case 0x07:
                put(byte & 0xCF);
                break;
            default:
                put(kEscape);
                put(byte);
                break;
        }
        return Event::None;
    }
    if (byte == kEscape) {
        fEscape = true;
        return Event::None;
    }
    put(byte);
    return Event::None;
}

}  // namespace zorv::wire
