/*
 * Checks that BMessage fields survive copying and that failed lookups return distinct errors.
 */
#include <gtest/gtest.h>

#include "app/BMessage.h"

namespace zorv::test {
namespace {

TEST(BMessage, StringFieldsReadBackByNameAndIndex) {
    BMessage message(0x01012000);
    ASSERT_EQ(message.AddString("debugmsg", "hello"), B_OK);
    ASSERT_EQ(message.AddString("debugmsg", BString("again")), B_OK);
    ASSERT_EQ(message.AddInt32("count", 7), B_OK);

    // All reads go through the copy, so copying and lookup are tested together.
    BMessage copy(message);
    const char* text = nullptr;
    EXPECT_EQ(copy.what, 0x01012000u);
    ASSERT_EQ(copy.FindString("debugmsg", &text), B_OK);
    EXPECT_STREQ(text, "hello");
    ASSERT_EQ(copy.FindString("debugmsg", 1, &text), B_OK);
    EXPECT_STREQ(text, "again");
    // Two values have indices 0 and 1, so 2 is not found, just like an unknown name; count exists
    // but holds an int32, hence the different error.
    EXPECT_EQ(copy.FindString("debugmsg", 2, &text), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(copy.FindString("missing", &text), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(copy.FindString("count", &text), B_BAD_VALUE);
    int32 count = 0;
    ASSERT_EQ(copy.FindInt32("count", &count), B_OK);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(copy.CountValues("debugmsg"), 2);
}

}  // namespace
}  // namespace zorv::test
