#pragma once
// The RTF reader of the engine: reads the rich text of letters into the document
// model without any user-interface library, and gives the text a rich-edit
// control would show for it. The input comes from other users, so every resource
// it can claim is bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/RtfDocument.h"
#include "platform/Exception.h"

// RTF that cannot be read: nesting too deep, binary data beyond the end, a model
// over its size limit.
TQ_EXCEPTION(ERtfError, Exception);

struct TRtfLimits {
    // Groups open at once.
    int MaxGroupDepth = 256;
    // Text bytes of the model plus a fixed charge per run and per paragraph.
    size_t MaxModelSize = size_t{64} << 20;
    // Entries kept of the font table and of the colour table each; later ones are ignored.
    size_t MaxTableEntries = 4096;
};

// True when text is RTF: it starts with "{\rtf".
bool IsRtf(std::string_view text);

// Reads RTF into the model. Raises ERtfError when a limit is exceeded or binary
// data runs past the end. Missing closing braces end the document where the input
// ends; whatever follows the brace that closes the outermost group is ignored.
TRtfDocument ReadRtf(std::string_view rtf, const TRtfLimits& limits = {});

// The document a rich-edit control shows for text: RTF read as RTF, anything else
// (and RTF that cannot be read) taken as plain Windows-1252 text.
TRtfDocument ReadRichText(std::string_view text, const TRtfLimits& limits = {});

// ReadRichText(text).PlainText(), the text signatures and index texts start from.
std::string RichTextToPlainText(std::string_view text, const TRtfLimits& limits = {});
