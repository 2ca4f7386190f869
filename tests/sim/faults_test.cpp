// Faults injected by rule and at random, and the host's way back from each.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

#include "sim/reader_fixture.h"

using namespace zorv::test;
using zorv::sim::Fault;
using zorv::sim::FaultRule;
using zorv::sim::Options;
using zorv::sim::PictureStore;
using zorv::sim::RandomFaults;

namespace {

// This is long enough for an unpaced reply only. A paced test raises its own copy in `quiet`,
// because at 9600 a block of 200 bytes alone needs about 208 ms.
constexpr int kQuiet = 150;  // ms a reply may take before the host gives up on it

class FaultTest : public ReaderFixture {
protected:
    int quiet = kQuiet;

    // The host's handling of one exchange, in short: a resend request after silence or a
    // damaged reply, the same frame again when asked, a fresh code pair after a wrong code.
    // `first` sees the reader's first reaction and the code expected. nullopt after ten
    // transmissions.
    using Watch = std::function<void(const std::optional<Frame>&, uint8_t)>;
    std::optional<Frame> converse(const Bytes& command, const Watch& first = {}) {
        Bytes packet = withCode(seq.command(), command);
        uint8_t expected = seq.reply();
        // The pair is used up as soon as it is read, so the next call starts on fresh codes
        // however this exchange ends. From index 0 the command takes code 1 and expects code 2;
        // the index is then 2, and a fresh pair would be codes 3 and 4.
        seq.advance();
        bool mismatch = false;
        for (int attempt = 0; attempt < 10; ++attempt) {
            EXPECT_TRUE(host->send(frameOf(packet)));
            const auto reply = host->receive(quiet);
            if (attempt == 0 && first) first(reply, expected);
            // Silence always leads to a resend request. A damaged reply does so only until a wrong
            // code has been seen; after that it falls through to the last branch and starts a
            // fresh pair. `mismatch` is not cleared again within the call.
            if (!reply || (!reply->intact && !mismatch)) {
                // Only the code changes: the command's body stays in the packet behind 0x81.
                // `expected` stays too, since the repeated reply should carry the code first
                // agreed.
                packet[0] = 0x81;
            } else if (reply->intact && reply->data == Bytes{0x81}) {
                // asked for the same frame again
            } else if (reply->intact && reply->data[0] == expected) {
                // Reading data[0] needs the intact test before it: an intact frame has at least
                // one byte left after its checksum is taken off, while a damaged one may be empty.
                return reply;
            } else {
                mismatch = true;
                packet = withCode(seq.command(), command);
                expected = seq.reply();
                seq.advance();
            }
        }
        return std::nullopt;
    }

    // The picture fetched with converse, so that it survives faults.
    using BlockWatch = std::function<void(int, const std::optional<Frame>&, uint8_t)>;
    // Each exchange goes through converse, and the loop ends when byte 3 of a block is 3. A failed
    // exchange or a block too short to hold that byte ends it as well, with a test failure and the
    // bytes gathered so far.
    Bytes robustDownload(uint8_t n, const BlockWatch& first = {}) {
        Bytes file;
        int exchangeNo = 0;
        // `exchangeNo` is captured by reference, so the watcher sees the current number: 0 for
        // SelectDownload, 1 for the first NextDownloadBlock. It must therefore be raised before
        // the next converse, not after.
        auto watch = [&](const std::optional<Frame>& reply, uint8_t expected) {
            if (first) first(exchangeNo, reply, expected);
        };
        auto block = converse(selectDownload(n), watch);
        // The reply to SelectDownload has four more bytes ahead of its picture data than the later
        // blocks have, 11 against 7.
        size_t skip = 11;
        while (block && block->data.size() >= 4) {
            append(file, *block, skip);
            skip = 7;
            if (block->data[3] == 3) return file;
            ++exchangeNo;
            block = converse(nextDownload(), watch);
        }
        ADD_FAILURE() << "download broke off after " << file.size() << " bytes";
        return file;
    }
};

// These are the four outcomes of one receive: a frame that is not intact, an intact one with a
// code that is neither the expected one nor 0x81, an intact one holding 0x81 alone, and nullopt.
enum class Reaction { Damaged, WrongCode, ResendAsk, Nothing };

struct FaultCase {
    Fault fault;
    Reaction reaction;  // what the host sees first
    bool recovers;
};

// The line the faults happen on.
struct LineCase {
    const char* name;
    bool pace;
    const char* adapter;
};
const LineCase kUnpaced{"unpaced", false, "none"};
const LineCase kPaced{"paced", true, "none"};
const LineCase kPacedUsb{"paced_usb", true, "usb:4ms"};

// A line for the faults: unpaced with a built-in picture; paced at 9600 with a picture and
// blocks small enough for the host's patience to outlast a reply's line time.
Options faultLine(const LineCase& line, int* quiet) {
    Options options;
    options.pace = line.pace;
    options.adapter = *zorv::sim::parseAdapter(line.adapter);
    if (line.pace) {
        options.blockSize = 200;
        // 1100 bytes in blocks of 200 make six blocks, so the download is still under way at the
        // fourth reply, where the rule tests place their fault.
        options.store.pictures = {PictureStore::synthetic("DSC00001.JPG", 1100, 9)};
        *quiet = 1000;
    } else {
        options.blockSize = 3000;
        options.store.pictures = {PictureStore::builtIn().pictures[0]};
    }
    return options;
}

class FaultRuleTest : public FaultTest,
                      public ::testing::WithParamInterface<std::tuple<FaultCase, LineCase>> {};

// Places one fault on the fourth reply, compares the host's first reaction with the one listed for
// it, and then requires either a picture equal to the original or lasting silence.
TEST_P(FaultRuleTest, HostSeesTheFaultAndTheDownloadStaysWhole) {
    const FaultCase c = std::get<0>(GetParam());
    Options options = faultLine(std::get<1>(GetParam()), &quiet);
    options.rules = {{c.fault, 4}};  // contact, SelectDownload, NextDownloadBlock, then this
    // Copied now because the options are moved into the reader on the next line.
    const Bytes picture = options.store.pictures[0].data;
    start(std::move(options));
    ASSERT_TRUE(converse(contact()));

    bool seen = false;
    auto check = [&](int exchangeNo, const std::optional<Frame>& reply, uint8_t expected) {
        // Exchange 2 is the second NextDownloadBlock. Contact is reply 1 and exchanges 0 and 1 are
        // replies 2 and 3, so exchange 2 meets the rule's number 4.
        if (exchangeNo != 2) return;
        seen = true;
        switch (c.reaction) {
            case Reaction::Damaged:
                // ASSERT leaves only the lambda here, which is enough to keep the lines below from
                // reading an empty optional.
                ASSERT_TRUE(reply);
                EXPECT_FALSE(reply->intact);
                break;
            case Reaction::WrongCode:
                ASSERT_TRUE(reply);
                EXPECT_TRUE(reply->intact);
                EXPECT_NE(reply->data[0], expected);
                EXPECT_NE(reply->data[0], 0x81);
                break;
            case Reaction::ResendAsk:
                ASSERT_TRUE(reply);
                EXPECT_TRUE(reply->intact);
                EXPECT_EQ(reply->data, Bytes{0x81});
                break;
            case Reaction::Nothing:
                EXPECT_FALSE(reply);
                break;
        }
    };
    if (c.recovers) {
        EXPECT_EQ(robustDownload(1, check), picture);
    } else {
        // The exchanges are made by hand here, since converse would go on to ten transmissions
        // against a silent reader. The two calls use up replies 2 and 3, and check is then given
        // exchange number 2 directly.
        ASSERT_TRUE(converse(selectDownload(1)));
        ASSERT_TRUE(converse(nextDownload()));
        // Neither the command nor the host's resend request nor a new command gets an answer.
        const Bytes command = withCode(seq.command(), nextDownload());
        ASSERT_TRUE(host->send(frameOf(command)));
        check(2, host->receive(quiet), seq.reply());
        Bytes request = command;
        request[0] = 0x81;
        ASSERT_TRUE(host->send(frameOf(request)));
        EXPECT_FALSE(host->receive(quiet));
        ASSERT_TRUE(host->send(frameOf({0x0E})));
        EXPECT_FALSE(host->receive(quiet));
        // The silence must come from the fault and not from a reader that has stopped, which would
        // look the same from the line.
        EXPECT_TRUE(reader->serving());
    }
    // Without this, a download that ended before exchange 2 would pass with its reaction
    // unchecked.
    EXPECT_TRUE(seen);
    // Later replies and repeats must not set the rule off again: it fires once, at its number.
    EXPECT_EQ(reader->stats().faultsInjected, 1u);
    bool logged = false;
    for (const auto& entry : reader->log()) {
        logged |= entry.note.find(zorv::sim::faultName(c.fault)) != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// HangUp is absent because it ends the line itself and leaves no exchange to judge; HangUpTest
// covers it. DropReply and LoseCommand look alike to the host, as silence followed by recovery.
const FaultCase kFaultCases[] = {
    {Fault::BadChecksum, Reaction::Damaged, true},
    {Fault::WrongSequence, Reaction::WrongCode, true},
    {Fault::AskResend, Reaction::ResendAsk, true},
    {Fault::DropReply, Reaction::Nothing, true},
    {Fault::LoseCommand, Reaction::Nothing, true},
    {Fault::Garble, Reaction::Damaged, true},
    {Fault::FallSilent, Reaction::Nothing, false},
};
// Through the adapter: a damaged reply, a missing one, one out of step, and silence.
const FaultCase kAdapterCases[] = {
    {Fault::Garble, Reaction::Damaged, true},
    {Fault::DropReply, Reaction::Nothing, true},
    {Fault::WrongSequence, Reaction::WrongCode, true},
    {Fault::FallSilent, Reaction::Nothing, false},
};

// GoogleTest takes only letters, digits and underscores in these names and wants them unique
// within a suite. Hence the dashes are replaced, and a paced line adds its own name: a fault
// called garble gives garble and garble_paced.
std::string caseName(const ::testing::TestParamInfo<std::tuple<FaultCase, LineCase>>& info) {
    std::string name = zorv::sim::faultName(std::get<0>(info.param).fault);
    for (char& ch : name) {
        if (ch == '-') ch = '_';
    }
    const LineCase& line = std::get<1>(info.param);
    return line.pace ? name + "_" + line.name : name;
}

// Seven faults on two lines make fourteen tests. The adapter suite below adds four, on the one
// line that has an adapter.
INSTANTIATE_TEST_SUITE_P(Rules, FaultRuleTest,
                         ::testing::Combine(::testing::ValuesIn(kFaultCases),
                                            ::testing::Values(kUnpaced, kPaced)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(RulesThroughAdapter, FaultRuleTest,
                         ::testing::Combine(::testing::ValuesIn(kAdapterCases),
                                            ::testing::Values(kPacedUsb)),
                         caseName);

class HangUpTest : public FaultTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(HangUpTest, HangUpMakesTheHostsReadFail) {
    Options options = faultLine(GetParam(), &quiet);
    // Contact is reply 1, so the line drops at the answer to the image count.
    options.rules = {{Fault::HangUp, 2}};
    start(std::move(options));
    ASSERT_TRUE(converse(contact()));
    // Sent without converse, which would take the hang-up for silence and keep transmitting.
    ASSERT_TRUE(host->send(frameOf(withCode(seq.command(), imageCount()))));
    pollfd p{host->fd(), POLLIN, 0};
    // poll reports POLLHUP even though only POLLIN was asked for, so the wait ends at the hang-up
    // and not at the two-second limit.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    uint8_t byte;
    // Both end of file and an error count as a failed read. The write is held to EIO exactly, with
    // errno cleared first so that an older value cannot satisfy the check.
    EXPECT_LE(::read(host->fd(), &byte, 1), 0);
    errno = 0;
    EXPECT_EQ(::write(host->fd(), &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
    // The reader may still be winding down when the host notices the hang-up, so it gets up to 200
    // waits of 10 ms.
    for (int i = 0; i < 200 && reader->serving(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(reader->serving());
}

INSTANTIATE_TEST_SUITE_P(lines, HangUpTest, ::testing::Values(kUnpaced, kPaced, kPacedUsb),
                         [](const auto& info) { return std::string(info.param.name); });

// What the host sees for each of a run of commands sent once each.
std::vector<std::string> reactions(uint64_t seed, double rate, uint64_t* faults) {
    Options options;
    // These four faults still bring a frame back. One that left silence would make each hit wait
    // out the full two seconds in receive.
    options.random = RandomFaults{
        seed, rate, {Fault::BadChecksum, Fault::WrongSequence, Fault::AskResend, Fault::Garble}};
    zorv::sim::VirtualReader reader(options);
    std::string error;
    EXPECT_TRUE(reader.start(&error)) << error;
    HostLine host(reader.devicePath());
    std::vector<std::string> seen;
    Sequence seq;
    for (int i = 0; i < 40; ++i) {
        // The command is a lone sequence byte, and the host moves on to the next pair whatever
        // comes back. With no repeats, entry i of the result belongs to command i.
        host.send(frameOf({seq.command()}));
        seq.advance();
        const auto reply = host.receive(2000);
        // The bytes are added in decimal, so damaged replies are compared by content too. A resend
        // request reads "ok 129", and a missing reply "none".
        std::string text = reply ? (reply->intact ? "ok" : "bad") : "none";
        if (reply) {
            for (uint8_t b : reply->data) text += " " + std::to_string(b);
        }
        seen.push_back(text);
    }
    *faults = reader.stats().faultsInjected;
    return seen;
}

TEST(RandomFaults, RepeatForTheSameSeed) {
    uint64_t faultsA = 0, faultsB = 0, faultsC = 0, faultsNone = 0;
    const auto a = reactions(7, 0.5, &faultsA);
    const auto b = reactions(7, 0.5, &faultsB);
    const auto c = reactions(8, 0.5, &faultsC);
    EXPECT_EQ(a, b);
    EXPECT_EQ(faultsA, faultsB);
    // At rate 0.5 about 20 of the 40 commands should be hit. The wide bounds only show that faults
    // occur often but not every time.
    EXPECT_GT(faultsA, 5u);
    EXPECT_LT(faultsA, 35u);
    EXPECT_NE(a, c);
    reactions(7, 0.0, &faultsNone);
    EXPECT_EQ(faultsNone, 0u);
}

TEST_F(FaultTest, DownloadSurvivesRandomFaults) {
    Options options;
    options.blockSize = 1500;
    // FallSilent and HangUp are left out because converse cannot get past them. The fixed seed
    // keeps a failing run repeatable.
    options.random = RandomFaults{3,
                                  0.1,
                                  {Fault::BadChecksum, Fault::WrongSequence, Fault::AskResend,
                                   Fault::DropReply, Fault::LoseCommand, Fault::Garble}};
    start(std::move(options));
    ASSERT_TRUE(converse(contact()));
    // The command counts pictures from 1 and the store from 0, so picture 3 is pictures[2].
    EXPECT_EQ(robustDownload(3), PictureStore::builtIn().pictures[2].data);
    EXPECT_GT(reader->stats().faultsInjected, 3u);
}

TEST(FaultNames, ParseBackAndRulesReadNameAtNumber) {
    for (Fault fault : zorv::sim::allFaults()) {
        EXPECT_EQ(zorv::sim::parseFault(zorv::sim::faultName(fault)), fault);
    }
    // A new fault must raise this count, and its name must parse back in the loop above.
    EXPECT_EQ(zorv::sim::allFaults().size(), 8u);
    EXPECT_FALSE(zorv::sim::parseFault("Drop"));
    EXPECT_FALSE(zorv::sim::parseFault(""));

    const auto rule = zorv::sim::parseFaultRule("garble@12");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->fault, Fault::Garble);
    EXPECT_EQ(rule->reply, 12);
    // Between them these lack a number or a name, use an unknown name, go below 1, carry a
    // trailing letter, or give a number beyond 32 bits.
    for (const char* bad :
         {"drop", "drop@", "drop@0", "drop@-1", "drop@5x", "x@1", "@3", "drop@99999999999"}) {
        EXPECT_FALSE(zorv::sim::parseFaultRule(bad)) << bad;
    }
}

}  // namespace
