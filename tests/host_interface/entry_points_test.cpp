// The entry points as the host calls them: identification, diagnostics, opening and closing
// the one session, and the picture calls without a ready session.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "host_interface/entry_points.h"
#include "host_interface/plugin_state.h"
#include "reader/reader_fixture.h"
#include "reader/reader_protocol.h"
#include "settings/plugin_settings.h"
#include "support/scratch_dir.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using zorv::test::FakeReader;
using zorv::test::PortFactoryScope;
using zorv::test::ReaderTest;

// The entry points are called in-process against a fake line and reader, and the tests compare
// return values, the events and frames the line recorded, and the texts the collector received.
// The plugin holds its one session in the global stickReader, so every test shares it and each
// open needs a close, also an open that failed. The settings folder and the port factory are
// replaced before any openCamera, and TearDown closes the session before it puts them back.
class EntryPointTest : public ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        // The plugin reads its settings when it opens, so this has to be in place before the first
        // openCamera. It also keeps a test that saves settings away from the user's own file.
        configHome.emplace("XDG_CONFIG_HOME", config);
        scope = std::make_unique<PortFactoryScope>(line);
        reader = std::make_unique<FakeReader>(line);
    }
    void TearDown() override {
        // Tests may end with a session open, or stop early at a failed ASSERT. Closing when
        // nothing is held does nothing, so the call fits both.
        closeCamera();
        scope.reset();
        configHome.reset();
        ReaderTest::TearDown();
    }

    std::unique_ptr<PortFactoryScope> scope;
    std::unique_ptr<FakeReader> reader;
    ScratchDir scratch{"zorv-entry"};
    // Built from scratch, which therefore has to be declared above it: members are initialised in
    // the order of their declaration.
    fs::path config = scratch.path();
    std::optional<ScopedEnv> configHome;
};

// ---- identification

TEST_F(EntryPointTest, VersionRecordWritesOnlyItsFieldsAndTexts) {
    version_info record;
    // Whatever the plugin leaves alone keeps 0xFF, which sets it apart from the zeros the plugin
    // writes. The checks of the untouched bytes at the end rest on this.
    memset(&record, 0xFF, sizeof record);
    getPluginVersion(record);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);

    // Comparing with a number in memory makes the check hold in either byte order.
    const uint32 one = 1;
    EXPECT_EQ(memcmp(bytes, &one, 4), 0);
    for (int i = 4; i < 20; ++i) EXPECT_EQ(bytes[i], 0) << i;

    // sizeof counts the terminating zero, so the notice and its end must fit the 64 bytes from
    // offset 20 to 83.
    const char notice[] = ZORV_LEGAL_NOTICE;
    static_assert(sizeof notice <= 64, "the notice fits short_info");
    EXPECT_EQ(memcmp(bytes + 20, notice, sizeof notice), 0);
    const char longInfo[] = "ZORV Sony Memory Stick Reader Plugin.";
    // The text starts at offset 84, so its 37 characters end at 120, its zero is byte 121, and
    // from 122 on nothing may be written.
    ASSERT_EQ(strlen(longInfo), 37u);
    EXPECT_EQ(memcmp(bytes + 84, longInfo, sizeof longInfo), 0);
    EXPECT_EQ(bytes[121], 0);

    for (size_t i = 20 + sizeof notice; i < 84; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
    for (size_t i = 122; i < sizeof record; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
}

TEST_F(EntryPointTest, TheCameraIsAppendedToWhateverTheListHolds) {
    const std::string camera = "Sony Serial Memory Stick Reader (MSAC-SR1)";
    struct Case {
        std::vector<std::string> before;
        int calls;
        std::vector<std::string> after;
    };
    // Calls neither clear the list nor look for the camera in it: a second call adds a second
    // entry.
    const Case cases[] = {
        {{}, 1, {camera}},
        {{}, 2, {camera, camera}},
        {{"A", "B"}, 1, {"A", "B", camera}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list = c.before;
        for (int i = 0; i < c.calls; ++i) getSupportedCameras(list);
        EXPECT_EQ(list, c.after);
    }
}

TEST_F(EntryPointTest, LevelThreeNamesAreClearedAndTheHostsTextsKept) {
    std::map<char*, char*> names;
    EXPECT_EQ(getLevel3FunctionNames(names), 0);
    EXPECT_TRUE(names.empty());

    // The texts are arrays on the stack, which must not be freed. Clearing the map drops only its
    // pointers, so the arrays read the same afterwards.
    char key1[] = "one", value1[] = "first", key2[] = "two", value2[] = "second";
    names[key1] = value1;
    names[key2] = value2;
    EXPECT_EQ(getLevel3FunctionNames(names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_STREQ(key1, "one");
    EXPECT_STREQ(value2, "second");
}

TEST_F(EntryPointTest, ApiRevisionIsTwoBeforeDuringAndAfterASession) {
    EXPECT_EQ(get_ZORV_API_Revision(), 2);
    ASSERT_EQ(openCamera(), 0);
    EXPECT_EQ(get_ZORV_API_Revision(), 2);
    closeCamera();
    EXPECT_EQ(get_ZORV_API_Revision(), 2);
}

// ---- diagnostics

TEST_F(EntryPointTest, DebugFormatsEachOverload) {
    const std::string longText(5000, 'L');
    struct Case {
        std::function<void()> call;
        std::string text;
    };
    // The two-argument forms put one space between their parts, even if a part is empty or already
    // ends in a space: "Download Path: " and "/d" give two spaces. Percent signs pass through as
    // plain text, and the long case arrives whole, 5000 + 1 + 5000 = 10001 characters.
    const Case cases[] = {
        {[] { debug(BString("Number of Pictures"), 12); }, "Number of Pictures 12"},
        {[] { debug(BString("Number of Pictures"), -1); }, "Number of Pictures -1"},
        {[] { debug(BString(""), BString("detail")); }, " detail"},
        {[] { debug(BString(), BString("detail")); }, " detail"},
        {[] { debug(BString("Download Path: "), BString("/d")); }, "Download Path:  /d"},
        {[] { debug(BString("text"), BString()); }, "text "},
        {[] { debug(BString("plain")); }, "plain"},
        {[] { debug("characters"); }, "characters"},
        {[] { debug(BString("100% %s %n %d")); }, "100% %s %n %d"},
        {[] { debug(BString("a %s"), BString("%d")); }, "a %s %d"},
        {[&] { debug(BString(longText.c_str()), BString(longText.c_str())); },
         longText + " " + longText},
    };
    // All calls are made before the lists are compared, so a message too many shows as well as one
    // missing or out of order.
    for (const Case& c : cases) c.call();
    Strings expected;
    for (const Case& c : cases) expected.push_back(c.text);
    EXPECT_EQ(collector->texts(), expected);
    for (uint32 what : collector->whats) EXPECT_EQ(what, 0x01012000u);
    for (const std::string& name : collector->plugnames) EXPECT_EQ(name, "libzorv_msac-sr1");
}

TEST_F(EntryPointTest, MessagesArriveInOrderAndStopWhenTheTargetIsCleared) {
    for (int i = 0; i < 200; ++i) debug(BString("message"), i);
    EXPECT_EQ(setMessageTarget(nullptr), 0);
    debug("after");
    debug(BString("after"), 1);
    debug(BString("after"), BString("x"));
    const Strings texts = collector->texts();
    ASSERT_EQ(texts.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(texts[i], "message " + std::to_string(i));

    EXPECT_EQ(setMessageTarget(collector), 0);
    debug("again");
    EXPECT_EQ(collector->texts().back(), "again");
}

// ---- opening and closing

TEST_F(EntryPointTest, OpenUsesTheSettingsDefaultsWhenNoFileExists) {
    ASSERT_EQ(openCamera(), 0);
    ASSERT_NE(stickReader, nullptr);
    EXPECT_EQ(line->events[4], "Open serial1");
    EXPECT_EQ(SetTransferRate[3], 4);
    EXPECT_EQ(closeCamera(), 0);
    EXPECT_EQ(stickReader, nullptr);
    EXPECT_EQ(line->portsAlive, 0);
    EXPECT_EQ(closeCamera(), 0);  // nothing held: nothing done
}

TEST_F(EntryPointTest, OpenRereadsWhatTheWindowSaved) {
    {
        // The lock covers the assignments and the save together, and the block ends it before
        // openCamera is called.
        std::lock_guard<std::recursive_mutex> guard(settings_guard());
        serialportsetting = "/dev/ttyFAKE9";
        speed = B_38400_BPS;
        SaveSettingsToFile();
        // Changed again but not saved: an open that used these variables as they stand would take
        // serial7 at 9600 and fail the checks below.
        serialportsetting = "serial7";
        speed = B_9600_BPS;
    }
    ASSERT_EQ(openCamera(), 0);
    EXPECT_EQ(line->events[4], "Open /dev/ttyFAKE9");
    // The byte at index 3 of the rate command follows the speed in use: 2 for the saved 38400,
    // where the defaults gave 4.
    EXPECT_EQ(SetTransferRate[3], 2);
    EXPECT_EQ(stickReader->portSpeed, B_38400_BPS);
}

TEST_F(EntryPointTest, AnOpenThatFailsStillHoldsTheSessionUntilClosed) {
    reader->silentFrom = 1;
    // After -1 the port is still alive, so the host has to call closeCamera after a failed open
    // too.
    EXPECT_EQ(openCamera(), -1);
    EXPECT_NE(stickReader, nullptr);
    EXPECT_EQ(line->portsAlive, 1);
    EXPECT_EQ(closeCamera(), 0);
    EXPECT_EQ(stickReader, nullptr);
    EXPECT_EQ(line->portsAlive, 0);
}

TEST_F(EntryPointTest, OpeningAgainClosesTheHeldSessionFirst) {
    ASSERT_EQ(openCamera(), 0);
    // From here the events are those of the second open alone. The count of ports made is not
    // reset, so it reads 2 with the first open's port.
    line->clearRecords();
    ASSERT_EQ(openCamera(), 0);
    EXPECT_EQ(line->portsMade, 2);
    EXPECT_EQ(line->portsAlive, 1);
    // The old port is closed and gone before the new one opens.
    const auto at = [&](const std::string& event) {
        return std::find(line->events.begin(), line->events.end(), event) - line->events.begin();
    };
    EXPECT_LT(at("Close"), at("destroyed"));
    EXPECT_LT(at("destroyed"), at("Open serial1"));
    // An event that is not there gets the index size(). This line shows that the open was
    // recorded, and with the two comparisons above that the close and the destruction were too,
    // since both lie before it.
    EXPECT_LT(at("Open serial1"), static_cast<long>(line->events.size()));
}

// ---- picture calls without a ready session

TEST_F(EntryPointTest, PictureCallsWithoutAReadySessionAnswerMinusOneAndTouchNothing) {
    enum class Held { None, PortDidNotOpen, ReaderSilent };
    const Held helds[] = {Held::None, Held::PortDidNotOpen, Held::ReaderSilent};
    for (Held held : helds) {
        SCOPED_TRACE(static_cast<int>(held));
        // A failed open still holds its session, so the one from the round before has to go first.
        closeCamera();
        // Both the port's result and the reader's silence are set anew each round, so that just
        // one fault at a time is at work.
        line->openResult = held == Held::PortDidNotOpen ? B_ENTRY_NOT_FOUND : 3;
        reader->silentFrom = held == Held::ReaderSilent ? 1 : 0;
        if (held != Held::None) {
            EXPECT_EQ(openCamera(), -1);
        }
        // Cleared after the open, so that the frames and texts checked below can only come from
        // the picture calls.
        line->clearRecords();
        collector->clear();
        const int32 index = stickReader != nullptr ? stickReader->currentPicture : 0;

        int count = 99;
        EXPECT_EQ(getNumberofPics(count), -1);
        // The count is the one output written on failure, from 99 to 0. The name, bitmap, size and
        // date below keep what the host put there.
        EXPECT_EQ(count, 0);
        EXPECT_EQ(setCurrentPicture(3), -1);
        char sentinel[] = "host's";
        char* name = sentinel;
        EXPECT_EQ(getImageName(name), -1);
        EXPECT_EQ(name, sentinel);
        // Only the address counts: no bitmap lies there, so the plugin must hand the pointer back
        // without using it.
        BBitmap* bitmap = reinterpret_cast<BBitmap*>(&sentinel);
        EXPECT_EQ(getThumbnail(bitmap), -1);
        EXPECT_EQ(bitmap, reinterpret_cast<BBitmap*>(&sentinel));
        EXPECT_EQ(downloadPicture(BPath(config.c_str())), -1);
        EXPECT_TRUE(fs::is_empty(config));
        int size = 5;
        char* date = sentinel;
        EXPECT_EQ(getImageSize(size), -1);
        EXPECT_EQ(getImageDate(date), -1);
        EXPECT_EQ(size, 5);
        EXPECT_EQ(date, sentinel);
        EXPECT_EQ(takePicture(), -1);

        EXPECT_TRUE(line->frames.empty());
        if (stickReader != nullptr) {
            EXPECT_EQ(stickReader->currentPicture, index);
        }
        // Eight calls were made but five texts are expected, so some of them fail without a word.
        // deletePicture comes after this comparison, which keeps anything it sends out of the
        // count.
        EXPECT_EQ(collector->texts(), Strings(5, "Reader not ready"));
        EXPECT_EQ(deletePicture(), -1);
    }
}

}  // namespace
}  // namespace zorv::test
