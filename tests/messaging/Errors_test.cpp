/*
 * Tests for the error texts: FormatError fills a code's text with its arguments, ErrorText is
 * empty for codes without text, and TWispException carries a code with its formatted text.
 */
#include "messaging/Errors.h"

#include <gtest/gtest.h>

TEST(Errors, TextsAndPlaceholders) {
    EXPECT_EQ(FormatError(8), "There was no response.");
    EXPECT_EQ(FormatError(1, "jane"), "The user ID 'jane' is already taken. Please select another one.");
    EXPECT_EQ(FormatError(6, 42), "The Message ID '42' has disappeared!");
    // Code 7 has the same text as code 6.
    EXPECT_EQ(FormatError(7, 42), FormatError(6, 42));
    EXPECT_EQ(FormatError(9, "bob"), "The user 'bob' is not a friend of yours.");
    EXPECT_EQ(FormatError(22), "I seem to be unable to connect to the server right now. Try again later.");
    EXPECT_EQ(FormatError(29), "Placeholder");
    // Every code in this list has a text; the next loop lists codes, including -1, that have none.
    for (TErrorCode code :
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 25, 26, 27, 28, 29, 30})
        EXPECT_FALSE(ErrorText(code).empty()) << code;
    for (TErrorCode code : {18, 19, 20, 24, 31, -1})
        EXPECT_TRUE(ErrorText(code).empty()) << code;
}

TEST(Errors, FormatErrorNeverThrows) {
    // Codes and arguments come from the server: nothing they hold may raise.
    EXPECT_EQ(FormatError(1), "The user ID '' is already taken. Please select another one.");
    EXPECT_EQ(FormatError(6, "x"), "The Message ID 'x' has disappeared!");
    // Extra arguments are ignored, and an integer argument is shown in decimal.
    EXPECT_EQ(FormatError(1, 7, "extra"), "The user ID '7' is already taken. Please select another one.");
    // A code without a text becomes "Error" followed by its number, down to -32768.
    EXPECT_EQ(FormatError(31), "Error 31");
    EXPECT_EQ(FormatError(-32768), "Error -32768");
    // Format specifiers inside an argument are copied as they are, never interpreted.
    EXPECT_EQ(FormatError(1, "%d%s%n"), "The user ID '%d%s%n' is already taken. Please select another one.");
}

TEST(Errors, WispExceptionCarriesCodeAndItsText) {
    // Caught as any exception, it still says what went wrong.
    struct Case {
        TErrorCode code;
        const char* text;
    };
    for (const Case& c : {Case{8, "There was no response."}, Case{31, "Error 31"}}) {
        try {
            throw TWispException(c.code);
        } catch (const std::exception& e) {
            // The exception's what() gives the same text that FormatError gives for its code.
            const auto* wisp = dynamic_cast<const TWispException*>(&e);
            ASSERT_TRUE(wisp);
            EXPECT_EQ(wisp->Code, c.code);
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}
