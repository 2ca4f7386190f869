// The packet link on a scripted line: frames on the wire, the receiver, the verdicts and the
// retries of one exchange.
#include <gtest/gtest.h>

#include <optional>

#include "reader/reader_fixture.h"
#include "reader/reader_protocol.h"

namespace zorv::test {
namespace {

using Strings = std::vector<std::string>;

// The writes a frame should take: one per byte, one per escape pair.
std::vector<Bytes> writesOf(const Bytes& frame) {
    std::vector<Bytes> writes;
    for (size_t i = 0; i < frame.size(); ++i) {
        // The byte after 7D goes out in the same write, so the loop takes both and skips ahead. C0
        // 20 7D 5D 01 62 C1 becomes six writes: C0, 20, 7D 5D, 01, 62 and C1. A 7D in last place
        // has no partner and stands alone.
        if (frame[i] == 0x7D && i + 1 < frame.size()) {
            writes.push_back({frame[i], frame[i + 1]});
            ++i;
        } else {
            writes.push_back({frame[i]});
        }
    }
    return writes;
}

using LinkTest = LinkSessionTest;

TEST_F(LinkTest, CommandFramesGoOutStampedStuffedAndOneWritePerByteOrEscapePair) {
    struct Case {
        const char* name;
        Bytes command;  // byte 0 is the placeholder
        int indexBefore;
        const char* wire;
    };
    // Stuffing puts 7D before the byte and flips its bit 0x20: 7D goes out as 7D 5D, C0 as 7D E0,
    // C1 as 7D E1. The checksum is taken over the bytes before stuffing: 20 + 7D + 01 is 9E, which
    // gives 62. In the last row 64 + C1 + 1A is 13F, whose low byte 3F gives C1, so the checksum
    // needs an escape too.
    const Case cases[] = {
        {"ContactReader stamped 00", Bytes(ContactReader, ContactReader + 12), 0,
         "C0 00 01 01 53 4F 4E 59 20 20 20 20 20 15 C1"},
        {"EmptyPacket stamped 44", {0x00}, 4, "C0 44 BC C1"},
        {"7D in the data", hex("00 7D 01"), 1, "C0 20 7D 5D 01 62 C1"},
        {"C0 in the data", hex("00 C0 05"), 3, "C0 42 7D E0 05 F9 C1"},
        {"C1 in the data, C1 as checksum", hex("00 C1 1A"), 5, "C0 64 7D E1 1A 7D E1 C1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line->clearRecords();
        session->sequenceIndex = c.indexBefore;
        _tagPacket packet{};
        // MakePacket stamps byte 0 in the packet and moves the index on by two. WritePacket leaves
        // the index alone, so sending a packet again would not use up a code.
        EXPECT_EQ(session->MakePacket(&packet, c.command.data(),
                                      static_cast<unsigned short>(c.command.size())),
                  0);
        EXPECT_EQ(session->WritePacket(&packet), 0);
        ASSERT_EQ(line->frames.size(), 1u);
        EXPECT_EQ(toHex(line->frames[0]), c.wire);
        // The same bytes could reach the line in other portions, so the write calls are compared
        // as well as the joined frame.
        EXPECT_EQ(line->writeCalls, writesOf(hex(c.wire)));
        EXPECT_EQ(session->sequenceIndex, c.indexBefore + 2);
    }
    // The caller's bytes stay as they were.
    EXPECT_EQ(ContactReader[0], 0x00);
}

TEST_F(LinkTest, AChecksumOf7DIsStuffed) {
    // The packet is filled by hand because MakePacket would put a sequence code over the 0x83.
    // That value is needed: 0x100 - 0x83 is 0x7D, the escape byte itself.
    _tagPacket packet{};
    packet.length = 1;
    packet.data[0] = 0x83;
    packet.checksum = session->CalcCheckSum(&packet);
    EXPECT_EQ(packet.checksum, 0x7D);
    session->WritePacket(&packet);
    ASSERT_EQ(line->frames.size(), 1u);
    EXPECT_EQ(toHex(line->frames[0]), "C0 83 7D 5D C1");
    EXPECT_EQ(line->writeCalls, writesOf(hex("C0 83 7D 5D C1")));
}

TEST_F(LinkTest, CalcCheckSumIsTheTwosComplementOfTheLowByte) {
    // The sum wraps at one byte: 300 times 01 is 0x12C, its low byte is 2C, and 0x100 - 0x2C is
    // D4. A sum whose low byte is zero gives 00, as FF + 01 does.
    const std::pair<Bytes, uint8_t> cases[] = {
        {hex("81"), 0x7F},    {hex("83"), 0x7D}, {hex("20 7D 01"), 0x62},
        {hex("FF 01"), 0x00}, {hex("00"), 0x00}, {Bytes(300, 0x01), 0xD4},
    };
    for (const auto& [data, expected] : cases) {
        _tagPacket packet{};
        packet.length = static_cast<int32>(data.size());
        std::copy(data.begin(), data.end(), packet.data);
        EXPECT_EQ(session->CalcCheckSum(&packet), expected) << toHex(data);
    }
}

TEST_F(LinkTest, EightPacketsFromIndexZeroRunTheWholeCycle) {
    const uint8_t codes[] = {0x00, 0x22, 0x44, 0x66, 0x88, 0xAA, 0xCC, 0xEE};
    // Two steps per packet go through the sixteen positions in eight packets, so the eighth takes
    // the index from 14 back to 0.
    const int after[] = {2, 4, 6, 8, 10, 12, 14, 0};
    session->sequenceIndex = 0;
    for (int i = 0; i < 8; ++i) {
        _tagPacket packet{};
        session->MakePacket(&packet, EmptyPacket, 1);
        EXPECT_EQ(packet.data[0], codes[i]) << "packet " << i + 1;
        EXPECT_EQ(session->sequenceIndex, after[i]) << "packet " << i + 1;
        // The reply to it is expected with the next code.
        EXPECT_EQ(SequenceCodes[session->sequenceIndex], replyCode(codes[i]));
    }
}

// ---- receiver

struct Received {
    // When false, ReadPacket is expected to return null, and the two fields below are not looked
    // at.
    bool frame;
    Bytes data;  // the data bytes (length of them)
    uint8_t checksum;
};

TEST_F(LinkTest, ReceiverAssemblesFramesFromWhateverTheReadsDeliver) {
    // The record holds PACKET_DATA_SIZE bytes, and the checksum and the end byte are stored in it
    // behind the data. A body of that full size leaves no room for the end byte. One byte less
    // fits exactly: PACKET_DATA_SIZE - 2 data bytes, the checksum, then C1 in the last place.
    const Bytes tooLong = concat({hex("C0"), Bytes(PACKET_DATA_SIZE, 0x11), hex("C1")});
    const Bytes fitsJust = concat({hex("C0"), Bytes(PACKET_DATA_SIZE - 1, 0x22), hex("C1")});
    struct Case {
        const char* name;
        std::vector<ReadStep> reads;
        std::vector<Received> expected;  // one per ReadPacket call
        // Counts the reads made on the line over all the calls of the case, which shows whether a
        // frame came from input already held.
        size_t portReads;
        Strings texts;
    };
    // The first value is what the read reports: 1 with bytes delivered, 0 for a time-out, a
    // negative number for an error.
    auto chunk = [](const char* text) { return ReadStep{1, hex(text)}; };
    // Long frames are cut at 256 bytes because that is what the receiver asks for in one read.
    auto chunks = [](const Bytes& bytes) {
        std::vector<ReadStep> steps;
        for (size_t at = 0; at < bytes.size(); at += 256)
            steps.push_back(
                {1, Bytes(bytes.begin() + static_cast<long>(at),
                          bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 256)))});
        return steps;
    };
    const ReadStep timeout{0, {}};
    std::vector<ReadStep> longThenGood = chunks(tooLong);
    longThenGood.push_back(chunk("C0 20 E0 C1"));
    std::vector<ReadStep> fitting = chunks(fitsJust);

    // ReadPacket hands over the last body byte as the checksum without testing it. The escape
    // table row shows this: its data would need 1C, yet its 00 is delivered. In that row 5D, E0
    // and E1 after 7D turn into 7D, C0 and C1, before 01 and 07 the 7D is dropped, and before 41
    // both bytes are kept.
    const Case cases[] = {
        {"noise before the start byte, 7D and C1 among it",
         {chunk("7D C1 00 55 7D 5D C0 20 05 DB C1")},
         {{true, hex("20 05"), 0xDB}},
         1,
         {}},
        {"C0 inside a body is data",
         {chunk("C0 20 C0 20 C1")},
         {{true, hex("20 C0"), 0x20}},
         1,
         {}},
        {"escape table",
         {chunk("C0 20 7D 5D 7D E0 7D E1 7D 01 7D 07 7D 41 00 C1")},
         {{true, hex("20 7D C0 C1 01 07 7D 41"), 0x00}},
         1,
         {}},
        {"escaped checksum byte", {chunk("C0 83 7D 5D C1")}, {{true, hex("83"), 0x7D}}, 1, {}},
        {"split over reads, also right after 7D",
         {chunk("C0"), chunk("22 7D"), chunk("5D"), chunk("61 C1")},
         {{true, hex("22 7D"), 0x61}},
         4,
         {}},
        {"two frames in one read: the second without a port read",
         {chunk("C0 20 E0 C1 C0 42 BE C1")},
         {{true, hex("20"), 0xE0}, {true, hex("42"), 0xBE}},
         1,
         {}},
        {"empty body", {chunk("C0 C1")}, {{true, {}, 0xFF}}, 1, {}},
        {"time-out while hunting", {chunk("00 7D C1"), timeout}, {{false, {}, 0}}, 2, {}},
        {"time-out in the body", {chunk("C0 20 05"), timeout}, {{false, {}, 0}}, 2, {}},
        {"time-out right after 7D", {chunk("C0 20 7D"), timeout}, {{false, {}, 0}}, 2, {}},
        {"read error", {{-5, {}}}, {{false, {}, 0}}, 1, {"ReadCommByte failed"}},
        {"a body longer than the record is dropped whole; the next frame is read",
         longThenGood,
         {{false, {}, 0}, {true, hex("20"), 0xE0}},
         longThenGood.size(),
         {}},
        {"a body that just fits the record",
         fitting,
         {{true, Bytes(PACKET_DATA_SIZE - 2, 0x22), 0x22}},
         fitting.size(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session keeps bytes it has read but not used, so without this a case could start on
        // the remains of the one before.
        drainReceiveState();
        collector->clear();
        line->clearRecords();
        line->reads.assign(c.reads.begin(), c.reads.end());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const Received& want = c.expected[i];
            _tagPacket* got = session->ReadPacket();
            // This has to stop the test on a mismatch, since the lines below read through the
            // pointer.
            ASSERT_EQ(got != nullptr, want.frame) << "receive " << i;
            if (got == nullptr) continue;
            ASSERT_EQ(got->length, static_cast<int32>(want.data.size()));
            EXPECT_EQ(Bytes(got->data, got->data + got->length), want.data);
            EXPECT_EQ(got->checksum, want.checksum);
            // An empty body has no checksum byte to store. Its length is 0 and its checksum is
            // reported as FF, so there is nothing behind the data to compare.
            if (!want.data.empty()) {
                EXPECT_EQ(got->data[got->length], want.checksum);
                EXPECT_EQ(got->data[got->length + 1], 0xC1);
            }
        }
        EXPECT_EQ(line->readSizes.size(), c.portReads);
        for (size_t asked : line->readSizes) EXPECT_EQ(asked, 256u);
        EXPECT_EQ(collector->texts(), c.texts);
    }
}

TEST_F(LinkTest, EmptyBodyFailsTheChecksumTest) {
    line->chunk(hex("C0 C1"));
    _tagPacket reply{};
    // Reading succeeds because the frame has its start and end. Only CheckPacket turns it down: no
    // data sums to 0, which the reported FF does not match.
    ASSERT_EQ(session->ReadCommsPacket(&reply), 0);
    EXPECT_EQ(session->CheckPacket(&reply), 0x40);
}

TEST_F(LinkTest, VerdictsComeInTheirOrder) {
    struct Case {
        const char* name;
        Bytes data;
        std::optional<uint8_t> checksum;  // none: the right one
        int verdict;
    };
    // The checksum is judged first, then the resend code 81, then the sequence code. So a damaged
    // 81 gives 0x40 and not 0x43, and a sound 81 gives 0x43 although it is not the expected 20.
    const Case cases[] = {
        {"good", hex("20 01 02"), std::nullopt, 0},
        {"wrong checksum", hex("20 01 02"), 0x00, 0x40},
        {"resend request", hex("81"), std::nullopt, 0x43},
        {"resend request with a wrong checksum", hex("81"), 0x00, 0x40},
        {"other sequence code", hex("42 01"), std::nullopt, 0x41},
        {"the command's own code", hex("00 01"), std::nullopt, 0x41},
    };
    session->sequenceIndex = 2;  // expects 20
    for (const Case& c : cases) {
        _tagPacket reply{};
        reply.length = static_cast<int32>(c.data.size());
        std::copy(c.data.begin(), c.data.end(), reply.data);
        reply.checksum = c.checksum ? *c.checksum : checksum(c.data);
        EXPECT_EQ(session->CheckPacket(&reply), c.verdict) << c.name;
    }
}

// ---- Converse

TEST_F(LinkTest, ConverseActsOnEachOutcome) {
    const Bytes command = hex("00 02 01");  // from index 0: stamped 00, reply expected 20
    auto good = [](const char* code) {
        return ReadStep{1, frameOf(concat({hex(code), hex("02 01 07")}))};
    };
    // The forced 00 is wrong for the codes used here: 20 + 02 + 01 + 07 is 2A, which needs D6.
    auto damaged = [](const char* code) {
        return ReadStep{1, frameOf(concat({hex(code), hex("02 01 07")}), 0x00)};
    };
    const ReadStep timeout{0, {}};
    const ReadStep resendAsk{1, frameOf(hex("81"))};
    const ReadStep resendAskDamaged{1, frameOf(hex("81"), 0x00)};
    struct Case {
        const char* name;
        std::vector<ReadStep> reads;
        Strings frames;  // data of each frame written
        Strings texts;
        int result;
        int indexAfter;
    };
    // The limit is ten transmissions for one exchange, each with its own message, and one more
    // message when Converse gives up.
    const Strings tenFailed =
        join({times(10, "Incomplete packet"), {"Converse: Failed to read packet."}});
    // A lost or damaged reply is answered with 81 in place of the code while the index stays, so
    // the reply is still expected with 20. A mismatch builds the command anew and moves the index:
    // after 0E arrives for 00, the command goes out as 22, the index is 4 and the reply must carry
    // 42. When the reader asks for a resend, the last frame is repeated as it was, even if that
    // was itself a resend request.
    const Case cases[] = {
        {"good reply", {good("20")}, {"00 02 01"}, {}, 0, 2},
        {"no frame: resend request",
         {timeout, good("20")},
         {"00 02 01", "81 02 01"},
         {"Incomplete packet"},
         0,
         2},
        {"wrong checksum: resend request, index stays",
         {damaged("20"), good("20")},
         {"00 02 01", "81 02 01"},
         {"Checksum invalid"},
         0,
         2},
        {"sequence mismatch: rebuilt with the next code pair",
         {good("0E"), good("42")},
         {"00 02 01", "22 02 01"},
         {},
         0,
         4},
        {"two mismatches: two rebuilds",
         {good("0E"), good("20"), good("64")},
         {"00 02 01", "22 02 01", "44 02 01"},
         {},
         0,
         6},
        {"wrong checksum after a mismatch: still a resend request",
         {good("0E"), damaged("42"), good("42")},
         {"00 02 01", "22 02 01", "81 02 01"},
         {"Checksum invalid"},
         0,
         4},
        {"reader asks again: the very same frame",
         {resendAsk, good("20")},
         {"00 02 01", "00 02 01"},
         {"Resending Packet"},
         0,
         2},
        {"reader's ask with a wrong checksum counts as damaged",
         {resendAskDamaged, good("20")},
         {"00 02 01", "81 02 01"},
         {"Checksum invalid"},
         0,
         2},
        {"ask after a resend request repeats the resend request",
         {timeout, resendAsk, good("20")},
         {"00 02 01", "81 02 01", "81 02 01"},
         {"Incomplete packet", "Resending Packet"},
         0,
         2},
        {"seven mismatches: no eighth build, which would repeat the code of the command "
         "before",
         std::vector<ReadStep>(7, good("0E")),
         {"00 02 01", "22 02 01", "44 02 01", "66 02 01", "88 02 01", "AA 02 01", "CC 02 01"},
         {"Converse: Failed to read packet."},
         -1,
         14},
        {"silent reader: ten frames, then failure",
         {},
         join({{"00 02 01"}, times(9, "81 02 01")}),
         tenFailed,
         -1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainReceiveState();
        collector->clear();
        line->clearRecords();
        line->reads.assign(c.reads.begin(), c.reads.end());
        // The codes in the table are worked out from index 0, and the case before has moved it.
        session->sequenceIndex = 0;
        _tagPacket reply{};
        EXPECT_EQ(session->Converse(&reply, command.data(), static_cast<int>(command.size())),
                  c.result);
        Strings frames;
        for (const Bytes& data : line->framesData()) frames.push_back(toHex(data));
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(collector->texts(), c.texts);
        EXPECT_EQ(session->sequenceIndex, c.indexAfter);
        // The reply is compared only after success, because a failed exchange can leave a rejected
        // frame in it.
        if (c.result == 0) {
            // The reply proper, then its checksum and end byte.
            ASSERT_EQ(reply.length, 4);
            EXPECT_EQ(reply.data[0], SequenceCodes[c.indexAfter]);
            EXPECT_EQ(Bytes(reply.data + 1, reply.data + 4), hex("02 01 07"));
            EXPECT_EQ(reply.data[4], reply.checksum);
            EXPECT_EQ(reply.data[5], 0xC1);
        }
    }
}

TEST_F(LinkTest, AFailedExchangeLeavesTheLastFrameReceivedInTheReply) {
    // The checksum is tested before the sequence code, so these frames count as damaged whatever
    // index the exchange begins with. There is one for each of the ten transmissions.
    for (int i = 0; i < 10; ++i) line->chunk(frameOf(hex("20 05 06 07"), 0x00));
    _tagPacket reply{};
    EXPECT_EQ(session->Converse(&reply, EmptyPacket, 1), -1);
    EXPECT_EQ(line->frames.size(), 10u);
    EXPECT_EQ(collector->texts(),
              join({times(10, "Checksum invalid"), {"Converse: Failed to read packet."}}));
    ASSERT_EQ(reply.length, 4);
    EXPECT_EQ(Bytes(reply.data, reply.data + 4), hex("20 05 06 07"));
}

TEST_F(LinkTest, ResendRequestsOnTheWire) {
    struct Case {
        Bytes command;
        const char* wire;
    };
    // The 81 replaces byte 0 and the rest of the command stays, so the checksum has to be worked
    // out again: 81 alone gives 7F, and 81 + 01 + 03 + 04 is 89, which gives 77.
    const Case cases[] = {{{0x00}, "C0 81 7F C1"}, {hex("00 01 03 04"), "C0 81 01 03 04 77 C1"}};
    for (const Case& c : cases) {
        line->clearRecords();
        line->timeout();
        line->chunk(frameOf(hex("20")));
        session->sequenceIndex = 0;
        _tagPacket reply{};
        EXPECT_EQ(session->Converse(&reply, c.command.data(), static_cast<int>(c.command.size())),
                  0);
        ASSERT_EQ(line->frames.size(), 2u);
        EXPECT_EQ(toHex(line->frames[1]), c.wire);
        EXPECT_EQ(session->sequenceIndex, 2);
    }
}

TEST_F(LinkTest, UnreadInputStaysForTheNextExchange) {
    // Two replies in one read: the second exchange finds its reply without reading the port.
    line->chunk(concat({frameOf(hex("20 01")), frameOf(hex("42 02"))}));
    _tagPacket reply{};
    session->sequenceIndex = 0;
    // The first exchange is stamped 00 and takes the reply 20, the second is stamped 22 and takes
    // 42. If Converse emptied the input before sending, the second reply would be lost.
    EXPECT_EQ(session->Converse(&reply, EmptyPacket, 1), 0);
    EXPECT_EQ(session->Converse(&reply, EmptyPacket, 1), 0);
    EXPECT_EQ(reply.data[1], 0x02);
    EXPECT_EQ(line->readSizes.size(), 1u);
}

}  // namespace
}  // namespace zorv::test
