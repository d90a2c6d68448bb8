/*
 * Builds the fixtures the letter-window tests share. TFakeVoice and TTestHost log each call into
 * public fields, and they throw from any step whose name is in their Fail set, so a test can
 * inject a failure at a chosen point and then check what ran. TTestHost forwards Sign,
 * StoreOwnCopy and RunLong to the real TLetterHost after logging them. TLetterWorld builds a
 * client engine in a temporary folder with passphrase options, a "me" identity holding the shared
 * key, two friends and an open message store. Its destructor drops the host before the engine the
 * host was built on.
 */
#include "ui/letters/LetterTesting.h"

#include "LoopbackServer.h"

#include <filesystem>
#include <thread>

#include "client/MessageMgr.h"
#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "messaging/User.h"
#include "ui/common/Utilities.h"
#include "ui/common/WavFile.h"

namespace lt {

const TKey& TestKey() {
    // Returns a reference into the shared key, so every caller sees the same key pair.
    return *SharedTestKey(512, 1);
}

std::string ModulusOf(const TKeyPart& Key) {
    return Key.Modulus.ToDecimal();
}

// ---- The sound card

void TFakeVoice::Call(const std::string& Name) {
    // The name is logged before the failure check, so a step that throws still shows up in Calls.
    Calls.push_back(Name);
    if (Fail.count(Name)) throw Exception("the fake device fails at " + Name);
}

void TFakeVoice::Open() {
    Call("open");
    // open_ is set only after Call returns, so an injected "open" failure leaves the device
    // closed.
    open_ = true;
}

void TFakeVoice::Record() {
    Call("record");
}

void TFakeVoice::Stop() {
    Call("stop");
}

void TFakeVoice::Save(const std::string& FileName) {
    Call("save");
    // A synthetic recording is built only when the test supplied none. It is kept in Recording, so
    // later saves write the same bytes. Each sample is i*7 truncated to a byte: for example,
    // sample 40 is 280 mod 256 = 24.
    if (Recording.empty()) {
        TWavFormat format;
        format.SampleRate = 11025;
        std::vector<uint8_t> samples(4410);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
        Recording = WriteWav(format, samples);
    }
    // Whichever recording is used, it is written with owner-only permissions 0600.
    WriteBufferToFile(FileName, Recording, 0600);
}

void TFakeVoice::Close() {
    // A device that fails to close is let go all the same.
    open_ = false;
    Call("close");
}

void TFakeVoice::Play(const std::string& FileName, std::function<void()> OnFinished) {
    // Played and PlayedContent are filled before Call, so a failing play is still logged with the
    // file's content at that moment.
    Played.push_back(FileName);
    PlayedContent.push_back(storetest::ReadFile(FileName));
    Call("play");
    // The callback is kept only when Call does not throw. A new Play replaces a pending callback
    // without running it.
    finish_ = std::move(OnFinished);
}

bool TFakeVoice::FinishPlaying() {
    if (!finish_) return false;
    // The callback is moved out and cleared before it runs, so a callback that starts another Play
    // keeps the new finish_ instead of having it wiped.
    auto finish = std::move(finish_);
    finish_ = nullptr;
    finish();
    return true;
}

// ---- The host

void TTestHost::Step(const std::string& Name) {
    if (Fail.count(Name)) throw Exception("injected failure at " + Name);
}

TAttachmentOffer TTestHost::Offer(int32_t Count, const TLinkedList& Attachments, std::stop_token Cancel) {
    Step("offer");
    std::vector<std::string> content;
    // Each attachment's file is read at offer time, before the WhilePacking hook and the cancel
    // check.
    for (int32_t i = 0; i < Attachments.Count(); ++i)
        content.push_back(storetest::ReadFile(static_cast<const TAttachment*>(Attachments.GetItem(i))->Path));
    if (WhilePacking) WhilePacking();
    // The stop is checked after WhilePacking, so a hook that requests a stop makes the offer
    // throw. In that case neither OfferedContent nor Offers grows.
    if (Cancel.stop_requested()) throw Exception("Packing the attachments was stopped");
    OfferedContent.push_back(std::move(content));
    // IDs count successful offers from 1, so the first is "T1" and the second "T2". The key text
    // carries Count: a Count of 3 gives "offer-key-3".
    TAttachmentOffer offer{"T" + std::to_string(Offers.size() + 1), "offer-key-" + std::to_string(Count),
                           "127.0.0.1", "4000"};
    Offers.push_back(offer);
    return offer;
}

void TTestHost::Withdraw(const TAttachmentOffer& Offer) {
    Withdrawn.push_back(Offer);
}

void TTestHost::Sign(TDispatchStore& Store) {
    Step("sign");
    TLetterHost::Sign(Store);
}

TDispatchIdx* TTestHost::StoreOwnCopy(const TDispatchStore& Store) {
    Step("store");
    ++OwnCopies;
    return TLetterHost::StoreOwnCopy(Store);
}

void TTestHost::Send(const std::string& ID, const TLetter& Letter, const TKeyPart& Key) {
    Step("send:" + ID);
    // The letter is cloned, so the record outlives the caller's letter. The key is kept as its
    // decimal modulus text for comparison.
    Sent.push_back({ID, CloneObjectAs<TLetter, TWispStreamer>(&Letter), ModulusOf(Key)});
}

void TTestHost::ShellOpen(const std::string& File) {
    Opened.push_back(File);
    OpenedContent.push_back(storetest::ReadFile(File));
    // OpenDocument receives a launcher that always reports failure, so its no-program handling
    // runs.
    if (NoDesktopProgram) OpenDocument(File, [](const std::string&) { return false; });
}

void TTestHost::RunLong(const std::string& Message, const std::function<void()>& Work) {
    const std::thread::id caller = std::this_thread::get_id();
    LongWork.push_back({Message, false});
    // The entry is addressed by index rather than by reference, because Work may add entries and
    // reallocate LongWork.
    const size_t index = LongWork.size() - 1;
    TLetterHost::RunLong(Message, [&] {
        // OffThread is true only when the base RunLong executes Work on a thread other than the
        // caller's.
        LongWork[index].OffThread = std::this_thread::get_id() != caller;
        Work();
    });
}

std::optional<QColor> TTestHost::PickColor(QWidget*, const QColor& Initial) {
    ColourAsked.push_back(Initial);
    // Each call takes one queued answer. An empty queue and a queued nullopt both act as a
    // cancelled dialog.
    if (Colours.empty()) return std::nullopt;
    const std::optional<QColor> colour = Colours.front();
    Colours.pop_front();
    return colour;
}

std::string TTestHost::PickFolder(QWidget*, const std::string& Prompt) {
    FolderPrompts.push_back(Prompt);
    return Folder;
}

bool TTestHost::SelectFriends(QWidget*, const std::string&, std::vector<std::string>& IDs) {
    // Without a Selection the dialog counts as cancelled, and IDs is left untouched.
    if (!Selection) return false;
    IDs = *Selection;
    return true;
}

// ---- The client on disk

TLetterWorld::TLetterWorld() {
    Engine = std::make_unique<TClientEngine>(TEngineConfig{Dir.Path(), {}}, Events);
    // The passphrase is set first because PassphraseKey is read from the options just below.
    Engine->Options->Update([](TOptions& o) {
        o.Passphrase = "the-passphrase-key";
        o.WarnOnFileSend = false;
    });
    const std::string key = Engine->Options->PassphraseKey();
    Engine->Identity = std::make_unique<TUser>();
    Engine->Identity->UserID = "me";
    Engine->Identity->FullName = "Me Myself";
    // The engine gets its own clone of the shared key.
    Engine->ReplaceUserKey(CloneObjectAs<TKey, TWispStreamer>(&TestKey()));
    Engine->Friends = std::make_unique<TFriendMgr>(Path("friends.dat"), key);
    // Both friends carry the test key's public part, so any letter to them is enciphered with the
    // same key.
    AddFriend("alice", "Alice");
    AddFriend("bob", "Bob");
    Engine->Messages = TMessageMgr::Open(Path("messages.idx"), Path("messages.dat"), key, Engine->AttachDir);
    Host = std::make_unique<TTestHost>(*Engine);
}

TLetterWorld::~TLetterWorld() {
    // The host was built from *Engine, so it is destroyed first.
    Host.reset();
    Engine.reset();
}

std::string TLetterWorld::WriteFile(const std::string& Name, const std::string& Content) const {
    const std::string file = Path(Name);
    // Parent folders are created, so Name may contain subfolders.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    storetest::WriteFile(file, Content);
    return file;
}

void TLetterWorld::AddFriend(const std::string& ID, const std::string& Alias) {
    Engine->Friends->AddFriend(TFriend::CreateWith(ID, TestKey().Public.get(), Alias, Alias + " Fullname", "", ""));
}

TDispatchIdx* TLetterWorld::Store(const std::string& From, const std::vector<std::string>& To,
                                  const std::string& Body, TDispatchType Type, bool Read,
                                  const std::vector<std::string>& Files, const std::string& Key, TDateTime Sent) {
    TWordList recipients;
    recipients.AddStrings(To);
    const auto body = TRichMessage::CreateText(Body);
    TDispatchStore store(From, body.get(), &recipients);
    store.DispatchType = Type;
    store.Read = Read;
    // A Sent of 0 keeps the store's own times. Otherwise all three times get the same value.
    if (Sent != 0) store.Sent = store.SentTime = store.StoredTime = Sent;
    for (const std::string& file : Files) {
        if (Key.empty()) {
            // Without a key, the file is attached by its own path, as a sent copy holds it.
            store.AddAttachment(file);
            continue;
        }
        std::filesystem::create_directories(Engine->AttachDir);
        // The enciphered copy gets a unique name in AttachDir. The attachment records the plain
        // file's size and its original file name.
        const std::string copy = MakeUniqueFileName(Engine->AttachDir, "att", ".dat");
        EncryptFile(file, copy, Key);
        store.Attachments->Add(std::unique_ptr<TObject>(
            std::make_unique<TAttachment>(copy, GetFileSize64(file), std::filesystem::path(file).filename().string())));
    }
    // AttachmentsKey is set even when it is empty.
    store.AttachmentsKey = Key;
    return Engine->Messages->AddMessage(store);
}

}  // namespace lt
