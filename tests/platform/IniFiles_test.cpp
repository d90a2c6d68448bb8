/*
 * Checks TIniFile, which keeps an INI text line by line. Unchanged text comes back byte for byte,
 * lookups of sections and keys ignore case, and writes replace or add only the lines they own
 * while comments, blank lines, stray lines and the file's line ends stay. A write that would break
 * a line is refused with EConvertError and leaves the text as it was, and every value read can be
 * written back. Integer reads take decimal and hex within 32 bits and otherwise give the default.
 */
#include "platform/IniFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Mixes case between sections and keys, has comments of both kinds, a line without '=', two
// spellings of one key in Extra, and no final line end.
const char* const kHandWritten =
    "; written by hand\n"
    "[alerts]\n"
    "use sound = 0\n"
    "VOICE=3\n"
    "\n"
    "; placement of the windows\n"
    "[Window]\n"
    "Left=10\n"
    "Top=20\n"
    "# a comment that stays\n"
    "stray line without a value\n"
    "\n"
    "[Extra]\n"
    "Key=first\n"
    "key=second";

TEST(IniFile, UnchangedTextComesBackByteForByte) {
    for (const std::string& text :
         {std::string(kHandWritten) + "\n", std::string("[A]\r\nx=1\r\n\r\n[B]\r\ny = 2\r\n"),
          std::string("\xEF\xBB\xBF[A]\nx=1\n"), std::string("top=1\n[A]\n")}) {
        EXPECT_EQ(TIniFile(text).Text(), text);
    }
    // A last line without its line end gets one.
    EXPECT_EQ(TIniFile("[A]\nx=1").Text(), "[A]\nx=1\n");
}

TEST(IniFile, NamesAreFoundWithoutRegardToCase) {
    const TIniFile ini(kHandWritten);
    EXPECT_TRUE(ini.SectionExists("ALERTS"));
    EXPECT_FALSE(ini.SectionExists("Alert"));
    EXPECT_EQ(ini.ReadInteger("Alerts", "Use Sound", 1), 0);
    EXPECT_EQ(ini.ReadInteger("Alerts", "voice", 0), 3);
    EXPECT_TRUE(ini.ValueExists("window", "LEFT"));
    // A line without '=' is kept as text but is no key.
    EXPECT_FALSE(ini.ValueExists("Window", "stray line without a value"));
    EXPECT_FALSE(ini.ValueExists("Alerts", "Left"));  // keys belong to their section
    // The first of two spellings of one key counts.
    EXPECT_EQ(ini.ReadString("extra", "KEY", "none"), "first");
    EXPECT_EQ(ini.ReadString("Extra", "Missing", "none"), "none");
    EXPECT_EQ(ini.ReadString("Nowhere", "Key", "none"), "none");
}

TEST(IniFile, WritingChangesOnlyTheLinesItOwns) {
    TIniFile ini(kHandWritten);
    ini.WriteBool("ALERTS", "USE SOUND", true);      // kept as the file spells it
    ini.WriteInteger("Alerts", "Speak Message", 1);  // new: after the last line of its section
    ini.WriteString("extra", "KEY", "changed");      // the first of the two
    // A missing section is added at the end of the text, and an empty value is still written as a
    // key line.
    ini.WriteString("Security", "Passphrase", "");
    EXPECT_EQ(ini.Text(),
              "; written by hand\n"
              "[alerts]\n"
              "use sound=1\n"
              "VOICE=3\n"
              "Speak Message=1\n"
              "\n"
              "; placement of the windows\n"
              "[Window]\n"
              "Left=10\n"
              "Top=20\n"
              "# a comment that stays\n"
              "stray line without a value\n"
              "\n"
              "[Extra]\n"
              "Key=changed\n"
              "key=second\n"
              "[Security]\n"
              "Passphrase=\n");
    EXPECT_EQ(ini.ReadString("security", "passphrase", "x"), "");
    // A new line keeps the file's line ends.
    TIniFile crlf("[A]\r\nx=1\r\n");
    crlf.WriteString("A", "y", "2");
    EXPECT_EQ(crlf.Text(), "[A]\r\nx=1\r\ny=2\r\n");
}

TEST(IniFile, WhatWouldBreakALineIsRefused) {
    TIniFile ini("[A]\nx=1\n");
    // Refused: a line break in a value; in a key, '=', a line break, a blank key, or a start that
    // after blanks reads as a section or a comment; in a section, ']' or an empty name.
    for (const auto& [section, key, value] :
         {std::tuple<std::string, std::string, std::string>{"A", "x", "1\n2"},
          {"A", "x", "1\r2"},
          {"A", "a=b", "1"},
          {"A", "a\nb", "1"},
          {"A]", "x", "1"},
          {"", "x", "1"},
          {"A", " ", "1"},
          {"A", "[B", "1"},
          {"A", " ;x", "1"},
          {"A", "#x", "1"}}) {
        EXPECT_THROW(ini.WriteString(section, key, value), EConvertError) << key << " " << value;
    }
    EXPECT_EQ(ini.Text(), "[A]\nx=1\n");
}

// What the reader gives back, the writer takes: a lone CR ends a line, as it
// could never be written inside a value.
TEST(IniFile, EveryValueReadCanBeWrittenBack) {
    const struct {
        std::string Text;
        std::vector<std::tuple<std::string, std::string, std::string>> Values;
    } cases[] = {
        {"[A]\nx=a\rb\n", {{"A", "x", "a"}}},
        {"[A]\rx=1\ry=2", {{"A", "x", "1"}, {"A", "y", "2"}}},
        {"[A]\r\nx=1\r\r\ny=\r2\r\n", {{"A", "x", "1"}, {"A", "y", ""}}},
        {"[A]\nx=1\r", {{"A", "x", "1"}}},
    };
    // In the first case the lone CR ends the line, so x reads a and b stands alone. In the third,
    // x=1 ends at its CR, the CR LF after it is an empty line, and y= ends at the next CR, so y
    // reads empty and 2 is a line of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Text));
        TIniFile ini(c.Text);
        for (const auto& [section, key, value] : c.Values) {
            EXPECT_EQ(ini.ReadString(section, key, "absent"), value) << key;
            ASSERT_NO_THROW(ini.WriteString(section, key, ini.ReadString(section, key, ""))) << key;
        }
        // Parsing the rewritten text afresh shows the writes kept what a new reader sees.
        const TIniFile again(ini.Text());
        for (const auto& [section, key, value] : c.Values)
            EXPECT_EQ(again.ReadString(section, key, "absent"), value) << key;
    }
}

TEST(IniFile, IntegersAndBooleans) {
    const struct {
        const char* text;
        int32_t expected;  // 77 is the default
    } cases[] = {
        {"12", 12},
        {" 42 ", 42},
        {"-5", -5},
        {"+7", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"0XC6FFFF", 0xC6FFFF},
        {"0xFFFFFFFF", -1},
        {"-$10", -16},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 77},
        {"99999999999999999999", 77},
        {"0x123456789", 77},
        {"abc", 77},
        {"12abc", 77},
        {"1 2", 77},
        {"", 77},
        {"-", 77},
        {"$", 77},
        {"0x", 77},
        {"true", 77},
    };
    // Hex comes as $ or 0x in either case, and blanks around a number are allowed. 0xFFFFFFFF
    // reads as -1 because the 32 bits are taken as signed. A decimal outside the int range, more
    // than eight hex digits, trailing text, inner blanks, a bare sign or prefix, or an empty value
    // gives 77.
    for (const auto& c : cases) {
        const TIniFile ini(std::string("[S]\nk=") + c.text + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "k", 77), c.expected) << '"' << c.text << '"';
    }
    const struct {
        const char* text;
        bool expected;  // true is the default
    } flags[] = {{"1", true},    {"0", false},    {"2", true}, {"-1", true},
                 {"true", true}, {"false", true}, {"", true}};
    // Any integer but 0 reads as true; text that is no number, such as false or an empty value,
    // gives the default.
    for (const auto& c : flags) {
        const TIniFile ini(std::string("[S]\nk=") + c.text + "\n");
        EXPECT_EQ(ini.ReadBool("S", "k", true), c.expected) << '"' << c.text << '"';
    }
    EXPECT_FALSE(TIniFile("[S]\nk=0\n").ReadBool("S", "k", true));
    EXPECT_FALSE(TIniFile("[S]\nk=false\n").ReadBool("S", "k", false));
}

}  // namespace
