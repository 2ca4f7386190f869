/*
 * Checks BPath as pure text handling: joining, normalising, splitting into leaf and parent, and
 * copying. The paths named here need not exist; only the normalising of a relative path asks the
 * system, for the working directory. Most tests run a table of cases and compare both the status
 * and the resulting text. An unset path reports B_NO_INIT and has a null text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "storage/BPath.h"
#include "storage/StorageDefs.h"

namespace {

struct JoinCase {
    const char* base;
    const char* leaf;
    bool normalize;
    status_t status;
    const char* path;  // expected text when status is B_OK
};

// SetTo(base) then Append(leaf, normalize).
const JoinCase kJoinCases[] = {
    {"/home/u/.config", "zorv.kodakdc210.prefs", false, B_OK,
     "/home/u/.config/zorv.kodakdc210.prefs"},
    {"/tmp/pics", "Image 3", false, B_OK, "/tmp/pics/Image 3"},
    {"/tmp/pics/", "Image 3", false, B_OK, "/tmp/pics/Image 3"},
    {"/", "etc", false, B_OK, "/etc"},
    // Without normalisation nothing is folded.
    {"/a/b", "../c", false, B_OK, "/a/b/../c"},
    {"/a/./b", "c", false, B_OK, "/a/./b/c"},
    {"rel", "x", false, B_OK, "rel/x"},
    // With it, "." and ".." and repeated separators go.
    {"/a/b", "../c", true, B_OK, "/a/c"},
    {"/a//./b/", "c//d/", true, B_OK, "/a/b/c/d"},
    {"/a", "../../..", true, B_OK, "/"},
    {"/a", "", false, B_OK, "/a"},
    {"/a", "/etc", false, B_BAD_VALUE, nullptr},
    {"/a", nullptr, false, B_BAD_VALUE, nullptr},
};

TEST(BPath, AppendJoinsWithOneSeparator) {
    for (const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(std::string(c.base) + " + " + (c.leaf ? c.leaf : "(null)"));
        BPath path(c.base);
        ASSERT_EQ(path.InitCheck(), B_OK);
        // Copied into a string, because the pointer from Path may not outlive the Append that
        // follows.
        std::string before = path.Path();
        EXPECT_EQ(path.Append(c.leaf, c.normalize), c.status);
        // A failed append leaves the path as it was.
        EXPECT_STREQ(path.Path(), c.status == B_OK ? c.path : before.c_str());
    }
}

TEST(BPath, SetToRejectsEmptyAndAbsoluteLeaf) {
    BPath path;
    EXPECT_EQ(path.InitCheck(), B_NO_INIT);
    EXPECT_EQ(path.Path(), nullptr);
    // Append needs a base; without one even a good leaf is refused.
    EXPECT_EQ(path.Append("x"), B_BAD_VALUE);
    EXPECT_EQ(path.SetTo(nullptr), B_BAD_VALUE);
    EXPECT_EQ(path.SetTo(""), B_BAD_VALUE);
    EXPECT_EQ(path.SetTo("/a", "/b"), B_BAD_VALUE);
    EXPECT_EQ(path.Path(), nullptr);
    EXPECT_EQ(path.SetTo("/a", "b"), B_OK);
    EXPECT_STREQ(path.Path(), "/a/b");
    // The limit includes the closing null, so a text of exactly B_PATH_NAME_LENGTH characters is
    // already one too long.
    EXPECT_EQ(path.SetTo(std::string(B_PATH_NAME_LENGTH, 'a').c_str()), B_NAME_TOO_LONG);
}

TEST(BPath, NormalizeMakesRelativePathsAbsolute) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    BPath path("x/./y/..", nullptr, true);
    ASSERT_EQ(path.InitCheck(), B_OK);
    // "x/./y/.." folds to "x". When the working directory is "/" its second character is the null,
    // and adding another slash would give "//x".
    EXPECT_EQ(std::string(path.Path()), std::string(cwd) + (cwd[1] ? "/x" : "x"));
}

TEST(BPath, LeafAndParent) {
    // A trailing slash does not count as an empty leaf: "/a/b/" has leaf "b" and parent "/a". A
    // bare name has the parent ".", while the root has none.
    struct {
        const char* path;
        const char* leaf;
        status_t parentStatus;
        const char* parent;
    } cases[] = {
        {"/a/b/c", "c", B_OK, "/a/b"},         {"/a", "a", B_OK, "/"},
        {"/", "", B_ENTRY_NOT_FOUND, nullptr}, {"/a/b/", "b", B_OK, "/a"},
        {"name", "name", B_OK, "."},           {"d/Image 7", "Image 7", B_OK, "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        BPath path(c.path);
        EXPECT_STREQ(path.Leaf(), c.leaf);
        BPath parent;
        EXPECT_EQ(path.GetParent(&parent), c.parentStatus);
        // EXPECT_STREQ takes null pointers and holds two nulls equal, so the root's row also
        // checks that its parent stayed unset.
        EXPECT_STREQ(parent.Path(), c.parent);
    }
    EXPECT_EQ(BPath().Leaf(), nullptr);
}

TEST(BPath, CopiesAreIndependent) {
    BPath original("/dir");
    BPath copy(original);
    EXPECT_TRUE(copy == original);
    ASSERT_EQ(copy.Append("Image 1"), B_OK);
    EXPECT_STREQ(original.Path(), "/dir");
    EXPECT_STREQ(copy.Path(), "/dir/Image 1");
    EXPECT_TRUE(copy != original);
    // Assignment has to carry over the text as well; two unset paths count as equal.
    original = copy;
    EXPECT_STREQ(original.Path(), "/dir/Image 1");
    EXPECT_TRUE(BPath() == BPath());
}

}  // namespace
