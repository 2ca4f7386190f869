// Checks of what the user types: speeds, port names, picture numbers and durations.
#include <gtest/gtest.h>

#include "durations.h"
#include "importer/errors.h"
#include "importer/selection.h"
#include "importer/session/settings.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

// Gives texts as a user would type them to parseSpeedArgument(), cli::parseWaitLimit(),
// portNameProblem() and resolveSelection(), and checks the value or the refusal. The first, second
// and last refuse by throwing CommandError, so a test calls them inside try, records a failure if
// the call returns, and looks at the exit status or the message in the catch. portNameProblem()
// throws nothing here: its result counts as true when the name is bad. Selections are checked
// twice, in a table for the numbers they give and in a list for the wording of the errors.
TEST(ParseSpeedArgument, TakesTheFiveSpeedsOnly) {
    const std::pair<const char*, int> good[] = {
        {"9600", 0}, {"19200", 1}, {"38400", 2}, {"57600", 3}, {"115200", 4}};
    for (const auto& [text, index] : good) EXPECT_EQ(parseSpeedArgument(text), index) << text;
    // 4294976896 is 2^32 + 9600 and would pass as 9600 if it were cut to 32 bits. 230400 is a
    // proper number but not one of the five.
    for (const char* bad :
         {"12345", "", "abc", "-9600", "9600x", " 9600", "4294976896", "0", "230400"}) {
        try {
            parseSpeedArgument(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const CommandError& error) {
            EXPECT_EQ(error.status(), kExitUsage);
            // None of the bad texts holds 115200, so finding it shows that the message names a
            // valid speed and does not just echo the input.
            EXPECT_NE(std::string(error.what()).find("115200"), std::string::npos);
        }
    }
}

TEST(ParseWaitLimit, TakesSecondsMinutesAndHoursInARow) {
    // A number without a unit counts as seconds; 1h30m is 3600 + 1800 = 5400.
    const std::pair<const char*, long> good[] = {{"20s", 20},     {"5m", 300}, {"1h", 3600},
                                                 {"1h30m", 5400}, {"90", 90},  {"0", 0}};
    for (const auto& [text, seconds] : good)
        EXPECT_EQ(cli::parseWaitLimit(text), std::chrono::seconds(seconds)) << text;
    // 1h30 is refused although 90 alone is good: after a unit, the next number needs one too. The
    // twenty nines do not fit 64 bits; 9999999h would be 35999996400 seconds.
    for (const char* bad :
         {"", "5x", "1h30", "-5", "20 s", "s", "1.5m", "99999999999999999999", "9999999h"}) {
        try {
            cli::parseWaitLimit(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const CommandError& error) {
            EXPECT_EQ(error.status(), kExitUsage);
            EXPECT_NE(std::string(error.what()).find("--wait"), std::string::npos);
        }
    }
}

TEST(PortNameProblem, AcceptsNamesAndAbsolutePathsThatFitTheFile) {
    for (const char* good : {"serial1", "/dev/ttyUSB0", "/dev/pts/12", "COM 1"})
        EXPECT_FALSE(portNameProblem(good)) << good;
    // The last name has 5 + 60 = 65 characters; the exact limit is tested below from both sides,
    // 58 fitting and 59 not.
    for (std::string bad : {std::string(""), std::string("dev/ttyS0"), std::string("a\nb"),
                            std::string("/dev/") + std::string(60, 'x')})
        EXPECT_TRUE(portNameProblem(bad)) << bad;
    EXPECT_FALSE(portNameProblem(std::string(58, 'p')));
    EXPECT_TRUE(portNameProblem(std::string(59, 'p')));
}

struct SelectionCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* label;
    Selection selection;
    int count;
    std::vector<int> expected;  // empty with `usage`: a usage error
    // Needed beside expected, because an empty list can also be right: none_there expects no
    // pictures and no error.
    bool usage;
};

class ResolveSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ResolveSelectionTest, Resolves) {
    const SelectionCase& c = GetParam();
    if (!c.usage) {
        EXPECT_EQ(resolveSelection(c.selection, c.count), c.expected);
        return;
    }
    try {
        resolveSelection(c.selection, c.count);
        ADD_FAILURE() << "no error";
    } catch (const CommandError& error) {
        EXPECT_EQ(error.status(), kExitUsage);
    }
}

// In each_once, 2-4 gives 2, 3 and 4, then 3,1 adds 1, 4- adds 5 and 2 adds nothing, so the result
// is 1 to 5, ascending. No words at all mean every picture, even on an empty stick, but a number
// asked of an empty stick is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveSelectionTest,
    ::testing::Values(
        SelectionCase{"default_all", {false, {}}, 3, {1, 2, 3}, false},
        SelectionCase{"all_flag", {true, {}}, 2, {1, 2}, false},
        SelectionCase{"none_there", {false, {}}, 0, {}, false},
        SelectionCase{"some", {false, {"3", "1"}}, 3, {1, 3}, false},
        SelectionCase{"zero", {false, {"0"}}, 3, {}, true},
        SelectionCase{"too_big", {false, {"9999"}}, 3, {}, true},
        SelectionCase{"huge", {false, {"99999999999999"}}, 3, {}, true},
        SelectionCase{"not_a_number", {false, {"two"}}, 3, {}, true},
        SelectionCase{"negative", {false, {"-1"}}, 3, {}, true},
        SelectionCase{"empty_stick", {false, {"1"}}, 0, {}, true},
        SelectionCase{"all_and_numbers", {true, {"1"}}, 3, {}, true},
        SelectionCase{"range", {false, {"2-4"}}, 5, {2, 3, 4}, false},
        SelectionCase{"open_range", {false, {"3-"}}, 5, {3, 4, 5}, false},
        SelectionCase{"list", {false, {"5,1,3"}}, 5, {1, 3, 5}, false},
        SelectionCase{"each_once", {false, {"2-4", "3,1", "4-", "2"}}, 5, {1, 2, 3, 4, 5}, false},
        SelectionCase{"blank_after_comma", {false, {"1,", "3"}}, 5, {1, 3}, false},
        SelectionCase{"one_long_range", {false, {"1-1"}}, 5, {1}, false},
        SelectionCase{"backwards", {false, {"4-2"}}, 5, {}, true},
        SelectionCase{"range_past_end", {false, {"4-6"}}, 5, {}, true},
        SelectionCase{"open_past_end", {false, {"6-"}}, 5, {}, true},
        SelectionCase{"two_dashes", {false, {"1-2-3"}}, 5, {}, true},
        SelectionCase{"only_commas", {false, {","}}, 5, {}, true}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.label; });

// The sentence names the part that is wrong, within the word it came in.
TEST(ResolveSelection, NamesTheBadPart) {
    // The "(in ...)" stands only where the word holds more than the bad part: 2-x is wrong as a
    // whole, while in 3-9 only the 9 is.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"1,x,3"}, "x (in 1,x,3) is not a picture number"},
        {{"2-x"}, "2-x is not a picture number"},
        {{"1,0-2"}, "There is no picture 0 (in 1,0-2): pictures count from 1."},
        {{"1,4-2"}, "The range 4-2 (in 1,4-2) runs backwards: give the lower number first (2-4)."},
        {{"2", "3-9"}, "There is no picture 9 (in 3-9): the Memory Stick holds pictures 1 to 5."},
        {{"1,7"}, "There is no picture 7 (in 1,7): the Memory Stick holds pictures 1 to 5."},
    };
    for (const auto& [words, told] : cases) {
        try {
            resolveSelection(Selection{false, words}, 5);
            ADD_FAILURE() << words[0];
        } catch (const CommandError& error) {
            // Only the beginning is compared, so a message may go on after the sentence given.
            EXPECT_EQ(std::string(error.what()).rfind(told, 0), 0u) << error.what();
        }
    }
}

TEST(ResolveSelection, NamesTheValidRange) {
    try {
        resolveSelection(Selection{false, {"9999"}}, 3);
        FAIL();
    } catch (const CommandError& error) {
        EXPECT_NE(std::string(error.what()).find("1 to 3"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace zorv::test
