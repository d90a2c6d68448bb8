#pragma once
// The RTF writer of the engine, over the same document model as the reader:
// what it writes, the reader reads back as the same document.
#include <string>

#include "messaging/RtfDocument.h"

std::string WriteRtf(const TRtfDocument& doc);
