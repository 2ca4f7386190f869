// The packet link: framing, stuffing, checksum, sequence codes, the receiver and Converse.
#include <cstring>
#include <memory>
#include <new>

#include "host_interface/diagnostics.h"
#include "host_interface/host_contract.h"
#include "reader/MSAC_SR1.h"
#include "reader/reader_protocol.h"

namespace {

enum : int {
    RECEIVE_CHUNK = 256,
    MAX_TRANSMISSIONS = zorv::contract::kTransmissionsPerExchange,
    SEQUENCE_CODE_COUNT = 16
};
// Each packet takes two places of the code table: a command code and its reply code.
enum : int { CODE_PAIRS = SEQUENCE_CODE_COUNT / 2 };

// One set of receive state for the loaded plugin, shared by every session and never reset:
// bytes that a read delivered past the end of a frame are the start of the next receive.
unsigned char receiveBuffer[RECEIVE_CHUNK];
int receiveCount = 0;
int receivePosition = 0;
_tagPacket receivedPacket;

void MakeResendRequest(MSAC_SR1* link, _tagPacket* packet) {
    packet->data[0] = RESEND_MARKER;
    packet->checksum = link->CalcCheckSum(packet);
}

}  // namespace

uint8 MSAC_SR1::CalcCheckSum(_tagPacket* packet) {
    int32 length = packet->length;
    if (length > PACKET_DATA_SIZE) length = PACKET_DATA_SIZE;
    unsigned int sum = 0;
    for (int32 i = 0; i < length; ++i) sum += packet->data[i];
    return static_cast<uint8>((256 - (sum & 0xFF)) & 0xFF);
}

void MSAC_SR1::AdvanceSequence() {
    ++sequenceIndex;
    if (sequenceIndex < 0 || sequenceIndex >= SEQUENCE_CODE_COUNT + 1 ||
        SequenceCodes[sequenceIndex] == SEQUENCE_END_MARK)
        sequenceIndex = 0;
}

int MSAC_SR1::MakePacket(_tagPacket* packet, const unsigned char* command, unsigned short length) {
    // WritePacket puts the checksum after the data, so one byte of the record stays free.
    const int fit = length < PACKET_DATA_SIZE ? length : PACKET_DATA_SIZE - 1;
    packet->length = 0;
    for (int i = 0; i < fit; ++i) packet->data[packet->length++] = command[i];
    // The command carries one code; the reply is expected to carry the next.
    AdvanceSequence();
    packet->data[0] = SequenceCodes[sequenceIndex];
    AdvanceSequence();
    packet->checksum = CalcCheckSum(packet);
    return 0;
}

int MSAC_SR1::WritePacket(_tagPacket* packet) {
    if (serialPort == nullptr) return 0;
    int32 length = packet->length;
    if (length < 0) length = 0;
    if (length > PACKET_DATA_SIZE - 1) length = PACKET_DATA_SIZE - 1;

    serialPort->Write(&PacketCodes[0], 1);
    packet->data[length] = packet->checksum;
    for (int32 i = 0; i <= length; ++i) {
        const unsigned char byte = packet->data[i];
        if (byte == PACKET_ESCAPE)
            serialPort->Write(ESC_ESC_STRING, 2);
        else if (byte == PACKET_START)
            serialPort->Write(ESC_START_STRING, 2);
        else if (byte == PACKET_END)
            serialPort->Write(ESC_END_STRING, 2);
        else
            serialPort->Write(&packet->data[i], 1);
    }
    serialPort->Write(&PacketCodes[1], 1);
    return 0;
}

int MSAC_SR1::ReadCommByte(unsigned char* byte) {
    if (receivePosition < receiveCount) {
        *byte = receiveBuffer[receivePosition++];
        return 1;
    }
    ssize_t count = serialPort != nullptr ? serialPort->Read(receiveBuffer, RECEIVE_CHUNK)
                                          : static_cast<ssize_t>(B_NO_INIT);
    if (count > RECEIVE_CHUNK) count = RECEIVE_CHUNK;
    receiveCount = static_cast<int>(count);
    if (count < 0) debug("ReadCommByte failed");
    receivePosition = 0;
    if (count > 0) {
        *byte = receiveBuffer[0];
        receivePosition = 1;
        return 1;
    }
    return static_cast<int>(count);
}

_tagPacket* MSAC_SR1::ReadPacket() {
    _tagPacket* packet = &receivedPacket;
    packet->length = 0;
    unsigned char byte = 0;

    // A line that streams bytes without ever ending a frame must not hold the receiver; the
    // rest of what it sent is dropped, so the next receive starts on fresh input.
    int32 taken = 0;
    auto take = [&](unsigned char* into) {
        if (++taken > MAX_UNENDED_FRAME_BYTES) {
            receivePosition = receiveCount;
            return false;
        }
        return ReadCommByte(into) == 1;
    };
    do {
        if (!take(&byte)) return nullptr;
    } while (byte != PACKET_START);
    taken = 0;

    // A body too long for the record is still read up to its end byte, so the next receive
    // starts after it, and then dropped whole.
    bool overflow = false;
    auto store = [&](unsigned char value) {
        if (packet->length < PACKET_DATA_SIZE)
            packet->data[packet->length++] = value;
        else
            overflow = true;
    };
    for (;;) {
        if (!take(&byte)) return nullptr;
        if (byte == PACKET_END) {
            store(byte);
            break;
        }
        if (byte != PACKET_ESCAPE) {
            store(byte);
            continue;
        }
        unsigned char escaped = 0;
        if (!take(&escaped)) return nullptr;
        switch (escaped) {
            case 0x5D:
                store(PACKET_ESCAPE);
                break;
            case 0xE0:
            case 0xE1:
            case 0x01:
            case 0x07:
                store(escaped & 0xCF);
                break;
            default:
                store(PACKET_ESCAPE);
                store(escaped);
                break;
        }
    }
    if (overflow) {
        packet->length = 0;
        return nullptr;
    }

    if (packet->length < 2) {
        // An empty body has no checksum byte; give it one that no empty packet matches.
        packet->length = 0;
        packet->checksum = 0xFF;
        return packet;
    }
    packet->length -= 2;  // the checksum byte and the end byte are no data
    packet->checksum = packet->data[packet->length];
    return packet;
}

int MSAC_SR1::ReadCommsPacket(_tagPacket* reply) {
    _tagPacket* packet = ReadPacket();
    if (packet == nullptr) return -1;
    memcpy(reply, packet, sizeof(_tagPacket));
    return 0;
}

int MSAC_SR1::CheckPacket(_tagPacket* reply) {
    if (CalcCheckSum(reply) != reply->checksum) return PACKET_CHECKSUM_INVALID;
    if (reply->data[0] == RESEND_MARKER) return PACKET_RESEND_REQUESTED;
    if (sequenceIndex >= 0 && sequenceIndex < SEQUENCE_CODE_COUNT &&
        reply->data[0] == SequenceCodes[sequenceIndex])
        return PACKET_GOOD;
    return PACKET_SEQUENCE_MISMATCH;
}

int MSAC_SR1::Converse(_tagPacket* reply, const unsigned char* command, int length) {
    frameReceived = false;
    std::unique_ptr<_tagPacket> packet(new (std::nothrow) _tagPacket());
    if (packet == nullptr || reply == nullptr || command == nullptr || length < 1) return -1;
    const unsigned short commandLength =
        static_cast<unsigned short>(length < PACKET_DATA_SIZE ? length : PACKET_DATA_SIZE - 1);

    MakePacket(packet.get(), command, commandLength);
    int builds = 1;
    for (int attempt = 0; attempt < MAX_TRANSMISSIONS; ++attempt) {
        WritePacket(packet.get());
        if (ReadCommsPacket(reply) != 0) {
            debug("Incomplete packet");
            MakeResendRequest(this, packet.get());
            continue;
        }
        frameReceived = true;
        switch (CheckPacket(reply)) {
            case PACKET_GOOD:
                return 0;
            case PACKET_CHECKSUM_INVALID:
                // Always ask for the reply again, also after a sequence mismatch: sending the
                // command anew would make the reader act on it twice (a "next block" whose
                // reply was damaged would be skipped).
                debug("Checksum invalid");
                MakeResendRequest(this, packet.get());
                break;
            case PACKET_SEQUENCE_MISMATCH:
                // The cycle has eight code pairs, so an eighth build would carry the code of
                // the command before this one; the reader would take it for a repeat of that
                // command and answer with that command's reply, under the code now expected.
                if (builds == CODE_PAIRS - 1) {
                    debug(zorv::contract::kLinkFailed);
                    return -1;
                }
                MakePacket(packet.get(), command, commandLength);
                ++builds;
                break;
            case PACKET_RESEND_REQUESTED:
                debug("Resending Packet");
                break;
        }
    }
    debug(zorv::contract::kLinkFailed);
    return -1;
}
