#include "ui/common/strings.h"

#include <array>

namespace {

struct TMsgEntry {
    std::string_view Name;
    std::string_view Text;
    bool Markup;
};

constexpr std::array kTable = {
#define TQ_MSG_ENTRY(name, text, markup) TMsgEntry{#name, text, markup},
    TQ_MESSAGE_TABLE(TQ_MSG_ENTRY)
#undef TQ_MSG_ENTRY
};

const TMsgEntry& Entry(TMsg Id) {
    // The enumeration is made from the same list, so every value has its entry.
    return kTable[static_cast<size_t>(Id)];
}

}  // namespace

int32_t MsgCount() {
    return static_cast<int32_t>(kTable.size());
}

std::string_view MsgText(TMsg Id) {
    return Entry(Id).Text;
}

bool MsgIsMarkup(TMsg Id) {
    return Entry(Id).Markup;
}

std::string_view MsgName(TMsg Id) {
    return Entry(Id).Name;
}
