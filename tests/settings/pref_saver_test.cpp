/*
 * Pins down the file format and the limits of Pref_Saver, an ordered store of key and value
 * strings kept in one file of the configuration directory. Constructing a store reads the file,
 * AddField and the getters work on the arrays in memory, and SaveFile writes the entries back. The
 * tests prepare a file or add fields, then compare the public arrays or the exact bytes on disk.
 * Limits on keys and values are applied on reading, on adding and again on saving, so several
 * tests meet the same numbers from different sides.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "settings/Pref_Saver.h"
#include "support/config_home_test.h"

namespace zorv::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using namespace std::string_literals;

const char* const kName = "store.prefs";

// Goes through the public arrays up to count instead of using the getters, so order, duplicate
// keys and empty keys all show in a comparison.
Entries entriesOf(const Pref_Saver& store) {
    Entries entries;
    for (int32 i = 0; i < store.count; ++i) entries.emplace_back(store.keys[i], store.values[i]);
    return entries;
}

class PrefSaver : public ConfigHomeTest {
protected:
    std::filesystem::path file() const { return config / kName; }
};

struct ReadCase {
    const char* name;
    // A std::string, because some cases contain NUL bytes that would end a plain C string early.
    std::string file;
    // The number of entries the store may hold. It is independent of the count in the header; the
    // smaller of the two ends the reading.
    int capacity;
    Entries entries;
    const char* resaved;  // what a save right after writes, when the case is about that
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// The header is read as a leading number, and that many lines after it are looked at. A line that
// is skipped still uses up one of them but takes no slot in the store: with a header of 4 and a
// capacity of 2, the lines bad, a, b, c give a and b. A key ends at the first equals sign, and at
// most one space is trimmed on each side of that sign.
const std::vector<ReadCase>& readCases() {
    // Three limits act together: 63 characters for a key, 63 for a value and 68 for both. A key of
    // 63 leaves 5 for the value, and 34 + 34 fits while 34 + 35 does not. Whatever breaks a limit
    // is skipped whole, never cut short, because a shortened key could pass for a different one.
    static const std::vector<ReadCase> cases = {
        {"written form",
         "2 line(s):\nserialport = serial1\nspeed = 4\n",
         10,
         {{"serialport", "serial1"}, {"speed", "4"}},
         nullptr},
        {"no spaces", "1 line(s):\nK=V\n", 10, {{"K", "V"}}, nullptr},
        {"one space trimmed each side", "1 line(s):\nK  =  V\n", 10, {{"K ", " V"}}, nullptr},
        {"first = splits", "1 line(s):\na = b = c\n", 10, {{"a", "b = c"}}, nullptr},
        {"empty value", "1 line(s):\nk = \n", 10, {{"k", ""}}, nullptr},
        {"CR kept", "1 line(s):\nspeed = 4\r\n", 10, {{"speed", "4\r"}}, nullptr},
        {"tabs kept", "1 line(s):\n\tk\t=\tv\t\n", 10, {{"\tk\t", "\tv\t"}}, nullptr},
        {"empty key", "2 line(s):\n=\n = x\n", 10, {{"", ""}, {"", "x"}}, nullptr},
        {"header counts the lines",
         "3 line(s):\na = 1\nb = 2\nc = 3\nd = 4\ne = 5\n",
         10,
         {{"a", "1"}, {"b", "2"}, {"c", "3"}},
         "3 line(s):\na = 1\nb = 2\nc = 3\n"},
        {"bare number header", "2\na = 1\nb = 2\n", 10, {{"a", "1"}, {"b", "2"}}, nullptr},
        {"strtol header", "  +2 whatever\na = 1\nb = 2\n", 10, {{"a", "1"}, {"b", "2"}}, nullptr},
        {"header without digits", "line(s):\na = 1\n", 10, {}, nullptr},
        {"zero header", "0 line(s):\na = 1\n", 10, {}, "0 line(s):\n"},
        {"negative header", "-1 line(s):\na = 1\n", 10, {}, nullptr},
        {"duplicate keys",
         "2 line(s):\nk = first\nk = second\n",
         10,
         {{"k", "first"}, {"k", "second"}},
         "2 line(s):\nk = first\nk = second\n"},
        {"last line without LF",
         "1 line(s):\nlast = no newline",
         10,
         {{"last", "no newline"}},
         nullptr},
        {"empty file", "", 10, {}, nullptr},
        {"lone LF", "\n", 10, {}, nullptr},
        // Lines the header promises but the file lacks give nothing (not a copy of the line
        // before).
        {"missing lines",
         "5 line(s):\na = 1\nb = 2\n",
         10,
         {{"a", "1"}, {"b", "2"}},
         "2 line(s):\na = 1\nb = 2\n"},
        {"header only", "1 line(s):\n", 10, {}, nullptr},
        {"lines without = skipped",
         "3 line(s):\nno equals here\n\na = 1\n",
         10,
         {{"a", "1"}},
         nullptr},
        {"count above capacity",
         "5 line(s):\na = 1\nb = 2\nc = 3\n",
         2,
         {{"a", "1"}, {"b", "2"}},
         nullptr},
        {"skipped lines leave room",
         "4 line(s):\nbad\na = 1\nb = 2\nc = 3\n",
         2,
         {{"a", "1"}, {"b", "2"}},
         nullptr},
        // Limits: an entry is kept only when it reads back the same after a save.
        {"line over 127 skipped whole",
         "2 line(s):\n" + repeat('x', 128) + " = 1\nb = 2\n",
         10,
         {{"b", "2"}},
         nullptr},
        {"thousands of characters",
         "2 line(s):\n" + repeat('=', 5000) + "\nb = 2\n",
         10,
         {{"b", "2"}},
         nullptr},
        {"key of 63 and value of 5",
         "1 line(s):\n" + repeat('k', 63) + " = 12345\n",
         10,
         {{repeat('k', 63), "12345"}},
         nullptr},
        {"key of 64 skipped", "1 line(s):\n" + repeat('k', 64) + " = 1\n", 10, {}, nullptr},
        {"value of 64 skipped", "1 line(s):\nk = " + repeat('v', 64) + "\n", 10, {}, nullptr},
        {"key and value of 68",
         "1 line(s):\n" + repeat('k', 34) + " = " + repeat('v', 34) + "\n",
         10,
         {{repeat('k', 34), repeat('v', 34)}},
         nullptr},
        {"key and value of 69 skipped",
         "1 line(s):\n" + repeat('k', 34) + " = " + repeat('v', 35) + "\n",
         10,
         {},
         nullptr},
        {"NUL in a line skipped", "2 line(s):\na\0b = 1\nc = 2\n"s, 10, {{"c", "2"}}, nullptr},
        {"NUL in the header", "2\0 line(s):\na = 1\nb = 2\n"s, 10, {}, nullptr},
        {"overlong header", "2" + repeat(' ', 200) + "\na = 1\nb = 2\n", 10, {}, nullptr},
        {"binary bytes",
         "1 line(s):\n\x01\x7f=\xff\xfe\n",
         10,
         {{"\x01\x7f", "\xff\xfe"}},
         nullptr},
    };
    return cases;
}

TEST_F(PrefSaver, ReadingRules) {
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        Write(file(), c.file);
        {
            Pref_Saver store(kName, c.capacity);
            EXPECT_EQ(entriesOf(store), c.entries);
            // Reading never writes.
            EXPECT_EQ(Read(file()), c.file);
            if (c.resaved) {
                // SaveFile returns 0 for success and 1 for failure, so its result must not be read
                // as a bool.
                EXPECT_EQ(store.SaveFile(), 0);
                EXPECT_EQ(Read(file()), c.resaved);
            }
        }
        std::filesystem::remove(file());
    }
}

TEST_F(PrefSaver, FileFormatByteForByte) {
    {
        Pref_Saver empty(kName, 10);
        EXPECT_EQ(empty.SaveFile(), 0);
        // An empty store still writes its header, so the file exists after a save even without
        // entries.
        EXPECT_EQ(Read(file()), "0 line(s):\n");
    }
    {
        Pref_Saver store(kName, 10);
        store.AddField("serialport", "serial1");
        store.AddField("speed", 4L);
        EXPECT_EQ(store.SaveFile(), 0);
    }
    EXPECT_EQ(Read(file()), "2 line(s):\nserialport = serial1\nspeed = 4\n");
    Pref_Saver again(kName, 10);
    EXPECT_EQ(entriesOf(again), (Entries{{"serialport", "serial1"}, {"speed", "4"}}));
    // One header text whatever the count.
    again.AddField("x", "y");
    again.SaveFile();
    EXPECT_EQ(Read(file()).substr(0, 11), "3 line(s):\n");
}

TEST_F(PrefSaver, WhatIsSavedReadsBackTheSame) {
    // The first pair is written with two spaces on each side of the equals sign; reading trims one
    // from each, and the pair's own spaces remain. A value may contain equals signs because only
    // the first one on a line splits it.
    const Entries entries = {
        {"key ", " value"},  {"", ""},          {"eq", "a = b=c"}, {"cr", "4\r"},
        {" lead", "trail "}, {"\ttab", "x\ty"}, {"k", ""},
    };
    {
        Pref_Saver store(kName, 10);
        for (const auto& [key, value] : entries) store.AddField(key.c_str(), value.c_str());
        // Checked before saving, so that a difference found later must come from writing or
        // reading the file.
        ASSERT_EQ(entriesOf(store), entries);
        EXPECT_EQ(store.SaveFile(), 0);
    }
    Pref_Saver back(kName, 10);
    EXPECT_EQ(entriesOf(back), entries);
}

TEST_F(PrefSaver, NoFileGivesAnEmptyStore) {
    Pref_Saver store(kName, 10);
    EXPECT_EQ(store.count, 0);
    EXPECT_EQ(store.capacity, 10);
    char text[8] = "keep";
    EXPECT_EQ(store.GetString("k", text, sizeof text), 1);
    // A missing key leaves the caller's text alone, so a default placed in the buffer beforehand
    // survives.
    EXPECT_STREQ(text, "keep");
    bool flag = false;
    EXPECT_EQ(store.GetBool("k", &flag), 1);
    EXPECT_FALSE(flag);
    long number = 99;
    EXPECT_EQ(store.GetInt("k", &number), 1);
    // Unlike GetString, GetInt and GetFloat overwrite the caller's variable with 0 when the key is
    // missing. A default has to be set after the call, when the result is 1.
    EXPECT_EQ(number, 0);
    double real = 9.5;
    EXPECT_EQ(store.GetFloat("k", &real), 1);
    EXPECT_EQ(real, 0.0);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(PrefSaver, Getters) {
    Pref_Saver store(kName, 10);
    struct {
        const char* value;
        long number;
        // Stays 0 even for "abc" and the empty value: the result of GetInt tells whether the key
        // exists, not whether its text is a number.
        uint8 intResult;
        bool flag;
        // The cases fit a look at the first character alone: 0 gives false, so "0x10" is false,
        // and 1 gives true, so "10" is true. Anything else gives true as well, but with result 1.
        uint8 boolResult;
    } cases[] = {
        {"42", 42, 0, true, 1},
        {"-7", -7, 0, true, 1},
        {"abc", 0, 0, true, 1},
        {"0x10", 0, 0, false, 0},
        {"123456789", 12345678, 0, true, 0},  // only the first 8 characters
        {"4\r", 4, 0, true, 1},
        {"0", 0, 0, false, 0},
        {"1", 1, 0, true, 0},
        {"10", 10, 0, true, 0},
        {"yes", 0, 0, true, 1},
        {"", 0, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        store.AddField("v", c.value);
        long number = 99;
        EXPECT_EQ(store.GetInt("v", &number), c.intResult);
        EXPECT_EQ(number, c.number);
        // Starts as the opposite of the expected flag, which proves that GetBool sets it even when
        // it returns 1.
        bool flag = !c.flag;
        EXPECT_EQ(store.GetBool("v", &flag), c.boolResult);
        EXPECT_EQ(flag, c.flag);
    }

    store.AddField("f", "2.5");
    double real = 0;
    EXPECT_EQ(store.GetFloat("f", &real), 0);
    EXPECT_EQ(real, 2.5);
    // GetFloat uses the first 32 characters only. If it read all 36 digits, the number would be
    // about ten thousand times larger.
    std::string digits = std::string(32, '1') + "9999";
    store.AddField("f", digits.c_str());
    EXPECT_EQ(store.GetFloat("f", &real), 0);
    EXPECT_EQ(real, strtod(std::string(32, '1').c_str(), nullptr));
}

TEST_F(PrefSaver, GetStringCopiesWithNulOnlyWhenItFits) {
    Pref_Saver store(kName, 10);
    store.AddField("port", "serial1");  // 7 characters
    struct {
        // The size of the caller's buffer, NUL included. With 8 the seven characters and the NUL
        // fit; with 7 all characters are copied but no NUL follows, so the caller has to end the
        // text itself. The result is 0 even when the text is cut.
        unsigned short maximum;
        std::string expected;  // the whole 10-byte buffer afterwards
    } cases[] = {
        {100, "serial1\0XX"s}, {8, "serial1\0XX"s}, {7, "serial1XXX"s},
        {3, "serXXXXXXX"s},    {0, "XXXXXXXXXX"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        // The large maximum needs a large buffer; only its first 10 bytes are looked at.
        char buffer[128];
        // The filler shows which bytes were left alone. The X after the NUL means the rest of the
        // buffer is not padded, as strncpy would do.
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(store.GetString("port", buffer, c.maximum), 0);
        EXPECT_EQ(std::string(buffer, 10), c.expected);
    }
}

TEST_F(PrefSaver, AddFieldForms) {
    Pref_Saver store(kName, 10);
    double half = 1.5;
    // A double is handed over by pointer and stored with six decimals, so finer digits are lost:
    // 0.0000001 would become 0.000000.
    store.AddField("double", &half);
    store.AddField("long", -7L);
    store.AddField("true", true);
    store.AddField("false", false);
    store.AddField("text", "as given ");
    EXPECT_EQ(entriesOf(store), (Entries{{"double", "1.500000"},
                                         {"long", "-7"},
                                         {"true", "1"},
                                         {"false", "0"},
                                         {"text", "as given "}}));
    // Replacing keeps the place and the count.
    store.AddField("long", 12L);
    EXPECT_EQ(store.count, 5);
    EXPECT_EQ(entriesOf(store)[1], (std::pair<std::string, std::string>{"long", "12"}));
}

TEST_F(PrefSaver, UnsaveableFieldsAreRefusedAndTheOldValueKept) {
    Pref_Saver store(kName, 10);
    store.AddField("k", "good");
    struct {
        const char* name;
        std::string key;
        std::string value;
    } refused[] = {
        {"= in key", "a=b", "1"},
        {"LF in key", "a\nb", "1"},
        {"LF in value", "k", "line\nbreak"},
        {"key of 64", std::string(64, 'k'), "1"},
        {"value of 64", "k", std::string(64, 'v')},
        {"together 69", "k", std::string(68, 'v')},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        store.AddField(c.key.c_str(), c.value.c_str());
        // A refusal shows only in the unchanged store. The one comparison catches a bad key being
        // added as well as the good value being overwritten or cut.
        EXPECT_EQ(entriesOf(store), (Entries{{"k", "good"}}));
    }
    double huge = 1e300;  // "%f" gives over 300 characters
    store.AddField("k", &huge);
    EXPECT_EQ(entriesOf(store), (Entries{{"k", "good"}}));
    // The cast selects the text form; a bare nullptr would fit the pointer to double just as well
    // and not compile.
    store.AddField("k", static_cast<const char*>(nullptr));
    store.AddField(nullptr, "x");
    EXPECT_EQ(entriesOf(store), (Entries{{"k", "good"}}));
    // The longest that fits.
    store.AddField("k", std::string(63, 'v').c_str());
    // With a key of one character the total is only 64, so here it is the limit on the value
    // itself that counts.
    EXPECT_EQ(entriesOf(store), (Entries{{"k", std::string(63, 'v')}}));
}

// Get_Position is more than a lookup: for an unknown key it claims the next free slot, raises
// count and leaves key and value blank. The caller must fill in the key, as the strcpy below does,
// or the slot cannot be found by that name.
TEST_F(PrefSaver, FullStoreAndGetPosition) {
    Pref_Saver store(kName, 2);
    EXPECT_EQ(store.Get_Position("a"), 0);
    EXPECT_EQ(store.count, 1);
    EXPECT_STREQ(store.keys[0], "");
    EXPECT_STREQ(store.values[0], "");
    strcpy(store.keys[0], "a");
    EXPECT_EQ(store.Get_Position("a"), 0);
    EXPECT_EQ(store.count, 1);
    store.AddField("b", "2");
    store.AddField("c", "3");  // no room: dropped
    // Nothing is claimed when the store is full, so a caller has to check for -1 before using the
    // result as an index.
    EXPECT_EQ(store.Get_Position("c"), -1);
    store.AddField("a", "1");  // changing an existing key still works
    EXPECT_EQ(entriesOf(store), (Entries{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(store.SaveFile(), 0);
    EXPECT_EQ(Read(file()), "2 line(s):\na = 1\nb = 2\n");

    // The file now holds an entry "a", but a store without room does not take it in.
    Pref_Saver none(kName, 0);
    EXPECT_EQ(none.Get_Position("a"), -1);
}

// Writing to the arrays directly bypasses the checks of AddField, so SaveFile checks each entry
// once more. It leaves out the bad one, counts only what it writes, hence the 1 in the header, and
// still returns 0.
TEST_F(PrefSaver, EntriesFilledInDirectlyAreCheckedOnSave) {
    Pref_Saver store(kName, 10);
    store.AddField("good", "1");
    int32 position = store.Get_Position("bad");
    strcpy(store.keys[position], "bad");
    strcpy(store.values[position], "two\nlines");
    EXPECT_EQ(store.SaveFile(), 0);
    EXPECT_EQ(Read(file()), "1 line(s):\ngood = 1\n");
}

TEST_F(PrefSaver, GetLine) {
    Write(file(), "head\nline 1\n\n" + std::string(200, 'x') + "\nlast");
    Pref_Saver store(kName, 10);
    struct {
        long number;
        const char* expected;
    } cases[] = {
        {0, "head"}, {1, "line 1"}, {2, ""}, {3, "untouched"}, {4, "last"}, {5, "untouched"},
    };
    BEntry entry(file().c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        char line[Pref_Saver::kLineSize] = "untouched";
        // The result is 1 whether or not the line was found. Only the buffer tells, which is why
        // it is filled beforehand; an empty line makes it empty, a missing one leaves it
        // untouched.
        EXPECT_EQ(store.GetLine(&entry, c.number, line), 1);
        EXPECT_STREQ(line, c.expected);
    }
    BEntry missing((config / "missing").c_str());
    char line[Pref_Saver::kLineSize] = "untouched";
    EXPECT_EQ(store.GetLine(&missing, 0, line), 1);
    EXPECT_STREQ(line, "untouched");
}

TEST_F(PrefSaver, AMissingSettingsDirectoryIsMadeAtTheFirstSave) {
    setenv("XDG_CONFIG_HOME", (root / "absent").c_str(), 1);
    Pref_Saver store(kName, 10);
    // A null entry here means only that the directory does not exist yet. It is no sign of
    // failure, since the save below succeeds.
    EXPECT_EQ(store.entry, nullptr);
    EXPECT_FALSE(std::filesystem::exists(root / "absent"));
    store.AddField("k", "v");
    EXPECT_EQ(store.SaveFile(), 0);
    EXPECT_EQ(Read(root / "absent" / kName), "1 line(s):\nk = v\n");
}

TEST_F(PrefSaver, WithoutAPossibleSettingsDirectoryNothingIsSaved) {
    Write(root / "file", "x");
    // A regular file stands where a parent directory would be needed, so the directory cannot be
    // created, not even by the save.
    setenv("XDG_CONFIG_HOME", (root / "file" / "below").c_str(), 1);
    Pref_Saver store(kName, 10);
    EXPECT_EQ(store.entry, nullptr);
    store.AddField("k", "v");
    long number = 0;
    store.AddField("n", 3L);
    EXPECT_EQ(store.GetInt("n", &number), 0);  // held in memory all the same
    EXPECT_EQ(number, 3);
    EXPECT_EQ(store.SaveFile(), 1);
    EXPECT_EQ(Read(root / "file"), "x");
}

TEST_F(PrefSaver, OnlyALeafNameIsAccepted) {
    for (const char* name : {"../escape", "sub/file", "/abs", "..", ".", ""}) {
        SCOPED_TRACE(name);
        Pref_Saver store(name, 10);
        store.AddField("k", "v");
        // A bad name is not reported by the constructor, and fields can still be added; the
        // failure appears only when saving.
        EXPECT_EQ(store.SaveFile(), 1);
    }
    // "../escape" would have landed here, beside config, so the parent directory is checked as
    // well.
    EXPECT_EQ(Listing(root), "config|");
    EXPECT_EQ(Listing(config), "");
}

TEST_F(PrefSaver, ADirectoryInThePlaceOfTheFile) {
    std::filesystem::create_directory(file());
    Pref_Saver store(kName, 10);
    EXPECT_EQ(store.count, 0);
    store.AddField("k", "v");
    EXPECT_EQ(store.SaveFile(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_EQ(Listing(config), std::string(kName) + "|");
    EXPECT_EQ(Listing(file()), "");
}

TEST_F(PrefSaver, AFailedWriteKeepsTheOldFileAndReportsIt) {
    const std::string old = "1 line(s):\nk = old\n";
    Write(file(), old);
    Pref_Saver store(kName, 10);
    store.AddField("k", "new value");
    store.AddField("other", "entry");

    // A file size limit stands in for a full disk.
    struct sigaction ignore = {}, oldAction = {};
    ignore.sa_handler = SIG_IGN;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and SaveFile can report it.
    sigaction(SIGXFSZ, &ignore, &oldAction);
    struct rlimit saved, small;
    getrlimit(RLIMIT_FSIZE, &saved);
    small = saved;
    // Eight bytes are fewer than the 11 of the header line, so the file cannot be completed. Only
    // the soft limit is lowered, which lets the process raise it again without privileges.
    small.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &small);
    uint8 result = store.SaveFile();
    // The limit holds for the whole process, so it is lifted before any expectation can print to a
    // log file.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &oldAction, nullptr);

    EXPECT_EQ(result, 1);
    EXPECT_EQ(Read(file()), old);
    EXPECT_EQ(Listing(config), std::string(kName) + "|");  // no temporary file left
    // The failed save did not harm the entries in memory; the same store can simply be saved
    // again.
    EXPECT_EQ(store.SaveFile(), 0);
    EXPECT_EQ(Read(file()), "2 line(s):\nk = new value\nother = entry\n");
    EXPECT_EQ(Listing(config), std::string(kName) + "|");
}

TEST_F(PrefSaver, ReplacingKeepsPermissionsAndReplacesALink) {
    Write(file(), "0 line(s):\n");
    std::filesystem::permissions(
        file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        Pref_Saver store(kName, 10);
        store.AddField("k", "v");
        EXPECT_EQ(store.SaveFile(), 0);
    }
    struct stat info;
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    // The mask drops the file type bits. A newly created file would commonly be readable by
    // others, so 0600 shows that the old permissions were carried over.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A link is read through, and a save puts a regular file in its place; the target stays.
    std::filesystem::remove(file());
    Write(root / "target", "1 line(s):\nk = linked\n");
    std::filesystem::create_symlink(root / "target", file());
    {
        Pref_Saver store(kName, 10);
        EXPECT_EQ(entriesOf(store), (Entries{{"k", "linked"}}));
        store.AddField("k", "saved");
        EXPECT_EQ(store.SaveFile(), 0);
    }
    // is_symlink looks at the name itself without following it. Writing through the link would
    // have kept the link and changed the target instead.
    EXPECT_FALSE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(Read(file()), "1 line(s):\nk = saved\n");
    EXPECT_EQ(Read(root / "target"), "1 line(s):\nk = linked\n");
}

}  // namespace
}  // namespace zorv::test
