#include "ui/letters/MessageList.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cmath>
#include <unordered_set>

#include "client/MessageMgr.h"
#include "foundation/StringUtilities.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/strings.h"
#include "ui/letters/LetterHost.h"

namespace {

// A UTC value's whole seconds, which order as its text "yyyymmddhhnnss"
// would; below every date for a value that is no date.
int64_t SentKeyOf(TDateTime Sent) {
    if (!plat::IsValidDateTime(Sent)) return INT64_MIN;
    const auto ms = static_cast<int64_t>(std::llround(Sent * MSecsPerDay));
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// A line's number beside the key it is sorted by: High, then Low.
struct TKeyed {
    uint64_t High;
    uint64_t Low;
    int32_t Line;
};

// Sorts [First, Last) by one word of the key, ascending and stable: one
// counting pass per byte, lowest first, skipping the bytes all keys share.
// Spare holds as many as the range.
void RadixSort(TKeyed* First, TKeyed* Last, TKeyed* Spare, uint64_t TKeyed::*Word) {
    const size_t n = static_cast<size_t>(Last - First);
    std::array<std::array<uint32_t, 256>, 8> counts{};
    for (const TKeyed* p = First; p != Last; ++p)
        for (size_t b = 0; b < 8; ++b) ++counts[b][(p->*Word >> (8 * b)) & 0xFF];
    const uint64_t sample = First->*Word;
    TKeyed* from = First;
    TKeyed* to = Spare;
    for (size_t b = 0; b < 8; ++b) {
        std::array<uint32_t, 256>& count = counts[b];
        if (count[(sample >> (8 * b)) & 0xFF] == n) continue;
        uint32_t sum = 0;
        for (uint32_t& c : count) {
            const uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (const TKeyed* p = from; p != from + n; ++p) to[count[(p->*Word >> (8 * b)) & 0xFF]++] = *p;
        std::swap(from, to);
    }
    if (from != First) std::copy(from, from + n, First);
}

// Sorts [First, Last) by the whole key, stable; by High alone when every
// Low is the same.
void SortByKey(TKeyed* First, TKeyed* Last, TKeyed* Spare, bool ByLow) {
    if (Last - First < 256) {
        std::stable_sort(First, Last, [](const TKeyed& a, const TKeyed& b) {
            return a.High != b.High ? a.High < b.High : a.Low < b.Low;
        });
        return;
    }
    if (ByLow) RadixSort(First, Last, Spare, &TKeyed::Low);
    RadixSort(First, Last, Spare, &TKeyed::High);
}

// Up to fifteen bytes of Text from At, the first highest, and below them
// how many there are: keys order as the pieces of text do, a piece before a
// longer one that begins with it. Fifteen means the text may go on.
constexpr size_t kPiece = 15;
void PieceKey(std::string_view Text, size_t At, uint64_t& High, uint64_t& Low) {
    const size_t size = At < Text.size() ? std::min(Text.size() - At, kPiece) : 0;
    const auto byte = [&](size_t i) -> uint64_t { return i < size ? static_cast<unsigned char>(Text[At + i]) : 0u; };
    High = 0;
    for (size_t i = 0; i < 8; ++i) High = (High << 8) | byte(i);
    Low = 0;
    for (size_t i = 8; i < kPiece; ++i) Low = (Low << 8) | byte(i);
    Low = (Low << 8) | size;
}

}  // namespace

TMessageList::TMessageList(TLetterHost& Host) : host_(Host) {}

int32_t TMessageList::ImageIndexFor(TDispatchType Type, bool Read) {
    switch (Type) {
    case TDispatchType::dtReceived:
        return Read ? 0 : 1;
    case TDispatchType::dtSent:
        return 2;
    case TDispatchType::dtUnused:
        return 6;
    case TDispatchType::dtChat:
        return 3;
    case TDispatchType::dtMessageOfTheDay:
        return Read ? 4 : 5;
    case TDispatchType::dtUnclassified:
        return 7;
    }
    return 0;
}

std::string_view TMessageList::Keep(std::string_view Text) {
    constexpr size_t kBlock = size_t{1} << 20;
    if (Text.empty()) return {};
    if (Text.size() > blockLeft_) {
        const size_t size = std::max(kBlock, Text.size());
        blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
        blockNext_ = blocks_.back().get();
        blockLeft_ = size;
    }
    std::memcpy(blockNext_, Text.data(), Text.size());
    const std::string_view kept(blockNext_, Text.size());
    blockNext_ += Text.size();
    blockLeft_ -= Text.size();
    return kept;
}

void TMessageList::Fill() {
    rows_.clear();
    order_.clear();
    blocks_.clear();
    blockLeft_ = 0;
    unread_ = 0;
    store_ = host_.Engine().Messages.get();
    generation_ = host_.MessagesGeneration();
    if (store_) {
        const std::vector<TDispatchIdx*> entries = store_->Entries();
        rows_.reserve(entries.size());
        for (const TDispatchIdx* e : entries) AddRow(*e);
    }
    order_.resize(rows_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int32_t>(i);
    Sort();
}

void TMessageList::AddRow(const TDispatchIdx& Entry) {
    TMessageRow row;
    row.Offset = Entry.Offset;
    row.Sender = Keep(Entry.Sender);
    if (Entry.Recipients) row.RecipientIDs = Keep(Entry.Recipients->Join(MsgText(TMsg::sListSeparator)));
    row.Text = Keep(Entry.Text);
    row.Sent = Entry.Sent;
    row.SentKey = SentKeyOf(Entry.Sent);
    row.Read = Entry.Read;
    row.Type = Entry.DispatchType;
    if (!row.Read) ++unread_;
    rows_.push_back(std::move(row));
}

std::vector<const TDispatchIdx*> TMessageList::Unlisted(const std::vector<const TDispatchIdx*>& Entries) const {
    if (Entries.empty()) return {};
    // The store puts each new entry at the end of its body file, so a refill
    // since they came (another letter stored before their index was written)
    // listed them among the last lines, at their offsets or above.
    int32_t lowest = INT32_MAX;
    for (const TDispatchIdx* e : Entries) lowest = std::min(lowest, e->Offset);
    std::unordered_set<int32_t> listed;
    for (auto row = rows_.rbegin(); row != rows_.rend() && row->Offset >= lowest; ++row) listed.insert(row->Offset);
    std::vector<const TDispatchIdx*> unlisted;
    for (const TDispatchIdx* e : Entries)
        if (listed.insert(e->Offset).second) unlisted.push_back(e);
    return unlisted;
}

void TMessageList::Append(const std::vector<const TDispatchIdx*>& Entries) {
    if (!Current()) return Fill();
    const std::vector<const TDispatchIdx*> fresh = Unlisted(Entries);
    if (fresh.empty()) return;
    for (const TDispatchIdx* e : fresh) {
        AddRow(*e);
        const auto line = static_cast<int32_t>(rows_.size() - 1);
        if (std::abs(sortColumn_) != colSent) {
            order_.push_back(line);
            continue;
        }
        // By date the place is found at once; a later line goes after those
        // of the same date, as sorting would put it.
        const bool descending = sortColumn_ < 0;
        const int64_t key = rows_.back().SentKey;
        const auto at = std::upper_bound(order_.begin(), order_.end(), key, [&](int64_t k, int32_t other) {
            const int64_t o = rows_[static_cast<size_t>(other)].SentKey;
            return descending ? k > o : k < o;
        });
        order_.insert(at, line);
    }
    if (std::abs(sortColumn_) != colSent)
        Sort();
    else if (OnReset)
        OnReset();
}

std::string TMessageList::CellText(int32_t Row, int32_t Column) const {
    const TMessageRow& row = this->Row(Row);
    switch (Column) {
    case colFrom:
        return host_.Engine().DisplayNameOf(std::string(row.Sender));
    case colTo:
        return host_.DisplayNames(RecipientsOf(row));
    case colSent:
        return FormatLocalDateTime(row.Sent).toStdString();
    case colMessage:
        return std::string(row.Text) + "...";
    default:
        return {};
    }
}

std::vector<std::string> TMessageList::RecipientsOf(const TMessageRow& Row) {
    std::vector<std::string> ids;
    const std::string_view separator = MsgText(TMsg::sListSeparator);
    std::string_view rest = Row.RecipientIDs;
    while (!rest.empty()) {
        const size_t at = rest.find(separator);
        ids.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + separator.size());
    }
    return ids;
}

std::string TMessageList::UnreadText() const {
    return FormatMsg(TMsg::sUnreadCount, unread_);
}

std::string TMessageList::TotalText() const {
    return FormatMsg(TMsg::sTotalMessages, Count());
}

void TMessageList::ClickColumn(int32_t Column) {
    sortColumn_ = Column == std::abs(sortColumn_) ? -sortColumn_ : Column;
    Sort();
}

void TMessageList::Sort() {
    const int32_t column = std::abs(sortColumn_);
    // Descending is ascending on the keys' complements; either way lines
    // with equal keys keep their order.
    const uint64_t flip = sortColumn_ < 0 ? ~uint64_t{0} : 0;
    std::string_view TMessageRow::*text = nullptr;
    switch (column) {
    case colFrom:
        text = &TMessageRow::Sender;
        break;
    case colTo:
        text = &TMessageRow::RecipientIDs;
        break;
    case colMessage:
        text = &TMessageRow::Text;
        break;
    default:
        break;
    }
    // The keys are made in store order, which reads the lines front to back,
    // then put in the order shown so far.
    const size_t n = order_.size();
    // Left uninitialised: every key is written before it is read.
    const std::unique_ptr<TKeyed[]> keyed(new TKeyed[n]);
    const std::unique_ptr<TKeyed[]> keys(new TKeyed[n]);
    for (size_t i = 0; i < rows_.size(); ++i) {
        TKeyed& key = keys[i];
        key.Line = static_cast<int32_t>(i);
        if (text) {
            PieceKey(rows_[i].*text, 0, key.High, key.Low);
        } else {
            key.High = static_cast<uint64_t>(rows_[i].SentKey) ^ (uint64_t{1} << 63);
            key.Low = 0;
        }
        key.High ^= flip;
        key.Low ^= flip;
    }
    for (size_t i = 0; i < n; ++i) keyed[i] = keys[static_cast<size_t>(order_[i])];
    TKeyed* const spare = keys.get();
    // Texts longer than a key: each run of lines that agree so far and go
    // on is sorted again by the next piece.
    struct TRun {
        size_t First, Last, At;
    };
    std::vector<TRun> runs{{0, n, 0}};
    while (!runs.empty()) {
        const TRun run = runs.back();
        runs.pop_back();
        TKeyed* first = keyed.get() + run.First;
        TKeyed* last = keyed.get() + run.Last;
        if (run.At > 0)
            for (TKeyed* k = first; k != last; ++k) {
                PieceKey(rows_[static_cast<size_t>(k->Line)].*text, run.At, k->High, k->Low);
                k->High ^= flip;
                k->Low ^= flip;
            }
        SortByKey(first, last, spare, text != nullptr);
        if (!text) break;
        for (TKeyed* k = first; k != last;) {
            TKeyed* end = k + 1;
            while (end != last && end->High == k->High && end->Low == k->Low) ++end;
            if (end - k > 1 && ((k->Low ^ flip) & 0xFF) == kPiece)
                runs.push_back({static_cast<size_t>(k - keyed.get()), static_cast<size_t>(end - keyed.get()),
                                run.At + kPiece});
            k = end;
        }
    }
    for (size_t i = 0; i < n; ++i) order_[i] = keyed[i].Line;
    if (OnReset) OnReset();
}

int32_t TMessageList::SearchFrom(int32_t Start, const std::string& Key) {
    if (Key.empty()) {
        ShowError(TMsg::sNoSearchKey, "Error");
        return -1;
    }
    for (int32_t i = std::max(Start + 1, 0); i < Count(); ++i) {
        const TMessageRow& row = Row(i);
        if (PosNoCase(Key, row.Sender) > 0 || PosNoCase(Key, row.RecipientIDs) > 0 || PosNoCase(Key, row.Text) > 0) {
            SearchPos = i;
            return i;
        }
    }
    ShowWarning(TMsg::sNoMoreMatches, "Warning");
    SearchPos = -1;
    return -1;
}

bool TMessageList::Current() const {
    return store_ && store_ == host_.Engine().Messages.get() && generation_ == host_.MessagesGeneration();
}

std::vector<TDispatchIdx*> TMessageList::Resolve(const std::vector<int32_t>& Rows) const {
    std::vector<TDispatchIdx*> found(Rows.size(), nullptr);
    if (!Current()) return found;
    const std::vector<TDispatchIdx*> entries = store_->Entries();
    const bool ordered = std::is_sorted(entries.begin(), entries.end(),
                                        [](const TDispatchIdx* a, const TDispatchIdx* b) { return a->Offset < b->Offset; });
    for (size_t k = 0; k < Rows.size(); ++k) {
        if (Rows[k] < 0 || Rows[k] >= Count()) continue;
        const int32_t offset = Row(Rows[k]).Offset;
        if (ordered) {
            const auto it = std::lower_bound(entries.begin(), entries.end(), offset,
                                             [](const TDispatchIdx* e, int32_t o) { return e->Offset < o; });
            if (it != entries.end() && (*it)->Offset == offset) found[k] = *it;
        } else {
            const auto it = std::find_if(entries.begin(), entries.end(),
                                         [offset](const TDispatchIdx* e) { return e->Offset == offset; });
            if (it != entries.end()) found[k] = *it;
        }
    }
    return found;
}

bool TMessageList::MarkRead(int32_t Row, TDispatchIdx& Entry) {
    const bool changed = !Entry.Read;
    Entry.Read = true;
    // The line may show an entry that was marked read elsewhere as unread.
    TMessageRow& row = RowAt(Row);
    if (changed || !row.Read) {
        row.Read = true;
        unread_ = std::max(0, unread_ - 1);
        if (OnRowChanged) OnRowChanged(Row);
    }
    return changed;
}

std::vector<int32_t> TMessageList::InListOrder(std::vector<int32_t> Rows) {
    std::sort(Rows.begin(), Rows.end());
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    return Rows;
}

void TMessageList::Save() {
    try {
        host_.Messages().Save();
    } catch (const std::exception& error) {
        ShowError(error.what(), "Error");
    }
}

void TMessageList::Show(const std::vector<int32_t>& Selected) {
    const std::vector<int32_t> rows = InListOrder(Selected);
    const std::vector<TDispatchIdx*> entries = Resolve(rows);
    bool changed = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        TDispatchIdx* entry = entries[k];
        if (!entry) continue;
        changed = MarkRead(rows[k], *entry) || changed;
        try {
            std::unique_ptr<TDispatchStore> letter = host_.Messages().LoadMessage(*entry);
            const bool voice = IsVoiceMessage(*letter);
            if (OnShow) OnShow(std::move(letter), voice);
        } catch (const std::exception&) {
            ShowError(TMsg::sMessageCorrupt, "Error");
        }
    }
    if (changed) Save();
}

void TMessageList::Reply(const std::vector<int32_t>& Selected) {
    if (Selected.empty()) return;
    const std::vector<int32_t> rows = InListOrder(Selected);
    const std::vector<TDispatchIdx*> entries = Resolve(rows);
    bool changed = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        TDispatchIdx* entry = entries[k];
        if (!entry) continue;
        try {
            std::unique_ptr<TDispatchStore> letter = host_.Messages().LoadMessage(*entry);
            if (OnReply) OnReply(std::move(letter));
        } catch (const std::exception&) {
            ShowError(TMsg::sMessageCorrupt, "Error");
        }
        changed = MarkRead(rows[k], *entry) || changed;
    }
    if (changed) Save();
}

void TMessageList::Delete(const std::vector<int32_t>& Selected) {
    if (Selected.empty()) return;
    const std::vector<TDispatchIdx*> entries = Resolve(InListOrder(Selected));
    std::vector<const TDispatchIdx*> held;
    for (TDispatchIdx* entry : entries) {
        if (!entry) continue;
        if (!entry->Read) unread_ = std::max(0, unread_ - 1);
        held.push_back(entry);
    }
    if (host_.Messages().RemoveEntries(held) == 0) return;
    Save();
    // Every history window, this one included, refills from the store.
    host_.MessagesChanged();
}

void TMessageList::Compact() {
    if (MessageBoxModal(TMsg::sCompactWarning, MsgText(TMsg::sCompactCaption), mbOKCancel | mbWarning) != mrOK)
        return;
    TMessageMgr& store = host_.Messages();
    const std::string key = host_.Engine().Options->PassphraseKey();
    TMessageMgr::TReKeyResult result;
    try {
        host_.RunLong(std::string(MsgText(TMsg::sCompacting)),
                      [&] { result = TMessageMgr::ReKey(store, key, host_.Engine().AttachmentClaims.get()); });
    } catch (const std::exception& error) {
        ShowError(error.what(), "Error");
        // Past the point of no return the old store is closed; the files are
        // whole again once opened (the open finishes the replacement).
        if (store.Closed()) {
            try {
                host_.ReplaceMessages(TMessageMgr::Open(store.IndexFile(), store.DataFile(), key, store.AttachDir()));
            } catch (const std::exception& again) {
                ShowError(again.what(), "Error");
            }
        }
        return;
    }
    host_.ReplaceMessages(std::move(result.Store));
    if (result.LostAttachments) ShowError(TMsg::sAttachmentsLost, "Error");
}
