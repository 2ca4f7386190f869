// The names under which imported pictures are saved: whatever the reader calls a picture,
// the file lands inside the chosen folder, visible, and under a name a file system takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/output_folder/file_names.h"

namespace zorv::test {

using namespace zorv::importer;
namespace {

// The label becomes the end of the generated test's name, so it must be unique in the table and
// hold letters, digits and underscores only.
struct NameCase {
    const char* label;
    std::string reader;
    std::string expected;
};

// One instance per table row, so a failing name is reported under its own label and the other rows
// still run.
class SafeFileNameTest : public ::testing::TestWithParam<NameCase> {};

// The 7 passed in is the picture's number, which shows up only when cleaning leaves nothing of the
// reader's name: ".." and "///" both become "Image 7".
TEST_P(SafeFileNameTest, MakesAPlainNameOfItsOwn) {
    const NameCase& c = GetParam();
    EXPECT_EQ(safeFileName(c.reader, 7), c.expected);
}

// Leading dots, blanks and separators are dropped, while a separator further in becomes an
// underscore: "../../etc/passwd" gives "etc_passwd". Control characters vanish without a
// substitute, and bytes of UTF-8 characters pass unchanged. When adding a row, mind that a hex
// escape takes in every hex digit after it; "\x01trol" works because t is not one.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeFileNameTest,
    ::testing::Values(
        NameCase{"plain", "DSC00001.JPG", "DSC00001.JPG"},
        NameCase{"climbs_out", "../../etc/passwd", "etc_passwd"},
        NameCase{"hidden", ".hidden", "hidden"}, NameCase{"many_dots", "...x.jpg", "x.jpg"},
        NameCase{"separator", "a/b", "a_b"}, NameCase{"backslash", "a\\b.jpg", "a_b.jpg"},
        NameCase{"absolute", "/etc/shadow", "etc_shadow"},
        NameCase{"control", "con\x01trol", "control"},
        NameCase{"newline", "two\nlines.jpg", "twolines.jpg"}, NameCase{"empty", "", "Image 7"},
        NameCase{"dot_dot", "..", "Image 7"}, NameCase{"dot", ".", "Image 7"},
        NameCase{"only_slashes", "///", "Image 7"},
        NameCase{"only_controls", "\x01\x02\x7f", "Image 7"}, NameCase{"blanks", "   ", "Image 7"},
        NameCase{"leading_blank_dot", " .x", "x"},
        NameCase{"inner_dots_kept", "a..b.jpg", "a..b.jpg"},
        NameCase{"utf8", "Caf\xc3\xa9.jpg", "Caf\xc3\xa9.jpg"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// The name going in has 404 bytes. The cut comes out of the stem, leaving 251 letters before the
// four bytes of ".jpg".
TEST(SafeFileName, LongNamesAreCutTo255BytesKeepingTheExtension) {
    std::string name = safeFileName(std::string(400, 'a') + ".jpg", 1);
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
}

// The limit of 255 is odd, so a cut made purely by bytes would keep 127 whole characters and half
// of the next. With two-byte characters throughout, an even length proves that the cut fell
// between two of them.
TEST(SafeFileName, CutsNeverSplitACharacter) {
    std::string reader;
    for (int i = 0; i < 200; ++i) reader += "\xc3\xa9";  // 400 bytes of two-byte characters
    std::string name = safeFileName(reader, 1);
    ASSERT_LE(name.size(), 255u);
    EXPECT_EQ(name.size() % 2, 0u) << "a two-byte character was cut in half";
}

// Numbering works on the cleaned names, so "../a.jpg" counts as the fourth "a.jpg" and becomes
// "a-4.jpg". The last entry really is called "a-2.jpg", but the second picture was given that name
// already, hence "a-2-2.jpg". The empty name stands sixth and takes "Image 6" from its position,
// which leaves the real "Image 7" free.
TEST(AssignFileNames, LaterDuplicatesGetTheFolderRulesNumberBeforeTheExtension) {
    std::vector<std::string> names = assignFileNames(
        {"a.jpg", "a.jpg", "b", "a.jpg", "b", "", "Image 7", "../a.jpg", "a-2.jpg"});
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "a-2.jpg", "b", "a-3.jpg", "b-2", "Image 6",
                                               "Image 7", "a-4.jpg", "a-2-2.jpg"}));
    // The same listing maps the same way every time.
    EXPECT_EQ(assignFileNames(
                  {"a.jpg", "a.jpg", "b", "a.jpg", "b", "", "Image 7", "../a.jpg", "a-2.jpg"}),
              names);
}

// The number has to fit inside the limit too: the second name keeps 249 letters before the six
// bytes of "-2.jpg", the first 251 before ".jpg". Adding the number after the cut would give 257
// bytes.
TEST(AssignFileNames, ANumberedLongNameStillFits) {
    std::string longName = std::string(300, 'x') + ".jpg";
    std::vector<std::string> names = assignFileNames({longName, longName});
    EXPECT_EQ(names[0].size(), 255u);
    EXPECT_EQ(names[1].size(), 255u);
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(names[1].substr(names[1].size() - 6), "-2.jpg");
}

// A thumbnail is named after its picture's file, so it still matches after the stick changes,
// and never takes the name of a picture file itself.
TEST(ThumbnailFileNames, FollowThePicturesFileNames) {
    // The names are built from the saved files' names, not the reader's. The second "X.JPG" is
    // saved as "X-2.JPG" and so gives "X-2-thumb.png", whereas "X.TIF" only shares its stem with
    // the first and gets the number after "-thumb". "../a.b/c" is saved as "a.b_c", where
    // everything from the dot on counts as the extension, leaving "a".
    EXPECT_EQ(
        thumbnailFileNames({"DSC00001.JPG", "X.JPG", "X.TIF", "X.JPG", "../a.b/c", "", "P.png"}),
        (std::vector<std::string>{"DSC00001-thumb.png", "X-thumb.png", "X-thumb-2.png",
                                  "X-2-thumb.png", "a-thumb.png", "Image 6-thumb.png",
                                  "P-thumb.png"}));
    // Both long names lose their ends to the cut, so the second thumbnail must still differ from
    // the one that the first picture gets.
    std::string longName = std::string(300, 'n') + ".JPG";
    std::string thumb = thumbnailFileNames({longName, longName})[1];
    EXPECT_LE(thumb.size(), kMaxFileNameBytes);
    EXPECT_NE(thumb, thumbnailFileNames({longName})[0]);
}

TEST(ContactSheetFileName, TheSheetOfSomeNeverTakesTheNameOfTheSheetOfAll) {
    // Neighbouring numbers are drawn together as a run with a hyphen, and runs are parted by
    // underscores: 1, 2, 5, 6 gives "1-2_5-6". The bare name is kept for a sheet that covers the
    // whole listing.
    const std::pair<std::vector<int>, const char*> cases[] = {
        {{1, 2, 3}, "contact-sheet.png"},       {{2, 3, 4}, "contact-sheet-2-4.png"},
        {{1, 3, 5}, "contact-sheet-1_3_5.png"}, {{1, 2, 5, 6}, "contact-sheet-1-2_5-6.png"},
        {{3}, "contact-sheet-3.png"},
    };
    // The second argument is the size of the listing. Only the first case covers its listing
    // completely, three of three; the others are drawn from six pictures.
    for (const auto& [numbers, name] : cases)
        EXPECT_EQ(contactSheetFileName(numbers, numbers == std::vector<int>{1, 2, 3} ? 3 : 6),
                  name);
    // Two hundred odd numbers, no two of them neighbours, so no run shortens the list and written
    // out in full it would far exceed the limit. The name then has to end in words that say
    // numbers were left out.
    std::vector<int> every_other;
    for (int number = 1; number < 400; number += 2) every_other.push_back(number);
    std::string cut = contactSheetFileName(every_other, 400);
    EXPECT_LE(cut.size(), kMaxFileNameBytes);
    EXPECT_NE(cut.find("-and-more.png"), std::string::npos) << cut;
}

}  // namespace
}  // namespace zorv::test
