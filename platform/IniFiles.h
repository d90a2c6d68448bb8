#pragma once
// The text of an INI file ("[Section]" lines, "Key=Value" lines under them), kept
// as written. Sections and keys are found without regard to the case of ASCII
// letters but keep the spelling the text gives them; a value that is written
// replaces only its own line, so sections and keys this program does not know,
// comments and blank lines come back unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

class TIniFile {
public:
    TIniFile() = default;
    // Reads lines ended by LF, CR LF or a lone CR; a UTF-8 byte-order mark is
    // kept.
    explicit TIniFile(std::string_view Text);

    // The whole text, lines ended as the text read had them (LF for a new one).
    std::string Text() const;

    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Key) const;

    // The value with the blanks around it removed; Default when the key is absent.
    std::string ReadString(std::string_view Section, std::string_view Key, const std::string& Default) const;
    // A decimal number with an optional sign, or hexadecimal after "$" or "0x",
    // within 32 bits; Default for an absent key and for any other text.
    int32_t ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const;
    // True for a number other than 0; Default when ReadInteger would give it.
    bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

    // Sets the first line of the key, or adds one after the last key of the section
    // (a new section goes at the end of the text). A name or value that holds a line break,
    // a key that holds "=" or starts with "[", ";" or "#", or a section that holds "]",
    // raises EConvertError: written, it would change other lines or read back as another.
    void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Key, int32_t Value);
    // As 1 or 0.
    void WriteBool(std::string_view Section, std::string_view Key, bool Value);

private:
    struct Line {
        std::string Raw;  // as read, or as last written
        std::string Key;  // empty for anything but a "Key=Value" line
        std::string Value;
    };
    struct SectionLines {
        std::string Header;  // the "[Name]" line as read
        std::string Name;
        std::vector<Line> Lines;
    };

    const Line* Find(std::string_view Section, std::string_view Key) const;

    std::vector<Line> preamble_;  // lines before the first section
    std::vector<SectionLines> sections_;
    bool byteOrderMark_ = false;
    bool crlf_ = false;
};
