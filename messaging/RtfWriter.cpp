#include "messaging/RtfWriter.h"

#include <map>
#include <vector>

namespace {

void AppendHexByte(std::string& out, unsigned char byte) {
    static constexpr char Hex[] = "0123456789abcdef";
    out += "\\'";
    out += Hex[byte >> 4];
    out += Hex[byte & 15];
}

void AppendUnicode(std::string& out, char32_t cp) {
    auto unit = [&out](uint32_t u) {
        out += "\\u";
        out += std::to_string(static_cast<int16_t>(static_cast<uint16_t>(u)));
        out += '?';
    };
    if (cp > 0xFFFF) {
        const uint32_t v = cp - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
    } else {
        unit(cp);
    }
}

// One character of text or of a font name. A raw control byte is not text in RTF,
// and a ";" would end a font name, so both go as escapes.
void AppendChar(std::string& out, char32_t cp, bool inFontName) {
    // Printable ASCII goes as it is; only backslash and braces need a backslash before them.
    if (cp >= 0x20 && cp < 0x7F) {
        if (cp == '\\' || cp == '{' || cp == '}') out += '\\';
        if (inFontName && cp == ';') {
            AppendHexByte(out, ';');
            return;
        }
        out += static_cast<char>(cp);
        return;
    }
    if (!inFontName) {
        // The trailing space ends the control word, so a letter after it is not read as part of
        // the word.
        if (cp == '\t') {
            out += "\\tab ";
            return;
        }
        if (cp == 0x2028) {
            out += "\\line ";
            return;
        }
    }
    // A '?' here can only mean the code page lacks cp, since a real '?' was written by the ASCII
    // branch.
    const char byte = Windows1252FromUnicode(cp);
    if (byte != '?')
        AppendHexByte(out, static_cast<unsigned char>(byte));
    else
        AppendUnicode(out, cp);
}

void AppendText(std::string& out, std::string_view utf8, bool inFontName) {
    size_t i = 0;
    while (i < utf8.size())
        AppendChar(out, NextUtf8CodePoint(utf8, i), inFontName);
}

// Entries numbered in order of first use.
template <class T>
class TTable {
public:
    size_t IndexOf(const T& value) {
        const auto [it, added] = index_.try_emplace(value, entries_.size());
        if (added) entries_.push_back(value);
        return it->second;
    }
    const std::vector<T>& Entries() const { return entries_; }

private:
    std::map<T, size_t> index_;
    std::vector<T> entries_;
};

}  // namespace

std::string WriteRtf(const TRtfDocument& doc) {
    TTable<std::string> fontTable;
    TTable<uint32_t> colorTable;
    // Numbering every run first lets the tables precede the text. The IndexOf calls in the run
    // loop then find existing entries only.
    for (const auto& p : doc.Paragraphs)
        for (const auto& r : p.Runs) {
            if (!r.Format.FontName.empty()) fontTable.IndexOf(r.Format.FontName);
            if (r.Format.Color) colorTable.IndexOf(*r.Format.Color);
        }
    const auto& fonts = fontTable.Entries();
    const auto& colors = colorTable.Entries();

    std::string out = "{\\rtf1\\ansi\\ansicpg1252";
    if (!fonts.empty()) {
        out += "{\\fonttbl";
        for (size_t k = 0; k < fonts.size(); ++k) {
            out += "{\\f" + std::to_string(k) + "\\fnil ";
            AppendText(out, fonts[k], true);
            out += ";}";
        }
        out += '}';
    }
    if (!colors.empty()) {
        // Entry 0 is the automatic colour.
        out += "{\\colortbl ;";
        for (uint32_t c : colors)
            out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) +
                   "\\blue" + std::to_string((c >> 16) & 0xFF) + ";";
        out += '}';
    }
    out += "\r\n\\viewkind4\\uc1";

    for (size_t k = 0; k < doc.Paragraphs.size(); ++k) {
        const auto& p = doc.Paragraphs[k];
        // Paragraphs are separated by \par, with none after the last one.
        if (k) out += "\\par\r\n";
        // Left alignment is \pard's default, so it adds no word.
        out += "\\pard";
        switch (p.Alignment) {
            case TRtfAlignment::Center:
                out += "\\qc";
                break;
            case TRtfAlignment::Right:
                out += "\\qr";
                break;
            case TRtfAlignment::Justify:
                out += "\\qj";
                break;
            case TRtfAlignment::Left:
                break;
        }
        for (const auto& r : p.Runs) {
            const auto& f = r.Format;
            // \plain resets the format, so each run writes only the parts that differ from the
            // defaults.
            out += "\\plain";
            if (!f.FontName.empty()) out += "\\f" + std::to_string(fontTable.IndexOf(f.FontName));
            if (f.FontSize > 0) out += "\\fs" + std::to_string(f.FontSize);
            if (f.Color) out += "\\cf" + std::to_string(colorTable.IndexOf(*f.Color) + 1);
            if (f.Bold) out += "\\b";
            if (f.Italic) out += "\\i";
            if (f.Underline) out += "\\ul";
            if (f.StrikeOut) out += "\\strike";
            // The space ends the last control word; the reader takes exactly one space as this
            // delimiter.
            out += ' ';
            AppendText(out, r.Text, false);
        }
    }
    // A last empty paragraph needs a break of its own: the reader takes a break
    // at the very end as closing the paragraph before it.
    if (doc.Paragraphs.size() > 1 && doc.Paragraphs.back().Runs.empty()) out += "\\par";
    out += "}";
    return out;
}
