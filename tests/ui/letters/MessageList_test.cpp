/*
 * Tests the message history list model TMessageList and its window TfrmMessageList against a
 * TLetterWorld store. The tests cover row images and texts, column sorting as a stable byte sort,
 * appending, wrapping search, Read marks and how often the index is saved, deletion seen by other
 * windows, attachment claims and compaction, and how a window is cleaned up when it closes. The
 * fixture's FillStore writes five entries. Its helpers either reopen the store with an index-save
 * counter or read the Read marks back from disk.
 */
#include "ui/letters/MessageList.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>

#include "client/MessageMgr.h"
#include "messaging/AttachmentArchive.h"
#include "ui/common/UiTesting.h"
#include "ui/common/strings.h"
#include "ui/letters/LetterTesting.h"
#include "ui/letters/MessageForm.h"
#include "ui/letters/MessageListForm.h"
#include "ui/letters/VoiceForms.h"

namespace fs = std::filesystem;

namespace {

// Noon on day D of March 2024 by default. FillStore's dates differ only by day, so date order is
// day order.
TDateTime Day(int D, int Hour = 12) {
    return EncodeDate(2024, 3, D) + EncodeTime(Hour, 0, 0, 0);
}

class MessageListTest : public TUiTest {
protected:
    // Entries of every kind, one a day from March 1st, in this order.
    void FillStore() {
        // After Fill, oldest-first order is me(1), bob(2), alice(3), #server(4), Zed(5). Only
        // alice and #server are unread.
        W.Store("alice", {"me"}, "Hello from Alice", TDispatchType::dtReceived, false, {}, {}, Day(3));
        W.Store("me", {"bob", "alice"}, "my answer", TDispatchType::dtSent, true, {}, {}, Day(1));
        W.Store("Zed", {"me"}, "hello again", TDispatchType::dtReceived, true, {}, {}, Day(5));
        W.Store("bob", {"me", "alice"}, "chat about HELLO", TDispatchType::dtChat, true, {}, {}, Day(2));
        W.Store("#server", {"me"}, "Welcome", TDispatchType::dtMessageOfTheDay, false, {}, {}, Day(4));
    }
    std::vector<std::string> Senders(const TMessageList& List) {
        std::vector<std::string> senders;
        // Sender is the login ID, not the display name.
        for (int32_t i = 0; i < List.Count(); ++i) senders.emplace_back(List.Row(i).Sender);
        return senders;
    }
    int32_t RowOf(const TMessageList& List, const std::string& Sender) {
        for (int32_t i = 0; i < List.Count(); ++i)
            if (List.Row(i).Sender == Sender) return i;
        return -1;
    }
    std::vector<std::string> Errors() {
        std::vector<std::string> texts;
        for (const auto& m : MessageService().Queue().Items()) texts.push_back(m.Text);
        return texts;
    }
    // Counts the index saves of a store opened anew over the same files.
    int32_t CountIndexSaves() {
        // The old store's files and key are read before the assignment replaces it. Lists filled
        // earlier still refer to the old store's entries.
        const TMessageMgr& old = *W.Engine->Messages;
        auto saves = std::make_shared<int32_t>(0);
        W.Engine->Messages = TMessageMgr::Open(
            old.IndexFile(), old.DataFile(), old.Key(), old.AttachDir(),
            [saves](TStoreStep Step, const std::string&) { *saves += Step == TStoreStep::SaveIndex; });
        // The counter is shared with the callback, so it outlives this call. Saves reads it, and
        // it gives 0 before any CountIndexSaves.
        savesSeen_ = saves;
        return 0;
    }
    int32_t Saves() const { return savesSeen_ ? *savesSeen_ : 0; }
    // The Read marks as the index file holds them.
    std::vector<bool> ReadOnDisk() {
        // A second store instance reads the index exactly as it lies on disk, in storage order.
        auto store = TMessageMgr::Open(W.Engine->Messages->IndexFile(), W.Engine->Messages->DataFile(),
                                       W.Engine->Messages->Key());
        std::vector<bool> read;
        for (TDispatchIdx* e : store->Entries()) read.push_back(e->Read);
        return read;
    }

    lt::TLetterWorld W;
    std::shared_ptr<int32_t> savesSeen_;
};

TEST(MessageListIcons, ByKindAndReadState) {
    struct {
        TDispatchType type;
        int32_t unread;
        int32_t read;
    } const cases[] = {
        {TDispatchType::dtReceived, 1, 0},       {TDispatchType::dtSent, 2, 2},
        {TDispatchType::dtUnused, 6, 6},         {TDispatchType::dtChat, 3, 3},
        {TDispatchType::dtMessageOfTheDay, 5, 4}, {TDispatchType::dtUnclassified, 7, 7},
        {static_cast<TDispatchType>(9), 0, 0},
    };
    // Each kind is checked both unread and read. The value 9, beyond the named kinds, gets image 0
    // both ways.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(TMessageList::ImageIndexFor(c.type, false), c.unread);
        EXPECT_EQ(TMessageList::ImageIndexFor(c.type, true), c.read);
    }
}

TEST_F(MessageListTest, EveryEntryIsALineWithItsTexts) {
    FillStore();
    TMessageList list(*W.Host);
    list.Fill();
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.UnreadText(), "Unread: 2");
    EXPECT_EQ(list.TotalText(), "Total Messages: 5");
    // Sorted by the date, oldest first.
    EXPECT_EQ(Senders(list), (std::vector<std::string>{"me", "bob", "alice", "#server", "Zed"}));
    const int32_t answer = RowOf(list, "me");
    // The icon column carries no text.
    EXPECT_EQ(list.CellText(answer, TMessageList::colIcon), "");
    // "me" is shown by the identity's full name. Recipients given as bob, alice appear as the
    // aliases "Alice, Bob".
    EXPECT_EQ(list.CellText(answer, TMessageList::colFrom), "Me Myself");
    EXPECT_EQ(list.CellText(answer, TMessageList::colTo), "Alice, Bob");
    EXPECT_EQ(list.CellText(answer, TMessageList::colSent), FormatLocalDateTime(Day(1)).toStdString());
    // The message cell is the body text with "..." appended.
    EXPECT_EQ(list.CellText(answer, TMessageList::colMessage), "my answer...");
    // A sender who is no friend is shown by the login ID as it is.
    EXPECT_EQ(list.CellText(RowOf(list, "Zed"), TMessageList::colFrom), "Zed");
}

TEST_F(MessageListTest, ColumnClicksSortAndReverse) {
    FillStore();
    TMessageList list(*W.Host);
    list.Fill();
    // Each entry gives the column clicked, the SortColumn expected afterwards (negative means
    // descending) and the senders expected.
    struct {
        int32_t column;
        int32_t sortColumn;
        std::vector<std::string> senders;
    } const clicks[] = {
        {3, -3, {"Zed", "#server", "alice", "bob", "me"}},  // the date twice: newest first
        {3, 3, {"me", "bob", "alice", "#server", "Zed"}},   // and again: oldest first
        {1, 1, {"#server", "Zed", "alice", "bob", "me"}},   // bytes: "#" and capitals first
        {1, -1, {"me", "bob", "alice", "Zed", "#server"}},
        {2, 2, {"me", "bob", "alice", "Zed", "#server"}},   // "alice, bob" < "alice, me" < "me"
        {4, 4, {"alice", "#server", "bob", "Zed", "me"}},   // "Hello" < "Welcome" < "chat" < "hello" < "my"
        {4, -4, {"me", "Zed", "bob", "#server", "alice"}},
        {0, 0, {"me", "bob", "alice", "#server", "Zed"}},   // column 0 sorts by date ...
        {0, 0, {"me", "bob", "alice", "#server", "Zed"}},   // ... and cannot be reversed
    };
    // Clicks accumulate. The first click on column 3 reverses the date order that Fill already
    // applied.
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.column);
        list.ClickColumn(c.column);
        EXPECT_EQ(list.SortColumn(), c.sortColumn);
        // Column 2 ties on "me" for three lines, so its order is checked after the loop through
        // sortedness of the recipient texts.
        if (c.column != 2) {
            EXPECT_EQ(Senders(list), c.senders);
        }
    }
    list.ClickColumn(2);
    std::vector<std::string> recipients;
    for (int32_t i = 0; i < list.Count(); ++i) recipients.emplace_back(list.Row(i).RecipientIDs);
    EXPECT_TRUE(std::is_sorted(recipients.begin(), recipients.end()));
    EXPECT_EQ(recipients.front(), "alice, bob");
    // A refill keeps the order chosen.
    list.ClickColumn(1);
    list.Fill();
    EXPECT_EQ(Senders(list).front(), "#server");
}

TEST_F(MessageListTest, LinesAddedTakeThePlaceAFillWouldGiveThem) {
    // The clicks before the lines come: date oldest first, newest first, sender.
    const std::vector<std::vector<int32_t>> orders = {{}, {3}, {1}};
    int day = 0;
    FillStore();
    for (const auto& clicks : orders) {
        SCOPED_TRACE(clicks.size());
        TMessageList list(*W.Host);
        list.Fill();
        for (int32_t c : clicks) list.ClickColumn(c);
        // Append must reset the view exactly once for the whole batch.
        int resets = 0;
        list.OnReset = [&] { ++resets; };
        // Dates that tie with the first and with one between, and one after all.
        std::vector<const TDispatchIdx*> added;
        // The day counter carries across rounds, so senders run from new1 to new9 and each round's
        // store also holds the earlier rounds' lines.
        for (const int d : {1, 3, 6})
            added.push_back(W.Store("new" + std::to_string(++day), {"me"}, "news", TDispatchType::dtReceived, false,
                                    {}, {}, Day(d)));
        list.Append(added);
        EXPECT_EQ(resets, 1);
        TMessageList filled(*W.Host);
        filled.Fill();
        for (int32_t c : clicks) filled.ClickColumn(c);
        // A fresh Fill with the same clicks is the reference, so tied dates must land where a fill
        // puts them.
        EXPECT_EQ(Senders(list), Senders(filled));
        EXPECT_EQ(list.UnreadText(), filled.UnreadText());
    }
}

// Many lines whose texts share long openings, end inside one another, hold
// bytes above 127 and repeat, so that ties keep the order shown before:
// every click orders the lines as a plain stable sort of that order by the
// column's bytes (or the date) would.
TEST_F(MessageListTest, ManyLinesSortAsAStableSortByTheColumnWould) {
    const std::string shared = "The same long opening of many letters, then ";
    const std::vector<std::string> texts = {
        "", "a", std::string("a\0b", 3), "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmno\xff",
        "\xc3\xa9t\xc3\xa9", "z", "Z", shared, shared + "one", shared + "one more", shared + "\x80",
    };
    const std::vector<std::string> senders = {"#server", "Zoe", "zoe", "alice", "alicealicealicealice!", "bob"};
    // Day(1) appears twice and one date is 0, so the date column has ties.
    const std::vector<TDateTime> dates = {Day(1), Day(1, 13), Day(2), 0, Day(1)};
    // For i=1: the recipient is senders[5] "bob" and the sender is senders[7 % 6 = 1] "Zoe". The
    // text is texts[11] with no suffix, since 1 % 4 is not 0, and the date is dates[1], Day(1,
    // 13).
    for (int32_t i = 0; i < 900; ++i) {
        TWordList to;
        to.Add(senders[static_cast<size_t>(i * 5 % 6)]);
        if (i % 3 == 0) to.Add(senders[static_cast<size_t>(i % 4)]);
        auto entry = std::make_unique<TDispatchIdx>(senders[static_cast<size_t>(i * 7 % 6)],
                                                    texts[static_cast<size_t>(i * 11 % 13)] +
                                                        (i % 4 == 0 ? std::to_string(i % 9) : ""),
                                                    &to);
        entry->Sent = dates[static_cast<size_t>(i % 5)];
        entry->Offset = i * 10;
        // Entries go straight into the index. Offset i*10 is unique and serves as each line's
        // identity.
        W.Engine->Messages->Add(entry.release());
    }
    TMessageList list(*W.Host);
    list.Fill();
    for (const int32_t column : {1, 1, 2, 4, 4, 3, 2, 0, 4, 1, 3, 3, 2, 4}) {
        SCOPED_TRACE(column);
        std::vector<TMessageRow> expected;
        // expected starts from the order on screen, so a stable sort of it encodes the rule that
        // ties keep their prior order.
        for (int32_t i = 0; i < list.Count(); ++i) expected.push_back(list.Row(i));
        list.ClickColumn(column);
        // The absolute value gives the column in either direction. Column 0 falls into the date
        // case.
        const int32_t sorted = std::abs(list.SortColumn());
        const auto key = [sorted](const TMessageRow& Row) {
            switch (sorted) {
            case TMessageList::colFrom:
                return std::make_pair(int64_t{0}, Row.Sender);
            case TMessageList::colTo:
                return std::make_pair(int64_t{0}, Row.RecipientIDs);
            case TMessageList::colMessage:
                return std::make_pair(int64_t{0}, Row.Text);
            default:
                return std::make_pair(Row.SentKey, std::string_view());
            }
        };
        const bool descending = list.SortColumn() < 0;
        std::stable_sort(expected.begin(), expected.end(), [&](const TMessageRow& a, const TMessageRow& b) {
            // Descending swaps the operands rather than negating, so equal keys stay in their
            // prior order.
            return descending ? key(b) < key(a) : key(a) < key(b);
        });
        std::vector<int32_t> want, got;
        for (int32_t i = 0; i < list.Count(); ++i) {
            want.push_back(expected[static_cast<size_t>(i)].Offset);
            got.push_back(list.Row(i).Offset);
        }
        EXPECT_EQ(got, want);
    }
}

TEST_F(MessageListTest, SearchFindsInAnyLetterCaseAndStartsOverAfterTheLast) {
    FillStore();
    TMessageList list(*W.Host);
    list.Fill();  // me, bob, alice, #server, Zed
    // -1 starts from the top, and each later search starts after SearchPos. Matching ignores
    // letter case: rows 1, 2 and 4 hold "HELLO", "Hello" and "hello".
    EXPECT_EQ(list.SearchFrom(-1, "hello"), 1);  // "chat about HELLO"
    EXPECT_EQ(list.SearchFrom(list.SearchPos, "hello"), 2);
    EXPECT_EQ(list.SearchFrom(list.SearchPos, "hello"), 4);
    EXPECT_TRUE(Errors().empty());
    // After the last match the result is -1, SearchPos returns to -1 and a warning is queued. The
    // next search starts from the top again.
    EXPECT_EQ(list.SearchFrom(list.SearchPos, "hello"), -1);
    EXPECT_EQ(list.SearchPos, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"No more matching messages were found"});
    EXPECT_EQ(MessageService().Queue().Items()[0].Caption, "Warning");
    EXPECT_EQ(list.SearchFrom(list.SearchPos, "hello"), 1);
    // Senders and recipients by their login IDs.
    EXPECT_EQ(list.SearchFrom(-1, "ZED"), 4);
    EXPECT_EQ(list.SearchFrom(-1, "BOB"), 0);
    MessageService().Reset();
    // An empty key finds nothing and queues an error.
    EXPECT_EQ(list.SearchFrom(-1, ""), -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"You need to provide a search key"});
}

TEST_F(MessageListTest, ShowMarksReadOnceAndSavesOnce) {
    FillStore();
    // The store is reopened with the counter before Fill, so the list works on the counted store.
    CountIndexSaves();
    TMessageList list(*W.Host);
    list.Fill();
    std::vector<std::string> shown;
    list.OnShow = [&](std::unique_ptr<TDispatchStore> Letter, bool Voice) {
        shown.push_back(Letter->Sender + (Voice ? " voice" : ""));
    };
    const int32_t alice = RowOf(list, "alice");
    const int32_t server = RowOf(list, "#server");
    const int32_t zed = RowOf(list, "Zed");
    // Zed is already read and alice is not, so the batch saves once.
    list.Show({alice, zed});
    EXPECT_EQ(shown, (std::vector<std::string>{"alice", "Zed"}));
    EXPECT_EQ(list.UnreadCount(), 1);
    EXPECT_EQ(Saves(), 1);
    list.Show({alice});  // read already: nothing to save
    EXPECT_EQ(list.UnreadCount(), 1);
    EXPECT_EQ(Saves(), 1);
    list.Show({server});
    EXPECT_EQ(list.UnreadCount(), 0);
    EXPECT_EQ(Saves(), 2);
    // me, bob and Zed were stored read, and alice and #server are now marked, so all five entries
    // are read.
    EXPECT_EQ(ReadOnDisk(), std::vector<bool>(5, true));
    EXPECT_EQ(list.Row(server).Read, true);
    EXPECT_EQ(TMessageList::ImageIndexFor(list.Row(server).Type, list.Row(server).Read), 4);
}

TEST_F(MessageListTest, TheUnreadCountNeverGoesBelowZero) {
    W.Store("alice", {"me"}, "one", TDispatchType::dtReceived, false);
    TMessageList list(*W.Host);
    list.Fill();
    // The entry was marked read behind the list's back.
    W.Engine->Messages->Entries()[0]->Read = true;
    // The list counted one unread line, yet Show and Reply bring the count to 0, not below it.
    list.Show({0});
    list.Reply({0});
    EXPECT_EQ(list.UnreadCount(), 0);
    W.Engine->Messages->Entries()[0]->Read = false;
    // The entry is unread again, but the list already counted it read, so Delete must not take the
    // count to -1.
    list.Delete({0});
    EXPECT_EQ(list.UnreadCount(), 0);
}

TEST_F(MessageListTest, VoiceLettersOpenInTheVoiceWindowAndCorruptEntriesAreSkipped) {
    const std::string wav = W.WriteFile("v.WAV", "RIFF");
    const std::string second = W.WriteFile("w.wav", "RIFF");
    // Both letters have a blank body. alice's single WAV attachment opens the voice window, while
    // bob's two attachments open the message window. The key "k" enciphers them.
    W.Store("alice", {"me"}, " ", TDispatchType::dtReceived, false, {wav}, "k", Day(1));
    W.Store("bob", {"me"}, " ", TDispatchType::dtReceived, false, {wav, second}, "k", Day(2));
    W.Store("carol", {"me"}, "broken", TDispatchType::dtReceived, false, {}, {}, Day(3));
    W.Store("dave", {"me"}, "fine", TDispatchType::dtReceived, false, {}, {}, Day(4));
    W.Engine->Messages->Entries()[2]->Size = 1 << 30;  // its envelope lies past the end of the file
    TfrmMessageList* form = TfrmMessageList::CreateNew(nullptr, *W.Host);
    form->lstMessages->selectAll();
    form->ShowSelected();
    // The corrupt one is told of, and the one after it still opens.
    EXPECT_EQ(Errors(), std::vector<std::string>{"This message is corrupt"});
    std::vector<std::string> opened;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* voice = qobject_cast<TfrmVoiceMessage*>(w)) opened.push_back("voice " + voice->Voice().Letter().Sender);
        if (auto* message = qobject_cast<TfrmMessage*>(w)) opened.push_back("message " + message->Window().FromID());
    }
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"message bob", "message dave", "voice alice"}));
    // The count drops from 4 to 0.
    EXPECT_EQ(form->pnlUnread->text(), "Unread: 0");
    // Closing the opened windows keeps them out of the later tests' top-level widget lists.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmVoiceMessage*>(w) || qobject_cast<TfrmMessage*>(w) || w == form) w->close();
}

TEST_F(MessageListTest, ReplyOpensAnAnswerAndMarksRead) {
    FillStore();
    TMessageList list(*W.Host);
    list.Fill();
    std::vector<std::string> answered;
    list.OnReply = [&](std::unique_ptr<TDispatchStore> Letter) { answered.push_back(Letter->Sender); };
    // An empty selection answers nothing.
    list.Reply({});
    EXPECT_TRUE(answered.empty());
    list.Reply({RowOf(list, "#server"), RowOf(list, "alice")});
    // The answers follow list order (alice Day 3, #server Day 4), not the order of selection.
    EXPECT_EQ(answered, (std::vector<std::string>{"alice", "#server"}));  // in list order
    EXPECT_EQ(list.UnreadCount(), 0);
    EXPECT_EQ(ReadOnDisk(), std::vector<bool>(5, true));
}

// The index is rewritten only when a Read mark changed or an entry went.
TEST_F(MessageListTest, ReplyingAndDeletingSaveOnlyWhatChanged) {
    FillStore();
    TMessageList stale(*W.Host);
    stale.Fill();
    CountIndexSaves();  // the store opened anew: the lines above reach nothing
    TMessageList list(*W.Host);
    list.Fill();
    // The stale lines point into the replaced store, so nothing is deleted and nothing is saved.
    stale.Delete({0, 1, 2});
    EXPECT_EQ(Saves(), 0);
    EXPECT_EQ(W.Engine->Messages->Count(), 5);
    list.Reply({RowOf(list, "Zed"), RowOf(list, "me")});  // both read already
    EXPECT_EQ(Saves(), 0);
    // Zed is already read but alice is not, so one save is made.
    list.Reply({RowOf(list, "Zed"), RowOf(list, "alice")});
    EXPECT_EQ(Saves(), 1);
    list.Delete({RowOf(list, "bob")});
    EXPECT_EQ(Saves(), 2);
    // In storage order the entries are alice, me, Zed and #server, with bob gone. Only #server is
    // still unread.
    EXPECT_EQ(ReadOnDisk(), (std::vector<bool>{true, true, true, false}));
}

TEST_F(MessageListTest, DeletingInOneWindowKeepsTheOthersInStep) {
    FillStore();
    TfrmMessageList* a = TfrmMessageList::CreateNew(nullptr, *W.Host);
    TfrmMessageList* b = TfrmMessageList::CreateNew(nullptr, *W.Host);
    // A list that is no window keeps its old lines: it must not reach the
    // entries behind them.
    TMessageList stale(*W.Host);
    stale.Fill();
    std::vector<std::string> shown;
    stale.OnShow = [&](std::unique_ptr<TDispatchStore> Letter, bool) { shown.push_back(Letter->Sender); };

    a->SelectRow(RowOf(a->List(), "alice"));
    a->btnDelete->click();
    EXPECT_EQ(a->List().Count(), 4);
    EXPECT_EQ(b->List().Count(), 4);
    EXPECT_EQ(b->pnlTotal->text(), "Total Messages: 4");
    // alice is gone and #server is still unread.
    EXPECT_EQ(b->pnlUnread->text(), "Unread: 1");
    EXPECT_EQ(RowOf(b->List(), "alice"), -1);
    EXPECT_EQ(W.Engine->Messages->Count(), 4);
    EXPECT_EQ(ReadOnDisk().size(), 4u);

    // The stale alice line points at a deleted entry and is skipped. Zed still exists and is
    // shown.
    stale.Show({RowOf(stale, "alice"), RowOf(stale, "Zed")});
    EXPECT_EQ(shown, std::vector<std::string>{"Zed"});
    // B's lines are B's own: its first line is its first entry.
    std::vector<std::string> answered;
    b->List().OnReply = [&](std::unique_ptr<TDispatchStore> Letter) { answered.push_back(Letter->Sender); };
    b->SelectRow(0);
    b->ReplySelected();
    EXPECT_EQ(answered, std::vector<std::string>{std::string(b->List().Row(0).Sender)});
    a->close();
    b->close();
}

// A letter whose attachments are in but which is not stored yet (it waits in
// the event queue while the compaction runs) keeps them; a copy no letter
// holds goes.
TEST_F(MessageListTest, CompactingSparesTheAttachmentsOfALetterOnItsWay) {
    FillStore();
    TClientEngine& engine = *W.Engine;
    fs::create_directories(engine.AttachDir);
    // The claim stands for a letter not yet stored. Its copy is protected, while the unclaimed
    // copy is an orphan.
    TAttachmentClaims::TClaim onItsWay = engine.AttachmentClaims->NewClaim();
    const std::string claimed = onItsWay.NewCopy(engine.AttachDir);
    const std::string orphan = NewAttachmentCopy(engine.AttachDir);
    TMessageList list(*W.Host);
    list.Compact();
    EXPECT_TRUE(fs::exists(claimed));
    EXPECT_FALSE(fs::exists(orphan));
    // Dropped after all: the next compaction takes it.
    onItsWay.Release();
    list.Compact();
    EXPECT_FALSE(fs::exists(claimed));
}

TEST_F(MessageListTest, CompactingShrinksTheBodyFileAndRefillsEveryWindow) {
    FillStore();
    TfrmMessageList* a = TfrmMessageList::CreateNew(nullptr, *W.Host);
    TfrmMessageList* b = TfrmMessageList::CreateNew(nullptr, *W.Host);
    TMessageList stale(*W.Host);
    stale.Fill();
    const std::string data = W.Engine->Messages->DataFile();
    const auto before = fs::file_size(data);
    int64_t deleted = 0;
    // This sums the envelope sizes of the two entries about to be deleted, which the compacted
    // file must lose.
    for (TDispatchIdx* e : W.Engine->Messages->Entries())
        if (e->Sender == "alice" || e->Sender == "Zed") deleted += e->Size;
    a->List().Delete({RowOf(a->List(), "alice"), RowOf(a->List(), "Zed")});
    EXPECT_EQ(fs::file_size(data), before);  // deleting leaves the envelopes
    // Cancel does nothing.
    ModalAnswers = {mrCancel};
    const TMessageMgr* old = W.Engine->Messages.get();
    // The queued mrCancel answers this first click, so the store stays the same object.
    b->btnCompact->click();
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, MsgText(TMsg::sCompactWarning));
    EXPECT_EQ(Modal[0].Caption, "Compact messages");
    EXPECT_EQ(Modal[0].Flags, 49u);
    EXPECT_EQ(W.Engine->Messages.get(), old);
    b->btnCompact->click();
    // The second click, with no canned answer left, runs the compaction once through RunLong off
    // the interface thread.
    ASSERT_EQ(W.Host->LongWork.size(), 1u);
    EXPECT_EQ(W.Host->LongWork[0].Message, "Compacting messages...");
    EXPECT_TRUE(W.Host->LongWork[0].OffThread);
    // The file shrinks by exactly the deleted envelopes.
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(data)), static_cast<int64_t>(before) - deleted);
    EXPECT_NE(W.Host->MessagesGeneration(), 0u);
    for (TfrmMessageList* form : {a, b}) {
        EXPECT_EQ(form->List().Count(), 3);
        EXPECT_EQ(form->pnlTotal->text(), "Total Messages: 3");
    }
    // Lines read before the store was replaced reach nothing, even where an
    // offset of the new store happens to match.
    std::vector<std::string> shown;
    stale.OnShow = [&](std::unique_ptr<TDispatchStore> Letter, bool) { shown.push_back(Letter->Sender); };
    stale.Show({0, 1, 2, 3, 4});
    EXPECT_TRUE(shown.empty());
    // The new store is whole: it opens anew with every remaining message.
    auto reopened = TMessageMgr::Open(W.Engine->Messages->IndexFile(), data, W.Engine->Messages->Key());
    // Every remaining entry must load from the compacted file.
    for (TDispatchIdx* e : reopened->Entries()) EXPECT_NO_THROW(reopened->LoadMessage(*e));
    EXPECT_TRUE(Errors().empty());
    a->close();
    b->close();
}

TEST_F(MessageListTest, TheWindowShowsTheListAndItsStatus) {
    FillStore();
    TfrmMessageList* form = TfrmMessageList::CreateNew(nullptr, *W.Host);
    EXPECT_EQ(form->windowTitle(), "Message History");
    EXPECT_EQ(form->pnlUnread->text(), "Unread: 2");
    EXPECT_EQ(form->pnlTotal->text(), "Total Messages: 5");
    QAbstractItemModel* model = form->lstMessages->model();
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "From");
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Sent/Rcvd");
    EXPECT_EQ(model->index(0, 4).data().toString(), "my answer...");
    // The icon column draws an image even though it has no text.
    EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(PaintedMenuItems(form->mnuMessages),
              (std::vector<std::string>{"mnuShow", "mnuReply", "mnuDelete"}));
    // A click on the date column of a date-sorted list reverses it, so Zed comes first.
    form->lstMessages->header()->sectionClicked(3);
    EXPECT_EQ(model->index(0, 1).data().toString(), "Zed");
    EXPECT_EQ(form->lstMessages->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    form->txtSearch->setText("welcome");
    form->btnSearch->click();
    // The order is now Zed, #server, alice, bob, me, so "welcome" matches #server at row 1.
    EXPECT_EQ(form->SelectedRows(), std::vector<int32_t>{1});
    form->btnSearchAgain->click();
    // No later row matches, so the selection is cleared.
    EXPECT_TRUE(form->SelectedRows().empty());
    form->close();
    // Pending events are flushed so the closed window's deferred deletion runs before the host's
    // list is checked.
    FlushEvents();
    EXPECT_TRUE(W.Host->HistoryWindows().empty());
}

// A history window opened and closed again and again, or sorted and
// refilled again and again, holds nothing more than the first time: each
// closed window goes with its lines and model, and sorting or refilling
// makes no new objects.
TEST_F(MessageListTest, OpeningClosingAndSortingAgainKeepNothingBehind) {
    FillStore();
    FlushEvents();
    // This is the baseline count that every round must return to after its window closes.
    const qsizetype widgets = QApplication::allWidgets().size();
    for (int round = 0; round < 5; ++round) {
        TfrmMessageList* form = TfrmMessageList::CreateNew(nullptr, *W.Host);
        const QPointer<TfrmMessageList> window(form);
        const QPointer<QAbstractItemModel> model(form->lstMessages->model());
        const qsizetype objects = form->findChildren<QObject*>().size();
        // Each column is clicked three times in turn, and every fourth click also refills through
        // MessagesChanged.
        for (int sort = 0; sort < 3 * TMessageList::colCount; ++sort) {
            form->lstMessages->header()->sectionClicked(sort % TMessageList::colCount);
            if (sort % 4 == 0) W.Host->MessagesChanged();
            FlushEvents();
        }
        EXPECT_EQ(form->List().Count(), 5);
        // Sorting and refilling keep the same model object.
        EXPECT_EQ(form->lstMessages->model(), model.data());
        EXPECT_EQ(form->findChildren<QObject*>().size(), objects);
        form->btnClose->click();
        FlushEvents();
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(model.isNull());
        EXPECT_TRUE(W.Host->HistoryWindows().empty());
        EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    }
}

}  // namespace
