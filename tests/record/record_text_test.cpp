// The record's text: names of any bytes come back exactly, and every kind of damage is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "record/record_text.h"

namespace zorv::test {

using namespace zorv::record;
namespace {

using namespace std::string_literals;

// Builds an entry whose digest is a made-up pattern, not a hash of anything, so expected texts can
// be computed without files. thumbnailFromFile keeps its default; a test that needs it sets it
// afterwards.
RecordEntry Entry(std::string reader, std::string file, uint64_t size,
                  std::optional<Fingerprint> thumbnail) {
    RecordEntry entry;
    entry.readerName = std::move(reader);
    entry.fileName = std::move(file);
    entry.size = size;
    // Each byte is (size * 31 + i * 7) mod 256, so entries of different small sizes get different
    // digests. For size 1234 the first two bytes are 110 and 117.
    for (size_t i = 0; i < entry.sha256.size(); ++i)
        entry.sha256[i] = static_cast<uint8_t>(size * 31 + i * 7);
    entry.thumbnail = thumbnail;
    return entry;
}

std::string allBytes() {
    std::string bytes;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST(RecordText, HostileNamesComeBackExactly) {
    // The s suffix keeps embedded NULs: "nul\0inside" has 10 bytes here, but would stop after 3 as
    // a plain C string. "end 0" looks like the record's closing line, so its blank must be escaped
    // for the entry not to be taken for the end.
    const std::vector<std::string> names = {
        ""s,
        "DSC00001.JPG"s,
        "tab\there\nnew line\r\n"s,
        "nul\0inside"s,
        "percent %41 %% %"s,
        "not utf-8 \xff\xfe\xc3("s,
        "caf\xc3\xa9 \xe2\x80\x8b spaces  "s,
        "end 0"s,
        allBytes(),
    };
    for (const std::string& name : names) {
        const std::string encoded = encodeName(name);
        for (char c : encoded) {
            // Where char is signed, bytes from 0x80 up are negative and fail this check; where it
            // is unsigned they fail the next one. Together the two leave printable ASCII without
            // the blank, so tabs and line ends can separate fields and lines.
            EXPECT_GT(c, ' ') << "raw byte in " << encoded;
            EXPECT_LT(c, 0x7F) << "raw byte in " << encoded;
        }
        std::string decoded;
        ASSERT_TRUE(decodeName(encoded, &decoded)) << encoded;
        EXPECT_EQ(decoded, name);
    }
    // Whole entries too: as reader's names, and as file names where they are valid.
    std::vector<RecordEntry> entries;
    for (size_t i = 0; i < names.size(); ++i) {
        // The index keeps the file names distinct, since a record naming one file twice is
        // damaged. Cutting the name at 200 bytes gives at most 4 + 1 + 200 = 205 bytes, under the
        // 255 that a file name may have.
        std::string file = "dir/" + std::to_string(i) + names[i].substr(0, 200);
        // replace() returns a reference to file itself, so the loop edits it in place. Slashes and
        // NULs must go because a slash would make further path parts, perhaps empty ones, and a
        // NUL makes the name invalid.
        for (char& c : file.replace(0, 4, "dir_"))
            if (c == '/' || c == '\0') c = '_';
        // Odd entries carry a fingerprint and even ones none, so both forms of the last field make
        // the round trip. The index is also the size, which covers a size of zero.
        entries.push_back(
            Entry(names[i], "dir/" + file, i,
                  i % 2 ? std::optional<Fingerprint>(fixtures::print(static_cast<int>(i), 37))
                        : std::nullopt));
    }
    // File names go through the same escaping as reader's names: a raw tab or line end here would
    // split the entry.
    entries[2].fileName = "2026/12/a\tb\nc.JPG";
    const std::string text = formatRecord(entries);
    ParsedRecord parsed = parseRecord(text);
    ASSERT_EQ(parsed.status, ParsedRecord::Status::Ok) << parsed.line << ": " << parsed.problem;
    EXPECT_EQ(parsed.entries, entries);
    // Formatting again must give the same bytes, which holds because a record has one spelling.
    EXPECT_EQ(formatRecord(parsed.entries), text);
}

TEST(RecordText, FormatIsTheDocumentedOne) {
    const RecordEntry first = Entry("DSC 1.JPG", "DSC_1.JPG", 1234, fixtures::print(0xf0, 4));
    const RecordEntry second = Entry("x", "2026/x", 0, std::nullopt);
    const std::string sha1 = lowerHex(first.sha256.data(), 32);
    const std::string sha2 = lowerHex(second.sha256.data(), 32);
    // An entry is five fields split by tabs: reader's name, file name, size, digest in 64 hex
    // digits, and fingerprint in 128 or "-" for none. Blanks become %20 while the slash in a path
    // stays raw. The last line counts the entries.
    EXPECT_EQ(formatRecord({first, second}),
              "zorv import record 1\n"
              "DSC%201.JPG\tDSC_1.JPG\t1234\t" +
                  sha1 + "\t" + lowerHex(first.thumbnail->data(), 64) +
                  "\n"
                  "x\t2026/x\t0\t" +
                  sha2 +
                  "\t-\n"
                  "end 2\n");
    EXPECT_EQ(formatRecord({}), "zorv import record 1\nend 0\n");

    // A fingerprint of the file's own thumbnail makes it version 2, marked where it is.
    RecordEntry fromFile = first;
    // One marked entry is enough to raise the version of the whole record, though the second entry
    // has no fingerprint at all.
    fromFile.thumbnailFromFile = true;
    const std::string text = formatRecord({fromFile, second});
    EXPECT_EQ(text,
              "zorv import record 2\n"
              "DSC%201.JPG\tDSC_1.JPG\t1234\t" +
                  sha1 + "\texif:" + lowerHex(first.thumbnail->data(), 64) +
                  "\n"
                  "x\t2026/x\t0\t" +
                  sha2 +
                  "\t-\n"
                  "end 2\n");
    const ParsedRecord parsed = parseRecord(text);
    ASSERT_EQ(parsed.status, ParsedRecord::Status::Ok) << parsed.problem;
    // The comparison includes the flag, so reading must turn the "exif:" prefix back into
    // thumbnailFromFile.
    EXPECT_EQ(parsed.entries, (std::vector<RecordEntry>{fromFile, second}));
    EXPECT_FALSE(parsed.nextSequence);

    // The sequence of names from a template makes it version 3, its next number before the end.
    const std::string counted = formatRecord({fromFile}, 42);
    EXPECT_EQ(counted,
              "zorv import record 3\n"
              "DSC%201.JPG\tDSC_1.JPG\t1234\t" +
                  sha1 + "\texif:" + lowerHex(first.thumbnail->data(), 64) +
                  "\nsequence 42\nend 1\n");
    const ParsedRecord again = parseRecord(counted);
    ASSERT_EQ(again.status, ParsedRecord::Status::Ok) << again.problem;
    EXPECT_EQ(again.nextSequence, 42u);
    // The sequence has to be passed along with the entries; without it the text would fall back to
    // version 2 and lose the number.
    EXPECT_EQ(formatRecord(again.entries, again.nextSequence), counted);
    // One spelling: version 3 with no sequence, a sequence in another version, out of place.
    for (const std::string& bad :
         {std::string("zorv import record 3\nend 0\n"),
          std::string("zorv import record 1\nsequence 2\nend 0\n"),
          std::string("zorv import record 3\nsequence 0\nend 0\n"),
          std::string("zorv import record 3\nsequence 2\nsequence 3\nend 0\n")})
        EXPECT_EQ(parseRecord(bad).status, ParsedRecord::Status::Damaged) << bad;
}

// Each name has one accepted spelling. "%41" and "%4a" are well-formed hex for 'A' and 'J', but
// letters are written raw, so the escaped forms are refused along with cut escapes and raw bytes
// outside printable ASCII.
TEST(RecordText, DecodeRefusesOtherSpellings) {
    for (const char* text : {"a b", "a\tb", "%", "%4", "%zz", "%4a", "%41", "\x7f", "\xc3\xa9"}) {
        std::string name;
        EXPECT_FALSE(decodeName(text, &name)) << text;
    }
}

TEST(RecordText, FileNamesStayInsideTheFolder) {
    // Path parts are judged whole: "." and ".." are refused, while "..x" and ".hidden" merely
    // begin with dots. Empty parts fail too, which covers a leading, doubled or trailing slash.
    // The NUL case needs the s suffix, or it would shrink to the valid name "a".
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"DSC00001.JPG", true},
        {"2026/12/22/DSC00001.JPG", true},
        {".hidden", true},
        {"..x", true},
        {std::string(255, 'a'), true},
        {"", false},
        {"/etc/passwd", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/./x", false},
        {".", false},
        {"a//b", false},
        {"a/", false},
        {std::string(256, 'a'), false},
        {"a\0b"s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(validRecordFileName(c.name), c.valid) << c.name;
}

TEST(RecordText, DamageIsToldWithItsLine) {
    const std::string sha(64, 'a');
    // A valid entry without a fingerprint, the base from which many cases below differ in one
    // detail.
    const std::string good = "r\tf\t1\t" + sha + "\t-\n";
    const struct {
        std::string text;
        size_t line;
    } cases[] = {
        {"", 1},
        {"zorv import record 1", 1},                     // no line end
        {"zorv import record 1\n", 2},                   // no end line
        {"zorv import record 1\n" + good, 3},            // cut after an entry
        {"zorv import record 1\n" + good + "end 1", 3},  // cut inside the end line
        {"zorv import record 01\nend 0\n", 1},
        {"zorv import record\nend 0\n", 1},
        {"something else\n", 1},
        {"\xef\xbb\xbfzorv import record 1\nend 0\n", 1},
        {"zorv import record 1\r\nend 0\r\n", 1},
        {"zorv import record 1\nend 1\n", 2},
        {"zorv import record 1\n" + good + "end 2\n", 3},
        {"zorv import record 1\nend 0\nmore\n", 3},
        {"zorv import record 1\nend 0\n\n", 3},
        {"zorv import record 1\nr\tf\t1\t" + sha + "\n", 2},        // four fields
        {"zorv import record 1\nr\tf\t1\t" + sha + "\t-\tx\n", 2},  // six
        {"zorv import record 1\nr r\tf\t1\t" + sha + "\t-\n", 2},   // raw blank
        {"zorv import record 1\nr\t../f\t1\t" + sha + "\t-\n", 2},  // outside the folder
        {"zorv import record 1\nr\t\t1\t" + sha + "\t-\n", 2},      // no file name
        {"zorv import record 1\nr\tf\t01\t" + sha + "\t-\n", 2},
        {"zorv import record 1\nr\tf\t-1\t" + sha + "\t-\n", 2},
        {"zorv import record 1\nr\tf\t18446744073709551616\t" + sha + "\t-\n", 2},
        {"zorv import record 1\nr\tf\t1\t" + sha.substr(1) + "\t-\n", 2},
        {"zorv import record 1\nr\tf\t1\t" + std::string(64, 'A') + "\t-\n", 2},
        {"zorv import record 1\nr\tf\t1\t" + sha + "\t0123\n", 2},
        {"zorv import record 1\nr\tf\t1\t" + sha + "\t\n", 2},
        {"zorv import record 1\n" + good + good + "end 2\n", 3},  // one file twice
        {"zorv import record 1\nr\tf\t1\t" + sha + "\texif:" + std::string(128, 'a') + "\n",
         2},                                               // a file's own in version 1
        {"zorv import record 2\n" + good + "end 1\n", 1},  // version 2 without one
        {"zorv import record 2\nr\tf\t1\t" + sha + "\texif:-\n", 2},
        {"zorv import record 2\nr\tf\t1\t" + sha + "\texif:" + std::string(127, 'a') + "\n", 2},
        {"zorv import record 1\n" + std::string(kMaxReaderNameBytes + 1, 'r') + "\tf\t1\t" + sha +
             "\t-\n",
         2},
    };
    for (const auto& c : cases) {
        const ParsedRecord parsed = parseRecord(c.text);
        EXPECT_EQ(parsed.status, ParsedRecord::Status::Damaged) << c.text;
        EXPECT_EQ(parsed.line, c.line) << c.text;
        EXPECT_FALSE(parsed.problem.empty());
        // Entries read before the damage are dropped as well, so a caller cannot mistake part of a
        // record for the whole.
        EXPECT_TRUE(parsed.entries.empty());
    }
    // The control case: the same entry with a matching count parses, so the cases above that reuse
    // it fail for their own change.
    EXPECT_EQ(parseRecord("zorv import record 1\n" + good + "end 1\n").status,
              ParsedRecord::Status::Ok);
}

// The version is judged before the body, so an unknown one is reported even when the rest is cut
// off or unreadable. A number too large for an int is held at INT32_MAX instead of wrapping round
// to one that might look known.
TEST(RecordText, AnotherVersionIsNamed) {
    for (const auto& [text, version] : std::vector<std::pair<std::string, int>>{
             {"zorv import record 4\nwhatever\n", 4},
             {"zorv import record 0\n", 0},
             {"zorv import record 5\ncut off", 5},
             {"zorv import record 99999999999\n", INT32_MAX}}) {
        const ParsedRecord parsed = parseRecord(text);
        EXPECT_EQ(parsed.status, ParsedRecord::Status::UnknownVersion) << text;
        EXPECT_EQ(parsed.version, version);
    }
}

}  // namespace
}  // namespace zorv::test
