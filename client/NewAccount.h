#pragma once
// The user's account, made on the first start after the network set-up: a
// passphrase, a key pair of the chosen size, an optional validation question
// and answer, and a login ID the server accepts. identity.dat is written only
// once the server has accepted the ID.
//
// The wizard window shows Pages() in order and calls Leave for each page the
// user leaves with Next. Leaving "KeySize" makes the key pair (going back and
// on again makes a new one); leaving "ID" registers the account.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/Progress.h"
#include "client/WizardPages.h"

class TKey;
class TKeyPart;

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
// Raises when no answer came.
using TAccountRegistrar = std::function<int16_t(const std::string& LoginID, const TKeyPart& PublicKey,
                                                const std::string& Question, const std::string& Answer)>;

class TNewAccountMgr {
public:
    static constexpr const char* Title = "New User";
    static const char* const Intro;
    static const char* const Completion;
    static const std::vector<TWizardPageData>& Pages();

    // Starts the account: the engine's identity becomes a new, empty record.
    // Registering goes through a router of its own to the server the options
    // name, unless Registrar is given.
    explicit TNewAccountMgr(TClientEngine& Engine, TAccountRegistrar Registrar = {});

    // As the network set-up's: the page to show next ("" for the next in order);
    // raises with the text to show to keep the user on the page.
    std::string Leave(const std::string& Page, const TWizardValue& Entry, const TWizardValues& Saved,
                      IProgress& Progress);

    // A new key pair of the chosen size for the identity.
    void KeySizeLeave(int32_t Choice, IProgress& Progress);
    // Registers LoginID with the identity's public key and, once the server has
    // accepted it, writes identity.dat under HashString(Passphrase) as the
    // identity was when the request went out. Raises EAccountNotMade when the
    // server refused or did not answer, and nothing is written.
    //
    // Both run on any one thread while no other touches the engine's identity.
    void CreateAccount(const std::string& LoginID, const std::string& Passphrase, const std::string& Question,
                       const std::string& Answer, IProgress& Progress);

private:
    int16_t Register(const std::string& LoginID, const TKeyPart& PublicKey, const std::string& Question,
                     const std::string& Answer);

    TClientEngine& engine_;
    TAccountRegistrar registrar_;
    // The request the server last accepted (ID, public key, question, answer):
    // should writing identity.dat fail, the same request again only writes, as
    // the server would now call the ID taken.
    std::string accepted_;
};
