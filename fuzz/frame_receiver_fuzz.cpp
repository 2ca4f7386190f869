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

#include "frame_script.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_wire.h"
#include "reader/MSAC_SR1.h"

namespace {

using namespace zorv::fuzz;

enum Mode { kReadPacket, kReadCommsPacket, kConverse };
enum : int { kMaxConverseCalls = 8, kMaxTransmissions = 10 };
// A command is built anew after each sequence mismatch, at most once per code pair but
// one: an eighth build would repeat the code of the command before it.
enum : int { kMaxBuilds = 7 };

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
void drainReceiveState(MSAC_SR1* link) {
    unsigned char byte = 0;
    while (link->ReadCommByte(&byte) == 1) {
    }
}

void checkAgainstReference(MSAC_SR1* link, const _tagPacket* got,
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

void runReceiver(MSAC_SR1* link, const std::vector<Token>& tokens, bool copying) {
    ReferenceReceiver reference(tokens, MAX_UNENDED_FRAME_BYTES);
    std::unique_ptr<_tagPacket> reply(new _tagPacket());
    memset(reply.get(), 0xA5, sizeof(_tagPacket));
    std::unique_ptr<_tagPacket> before(new _tagPacket());
    // One more receive after the end: at a silent port there is no frame.
    for (bool last = false; !last;) {
        last = reference.atEnd();
        const std::optional<Bytes> expected = reference.receive();
        FUZZ_TRACE("receive: %s\n", expected ? std::to_string(expected->size()).c_str() : "none");
        if (!copying) {
            checkAgainstReference(link, link->ReadPacket(), expected);
            continue;
        }
        memcpy(before.get(), reply.get(), sizeof(_tagPacket));
        const int result = link->ReadCommsPacket(reply.get());
        FUZZ_CHECK(result == 0 || result == -1);
        if (result == -1) {
            FUZZ_CHECK(memcmp(before.get(), reply.get(), sizeof(_tagPacket)) == 0);
            checkAgainstReference(link, nullptr, expected);
        } else {
            checkAgainstReference(link, reply.get(), expected);
        }
    }
}

void runConverse(MSAC_SR1* link, FuzzPort* port, const Bytes& command) {
    // Every frame the link writes is well formed and carries the command's bytes.
    uint8_t lastCode = 0;
    bool sawCommand = false;
    int builds = 0;
    port->onFrame = [&](const Bytes& frame) {
        Bytes data;
        FUZZ_CHECK(unframe(frame, &data));
        FUZZ_CHECK(data.size() == command.size() + 1);
        FUZZ_CHECK(checksum(data) == 0);
        FUZZ_CHECK(memcmp(data.data() + 1, command.data() + 1, command.size() - 1) == 0);
        if (data[0] == 0x81) return;  // a resend request
        // A command carries a code of odd index; its reply the even one after it.
        FUZZ_CHECK(isSequenceCode(data[0]) && !isEvenIndexCode(data[0]));
        if (data[0] != lastCode || builds == 0) ++builds;
        lastCode = data[0];
        sawCommand = true;
    };

    std::unique_ptr<_tagPacket> reply(new _tagPacket());
    for (int call = 0; call < kMaxConverseCalls; ++call) {
        const size_t framesBefore = port->framesWritten;
        builds = 0;
        const int result =
            link->Converse(reply.get(), command.data(), static_cast<int>(command.size()));
        FUZZ_CHECK(result == 0 || result == -1);
        const size_t written = port->framesWritten - framesBefore;
        FUZZ_TRACE("converse: %d after %zu frame(s)\n", result, written);
        FUZZ_CHECK(sawCommand && written >= 1 && written <= kMaxTransmissions);
        FUZZ_CHECK(link->sequenceIndex >= 0 && link->sequenceIndex <= 14 &&
                   link->sequenceIndex % 2 == 0);
        FUZZ_CHECK(builds >= 1 && builds <= kMaxBuilds);
        if (result == -1) {
            FUZZ_CHECK(written == kMaxTransmissions || builds == kMaxBuilds);
            if (port->Silent()) break;
            continue;
        }
        const int32 length = reply->length;
        FUZZ_CHECK(length >= 1 && length <= kDataArea - 2);
        FUZZ_CHECK(checksum(reply->data, static_cast<size_t>(length)) == reply->checksum);
        FUZZ_CHECK(reply->data[length] == reply->checksum && reply->data[length + 1] == 0xC1);
        FUZZ_CHECK(reply->data[0] == replyCode(lastCode));
    }
    port->onFrame = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t head = input.byte();
    const int mode = (head & 3) >= kConverse ? kConverse : head & 3;
    const Bytes sizes = input.take(((head >> 2) & 15) + 1u);
    if (sizes.empty()) return 0;

    FuzzPort port;
    Session session(&port);
    MSAC_SR1* link = session.link.get();
    drainReceiveState(link);

    Bytes command;
    if (mode == kConverse) {
        const uint8_t setup = input.byte();
        link->sequenceIndex = 2 * (setup & 7);
        command = input.take((setup >> 3) + 1u);
        if (command.empty()) return 0;
    }
    std::vector<Token> tokens;
    script(sizes, input.rest(), &port, &tokens);

    if (mode == kConverse)
        runConverse(link, &port, command);
    else
        runReceiver(link, tokens, mode == kReadCommsPacket);
    // The receiver only reads; Converse writes nothing but frames.
    FUZZ_CHECK(port.strayBytes() == 0);
    if (mode != kConverse) FUZZ_CHECK(port.framesWritten == 0);
    return 0;
}
