// The reader hangs up at some point of a session: every call comes back quickly and says it
// failed, the port is released, nothing incomplete sits at a final name, and the next session
// on a reader that is back works. The plugin stays loaded between the two sessions, as in a
// host, so the link's receive state carries over from the broken session into the next.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "cable.h"
#include "support/diagnostics_collector.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

using rel::CableLimits;
using rel::CableOutcome;
using rel::CableSetup;
using rel::CallRecord;
using rel::Phase;
using rel::phaseName;
using rel::PluginApi;
using rel::SessionMap;

enum class Where { First, Middle, Last };

struct CableCase {
    Phase phase;
    Where where;
};

std::string caseName(const ::testing::TestParamInfo<CableCase>& info) {
    std::string name = phaseName(info.param.phase);
    for (char& c : name)
        if (c == ' ') c = '_';
    const char* where[] = {"first", "middle", "last"};
    return name + "_" + where[static_cast<int>(info.param.where)] + "_reply";
}

class PulledCableTest : public ::testing::TestWithParam<CableCase> {
protected:
    static void SetUpTestSuite() {
        std::string error;
        fApi = PluginApi::load(ZORV_BUILD_DIR "/lib/libzorv_msac-sr1.so", &error);
        ASSERT_NE(fApi, nullptr) << error;
        fScratch.emplace("zorv-cable-test");
        fRoot = fScratch->path();
        // The plugin's settings folder; never the user's own.
        fConfigHome.emplace("XDG_CONFIG_HOME", fRoot);
        fCollector.emplace();
        fApi->setMessageTarget(&*fCollector);

        fSetup.api = fApi;
        fSetup.configDir = fRoot;
        // Small pictures in small blocks: every phase takes a few replies, and little time.
        fSetup.store.pictures = {sim::PictureStore::synthetic("DSC00001.JPG", 9000, 1),
                                 sim::PictureStore::synthetic("DSC00002.JPG", 6000, 2)};
        fSetup.blockSize = 1024;
        fSetup.picture = 2;
        std::string mapError;
        ASSERT_TRUE(rel::mapSession(fSetup, &fMap, &mapError)) << mapError;
    }
    static void TearDownTestSuite() {
        if (fApi != nullptr) {
            fApi->closeCamera();
            fApi->setMessageTarget(nullptr);
        }
        fCollector.reset();
        fConfigHome.reset();
        fScratch.reset();
    }

    static const PluginApi* fApi;
    static std::optional<ScratchDir> fScratch;
    static std::optional<ScopedEnv> fConfigHome;
    static std::optional<DiagnosticsCollector> fCollector;
    static std::string fRoot;
    static CableSetup fSetup;
    static SessionMap fMap;
};

const PluginApi* PulledCableTest::fApi = nullptr;
std::optional<ScratchDir> PulledCableTest::fScratch;
std::optional<ScopedEnv> PulledCableTest::fConfigHome;
std::optional<DiagnosticsCollector> PulledCableTest::fCollector;
std::string PulledCableTest::fRoot;
CableSetup PulledCableTest::fSetup;
SessionMap PulledCableTest::fMap;

TEST_P(PulledCableTest, HangUpLosesNothing) {
    ASSERT_NE(fApi, nullptr);
    const CableCase& c = GetParam();
    const int first = fMap.First(c.phase);
    const int last = fMap.Last(c.phase);
    const int reply = c.where == Where::First  ? first
                      : c.where == Where::Last ? last
                                               : (first + last) / 2;
    // A line that is gone answers every read at once: 10 s is a generous bound.
    const CableOutcome outcome =
        rel::pullCable(fSetup, fMap, sim::Fault::HangUp, reply, CableLimits{true, 10, 10});
    std::string calls;
    for (const CallRecord& call : outcome.calls)
        calls += "\n  " + call.name + " -> " + std::to_string(call.result) + " in " +
                 std::to_string(call.seconds) + " s";
    std::string problems;
    for (const std::string& text : outcome.problems) problems += "\n  " + text;
    EXPECT_TRUE(outcome.problems.empty())
        << "hang-up at reply " << reply << " (" << phaseName(c.phase) << "):" << problems
        << "\ncalls:" << calls;
}

INSTANTIATE_TEST_SUITE_P(Phases, PulledCableTest,
                         ::testing::Values(CableCase{Phase::Greeting, Where::First},
                                           CableCase{Phase::SpeedChange, Where::First},
                                           CableCase{Phase::SpeedChange, Where::Last},
                                           CableCase{Phase::Count, Where::Middle},
                                           CableCase{Phase::Name, Where::First},
                                           CableCase{Phase::Thumbnail, Where::Last},
                                           CableCase{Phase::Download, Where::First},
                                           CableCase{Phase::Download, Where::Middle},
                                           CableCase{Phase::Download, Where::Last},
                                           CableCase{Phase::Close, Where::First},
                                           CableCase{Phase::Close, Where::Last}),
                         caseName);

}  // namespace
}  // namespace zorv::test
