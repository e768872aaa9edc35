// SPDX-License-Identifier: GPL-3.0-or-later
// The small text routines: copies, comparison, decimal, ordinal and formatted text.
#include <gtest/gtest.h>

#include <string>

#include "ui/text.h"

namespace {

// Checks the text routines on fixed inputs. The writing routines return a pointer to the closing
// zero, so one call can continue where the last ended, and that pointer minus the buffer is the
// length. copyText takes a null text as nothing to add, and textLength gives it length 0.
TEST(Text, LengthCopyAndChaining) {
    EXPECT_EQ(textLength(nullptr), 0);
    EXPECT_EQ(textLength("abc"), 3);
    char buffer[32] = "xxxxxxxxxxxxxxxxxxx";
    char* p = copyText(buffer, "one");
    p = copyText(p, nullptr);
    p = copyText(p, " two");
    p = copyText(p, " three");
    EXPECT_STREQ(buffer, "one two three");
    EXPECT_EQ(p, buffer + 13);
    EXPECT_EQ(*p, 0);
}

TEST(Text, Compare) {
    EXPECT_EQ(compareText(nullptr, nullptr), 1);
    EXPECT_EQ(compareText("a", nullptr), 1);
    EXPECT_EQ(compareText("", ""), 0);
    EXPECT_EQ(compareText("MarboloOK", "MarboloOK"), 0);
    EXPECT_NE(compareText("MarboloOK", "MarboloOk"), 0);
    EXPECT_NE(compareText("abc", "ab"), 0);
    EXPECT_LT(compareText("\x80", "a"), 0);   // units compare as signed bytes
}

TEST(Text, DecimalAndOrdinal) {
    struct Case {
        int value;
        const char* decimal;
        const char* ordinal;
    } cases[] = {
        {1, "1", "1st"},
        {2, "2", "2nd"},
        {3, "3", "3rd"},
        {4, "4", "4th"},
        {11, "11", "11th"},
        {12, "12", "12th"},
        {13, "13", "13th"},
        {21, "21", "21st"},
        {22, "22", "22nd"},
        {23, "23", "23rd"},
        {101, "101", "101st"},
        {111, "111", "111th"},
        {112, "112", "112th"},
        {0, "0", "0th"},
        {-1, "-1", "-1st"},
        {-42, "-42", "-42nd"},
        {2147483647, "2147483647", "2147483647th"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        char* end = formatText(buffer, "%d", c.value);
        EXPECT_STREQ(buffer, c.decimal);
        EXPECT_EQ(end, buffer + textLength(c.decimal));
        end = appendOrdinal(buffer, c.value);
        EXPECT_STREQ(buffer, c.ordinal);
        EXPECT_EQ(*end, 0);
    }
}

TEST(Text, Format) {
    char buffer[128];
    // "%r" consumes an int and writes it as an ordinal. The end lies 8 + 1 + 3 = 12 characters
    // past the start.
    char* end = formatText(buffer, "%s %r", "Standard", 2);
    EXPECT_STREQ(buffer, "Standard 2nd");
    EXPECT_EQ(end, buffer + 12);
    formatText(buffer, "?z=3&a=%d&b=%d&c=%d", 1, 22, 333);
    EXPECT_STREQ(buffer, "?z=3&a=1&b=22&c=333");
    formatText(buffer, "%d%%", 100);
    EXPECT_STREQ(buffer, "100%");
    // An unknown directive is dropped and does not consume an argument.
    formatText(buffer, "a%xb%d", 7);
    EXPECT_STREQ(buffer, "ab7");
    // A null text prints nothing but is consumed.
    formatText(buffer, "[%s][%d]", static_cast<const char*>(nullptr), 5);
    EXPECT_STREQ(buffer, "[][5]");
    // A lone "%" at the end ends the output.
    formatText(buffer, "50%");
    EXPECT_STREQ(buffer, "50");
}

}   // namespace
