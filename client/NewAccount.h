#pragma once
// The user's account, made on the first start after the network set-up: a
// passphrase, a key pair of the chosen size, an optional validation question
// and answer, and a login ID the server accepts. identity.dat is written only
// once the server has accepted the ID.
//
// The wizard window shows Pages() in order and calls Leave for each page the
// user leaves with Next. Leaving "KeySize" makes the key pair (going back and
// on again makes a new one); leaving "ID" registers the account. Leave may run
// off the user-interface thread, so it changes none of the engine's objects:
// the account is the manager's own until Install hands it to the engine.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/Progress.h"
#include "client/WizardPages.h"

class TKey;
class TKeyPart;
class TUser;

// The page names.
namespace accountpage {
inline constexpr const char* Password = "Password";
inline constexpr const char* KeySize = "KeySize";
inline constexpr const char* VQuestion = "VQuestion";
inline constexpr const char* VAnswer = "VAnswer";
inline constexpr const char* ID = "ID";
}  // namespace accountpage

// The key size of a line of the "KeySize" page: 768 bits for the second,
// 512 for any other.
int32_t KeyBitsOfChoice(int32_t Choice);

// What a progress window says while a key pair of Bits bits is made.
std::string CreatingKeysMessage(int32_t Bits);

// A new key pair of about Bits bits, telling Progress what goes on. Any thread.
std::unique_ptr<TKey> GenerateKey(int32_t Bits, IProgress& Progress, const TClientTimings& Timings);

// The account was not made. Text is what the user is shown; Status is the
// server's answer, or 22 (cannot connect) when none came.
class EAccountNotMade : public Exception {
public:
    EAccountNotMade(int16_t Status, const std::string& Text) : Exception(Text), Status(Status) {}
    int16_t Status;
};

// Asks the server for the account: its status (0 made, else an error code).
// Raises when no answer came, also when Cancel was asked to stop the wait.
using TAccountRegistrar =
    std::function<int16_t(const std::string& LoginID, const TKeyPart& PublicKey, const std::string& Question,
                          const std::string& Answer, std::stop_token Cancel)>;

class TNewAccountMgr {
public:
    static constexpr const char* Title = "New User";
    static const char* const Intro;
    static const char* const Completion;
    static const std::vector<TWizardPageData>& Pages();

    // Starts the account as a new, empty record of its own. Registering goes
    // through a router of its own, to the server the options name when the
    // manager is made and under the server key loaded then, unless Registrar
    // is given. On the user-interface thread.
    explicit TNewAccountMgr(TClientEngine& Engine, TAccountRegistrar Registrar = {});
    ~TNewAccountMgr();
    TNewAccountMgr(const TNewAccountMgr&) = delete;
    TNewAccountMgr& operator=(const TNewAccountMgr&) = delete;

    // As the network set-up's: the page to show next ("" for the next in order);
    // raises with the text to show to keep the user on the page. Cancel is
    // CreateAccount's.
    std::string Leave(const std::string& Page, const TWizardValue& Entry, const TWizardValues& Saved,
                      IProgress& Progress, std::stop_token Cancel = {});

    // A new key pair of the chosen size for the account.
    void KeySizeLeave(int32_t Choice, IProgress& Progress);
    // Registers LoginID with the account's public key and, once the server has
    // accepted it, takes the ID, question and answer into the account and
    // writes it as identity.dat under HashString(Passphrase). Raises
    // EAccountNotMade when the server refused or did not answer, and nothing
    // is written; a stop asked of Cancel ends the wait for the answer so.
    //
    // Both run on any one thread while no other touches this manager; they
    // read only what the manager took when it was made.
    void CreateAccount(const std::string& LoginID, const std::string& Passphrase, const std::string& Question,
                       const std::string& Answer, IProgress& Progress, std::stop_token Cancel = {});

    // The account being made: its key pair once made, its ID, question and
    // answer once the server accepted them.
    TUser& Account() { return *account_; }
    const TUser& Account() const { return *account_; }
    // The engine takes the account written last as its identity and the
    // user's key pair. On the user-interface thread once the wizard has
    // finished; raises, changing nothing, unless the last KeySizeLeave or
    // CreateAccount was a CreateAccount that wrote identity.dat.
    void Install();

private:
    int16_t Register(const std::string& LoginID, const TKey& Key, const std::string& Question,
                     const std::string& Answer, std::stop_token Cancel);

    TClientEngine& engine_;
    TAccountRegistrar registrar_;
    // Copies of the engine's, for the router that registers the account.
    std::unique_ptr<TKeyPart> serverKey_;
    TNetworkOptions network_;
    std::unique_ptr<TUser> account_;
    bool written_ = false;
    // The request the server last accepted (ID, public key, question, answer):
    // should writing identity.dat fail, the same request again only writes, as
    // the server would now call the ID taken.
    std::string accepted_;
};
