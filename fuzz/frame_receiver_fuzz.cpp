// The plugin's frame receiver on arbitrary port input in any chunking. ReadPacket and
// ReadCommsPacket are checked frame by frame against a receiver written here from the
// protocol's description; Converse against what its callers rely on.
//
// Input: byte 0 picks the mode (bits 0-1: 0 ReadPacket, 1 ReadCommsPacket, 2-3 Converse)
// and the number of read sizes that follow (bits 2-5, plus one). Each read size is how much
// one port read delivers: 1 to 253 bytes, 254 as much as asked for, 0 a time-out, 255 an
// error; they are used in turn. For Converse one more byte gives the sequence index (bits
// 0-2, times two) and the command's length (bits 3-7, plus one), and the command follows.
// The rest is the port's input.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_wire.h"
#include "reader/MSAC_SR1.h"

namespace {

using namespace zorv_fuzz;

enum Mode { kReadPacket, kReadCommsPacket, kConverse };
enum : uint8_t { kTimeout = 0, kWholeRead = 254, kError = 255 };
enum : int { kMaxConverseCalls = 8, kMaxTransmissions = 10 };

// What the port hands over, in order: a byte, or a read that brought none.
struct Token {
    bool gap;
    uint8_t byte;
};

// The port's reads for `stream` cut up by `sizes`, and the same as tokens.
void Script(const Bytes& sizes, const Bytes& stream, FuzzPort* port, std::vector<Token>* tokens) {
    size_t at = 0;
    size_t gapsInARow = 0;
    for (size_t turn = 0; at < stream.size(); ++turn) {
        const uint8_t size = sizes[turn % sizes.size()];
        const bool gap = size == kTimeout || size == kError;
        if (gap && gapsInARow < sizes.size()) {
            ++gapsInARow;
            port->reads.push_back({size == kTimeout ? 0 : -1, {}});
            tokens->push_back({true, 0});
            continue;
        }
        // Sizes that are all gaps would never deliver the input: then it comes whole.
        size_t count = gap || size == kWholeRead ? size_t{kReadSize} : size_t{size};
        gapsInARow = 0;
        if (count > stream.size() - at) count = stream.size() - at;
        const Bytes chunk(stream.begin() + static_cast<long>(at),
                          stream.begin() + static_cast<long>(at + count));
        port->reads.push_back({static_cast<ssize_t>(count), chunk});
        for (uint8_t byte : chunk) tokens->push_back({false, byte});
        at += count;
    }
}

// The receiver as the protocol describes it: hunt for C0, store the body up to C1 (C1
// included) with the escapes undone; no byte where one is needed means no frame. A body
// that does not fit the data area is dropped.
class ReferenceReceiver {
public:
    explicit ReferenceReceiver(const std::vector<Token>& tokens) : fTokens(tokens) {}

    bool AtEnd() const { return fPosition >= fTokens.size(); }

    std::optional<Bytes> Receive() {
        uint8_t byte = 0;
        do {
            if (!Next(&byte)) return std::nullopt;
        } while (byte != 0xC0);
        Bytes stored;
        for (;;) {
            if (!Next(&byte)) return std::nullopt;
            if (byte == 0xC1) {
                stored.push_back(byte);
                break;
            }
            if (byte != 0x7D) {
                stored.push_back(byte);
                continue;
            }
            uint8_t escaped = 0;
            if (!Next(&escaped)) return std::nullopt;
            switch (escaped) {
                case 0x5D:
                    stored.push_back(0x7D);
                    break;
                case 0xE0:
                    stored.push_back(0xC0);
                    break;
                case 0xE1:
                    stored.push_back(0xC1);
                    break;
                case 0x01:
                case 0x07:
                    stored.push_back(escaped);
                    break;
                default:
                    stored.push_back(0x7D);
                    stored.push_back(escaped);
                    break;
            }
        }
        if (stored.size() > kDataArea) return std::nullopt;
        return stored;
    }

private:
    bool Next(uint8_t* byte) {
        if (AtEnd()) return false;  // the port times out from here on
        const Token token = fTokens[fPosition++];
        *byte = token.byte;
        return !token.gap;
    }

    const std::vector<Token>& fTokens;
    size_t fPosition = 0;
};

// A session on the scripted port, without the greeting; the port is ours, so the session
// must not close or delete it.
struct Session {
    explicit Session(FuzzPort* port) {
        BString name("fuzz");
        data_rate rate = B_115200_BPS;
        link.reset(new MSAC_SR1(name, rate));
        link->serialPort = port;
    }
    ~Session() { link->serialPort = nullptr; }
    std::unique_ptr<MSAC_SR1> link;
};

// The receive state lives for the whole process: empty it so that each input stands alone.
void DrainReceiveState(MSAC_SR1* link) {
    unsigned char byte = 0;
    while (link->ReadCommByte(&byte) == 1) {
    }
}

void CheckAgainstReference(MSAC_SR1* link, const _tagPacket* got,
                           const std::optional<Bytes>& expected) {
    if (!expected) {
        FUZZ_CHECK(got == nullptr);
        return;
    }
    FUZZ_CHECK(got != nullptr);
    const Bytes& stored = *expected;
    if (stored.size() < 2) {
        // An empty body has no checksum byte: a packet that fails the checksum test.
        FUZZ_CHECK(got->length == 0);
        FUZZ_CHECK(link->CheckPacket(const_cast<_tagPacket*>(got)) == 0x40);
        return;
    }
    FUZZ_CHECK(got->length == static_cast<int32>(stored.size()) - 2);
    FUZZ_CHECK(memcmp(got->data, stored.data(), stored.size()) == 0);
    FUZZ_CHECK(got->checksum == stored[stored.size() - 2]);
}

void RunReceiver(MSAC_SR1* link, const std::vector<Token>& tokens, bool copying) {
    ReferenceReceiver reference(tokens);
    std::unique_ptr<_tagPacket> reply(new _tagPacket());
    memset(reply.get(), 0xA5, sizeof(_tagPacket));
    std::unique_ptr<_tagPacket> before(new _tagPacket());
    // One more receive after the end: at a silent port there is no frame.
    for (bool last = false; !last;) {
        last = reference.AtEnd();
        const std::optional<Bytes> expected = reference.Receive();
        FUZZ_TRACE("receive: %s\n", expected ? std::to_string(expected->size()).c_str() : "none");
        if (!copying) {
            CheckAgainstReference(link, link->ReadPacket(), expected);
            continue;
        }
        memcpy(before.get(), reply.get(), sizeof(_tagPacket));
        const int result = link->ReadCommsPacket(reply.get());
        FUZZ_CHECK(result == 0 || result == -1);
        if (result == -1) {
            FUZZ_CHECK(memcmp(before.get(), reply.get(), sizeof(_tagPacket)) == 0);
            CheckAgainstReference(link, nullptr, expected);
        } else {
            CheckAgainstReference(link, reply.get(), expected);
        }
    }
}

void RunConverse(MSAC_SR1* link, FuzzPort* port, const Bytes& command) {
    // Every frame the link writes is well formed and carries the command's bytes.
    uint8_t lastCode = 0;
    bool sawCommand = false;
    port->onFrame = [&](const Bytes& frame) {
        Bytes data;
        FUZZ_CHECK(Unframe(frame, &data));
        FUZZ_CHECK(data.size() == command.size() + 1);
        FUZZ_CHECK(Checksum(data) == 0);
        FUZZ_CHECK(memcmp(data.data() + 1, command.data() + 1, command.size() - 1) == 0);
        if (data[0] == 0x81) return;  // a resend request
        // A command carries a code of odd index; its reply the even one after it.
        FUZZ_CHECK(NextCode(data[0]) >= 0 && !IsEvenIndexCode(data[0]));
        lastCode = data[0];
        sawCommand = true;
    };

    std::unique_ptr<_tagPacket> reply(new _tagPacket());
    for (int call = 0; call < kMaxConverseCalls; ++call) {
        const size_t framesBefore = port->frames.size();
        const int result =
            link->Converse(reply.get(), command.data(), static_cast<int>(command.size()));
        FUZZ_CHECK(result == 0 || result == -1);
        const size_t written = port->frames.size() - framesBefore;
        FUZZ_TRACE("converse: %d after %zu frame(s)\n", result, written);
        FUZZ_CHECK(sawCommand && written >= 1 && written <= kMaxTransmissions);
        FUZZ_CHECK(link->sequenceIndex >= 0 && link->sequenceIndex <= 14 &&
                   link->sequenceIndex % 2 == 0);
        if (result == -1) {
            FUZZ_CHECK(written == kMaxTransmissions);
            if (port->reads.empty()) break;
            continue;
        }
        const int32 length = reply->length;
        FUZZ_CHECK(length >= 1 && length <= kDataArea - 2);
        FUZZ_CHECK(Checksum(reply->data, static_cast<size_t>(length)) == reply->checksum);
        FUZZ_CHECK(reply->data[length] == reply->checksum && reply->data[length + 1] == 0xC1);
        FUZZ_CHECK(reply->data[0] == NextCode(lastCode));
    }
    port->onFrame = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t head = input.Byte();
    const int mode = (head & 3) >= kConverse ? kConverse : head & 3;
    const Bytes sizes = input.Take(((head >> 2) & 15) + 1u);
    if (sizes.empty()) return 0;

    FuzzPort port;
    Session session(&port);
    MSAC_SR1* link = session.link.get();
    DrainReceiveState(link);

    Bytes command;
    if (mode == kConverse) {
        const uint8_t setup = input.Byte();
        link->sequenceIndex = 2 * (setup & 7);
        command = input.Take((setup >> 3) + 1u);
        if (command.empty()) return 0;
    }
    std::vector<Token> tokens;
    Script(sizes, input.Rest(), &port, &tokens);

    if (mode == kConverse)
        RunConverse(link, &port, command);
    else
        RunReceiver(link, tokens, mode == kReadCommsPacket);
    // The receiver only reads; Converse writes nothing but frames.
    FUZZ_CHECK(port.strayBytes == 0);
    if (mode != kConverse) FUZZ_CHECK(port.frames.empty());
    return 0;
}
