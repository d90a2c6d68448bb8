/*
 * Builds the pages of the new-account wizard and carries out the two steps that leaving a page
 * starts: leaving KeySize makes a key pair in the manager's own account record, and leaving ID
 * registers the login with the server and writes identity.dat. CreateAccount works on a copy of
 * the account, and that copy replaces account_ only after the server accepts it. written_ records
 * whether the last step wrote the file, and Install needs it set before it hands a copy of the
 * account and its key to the engine. accepted_ lets a retry after a failed write skip registering
 * again.
 */
#include "client/NewAccount.h"

#include "client/ClientRouter.h"

#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/Errors.h"
#include "messaging/User.h"
#include "platform/Format.h"

namespace {

// The pages come in wizard order: Password, KeySize, VQuestion, VAnswer, ID. On the radio page,
// index 0 is the 512-bit line and index 1 is the 768-bit line, matching KeyBitsOfChoice.
std::vector<TWizardPageData> AccountPages() {
    using K = TWizardPageKind;
    // The radio page is built before the list but placed second in it, right after the passphrase
    // page.
    TWizardPageData keySize = RadioPage(
        accountpage::KeySize, "Message Key Strength", "Select how strong you want your message keys to be.",
        "Your messages travel the network locked with your message keys, a public and private key pair, so "
        "that no one but the people you write to can read them. The bigger the keys, the harder they are "
        "to break, and the longer they take to make and to use.",
        "Select the key strength.", {"Minimal Security/Fast (512 bits)", "Standard Security  (768 bits)"},
        kPageOptional);
    return {
        TextPage(
            K::Password, accountpage::Password, "Passphrase",
            "Enter a passphrase to protect your information.",
            "To protect any information you hold on *this* machine, we encrypt it using the most secure "
            "forms "
            "of encryption available. You will need to enter this passphrase to prove who you are and to "
            "unscramble your information each time you start this program. ",
            "Enter your passphrase.", kPageRequired, 1, 64),
        keySize,
        TextPage(
            K::String, accountpage::VQuestion, "Validation Question", "Enter a validation question.",
            "If you ever need to contact us about your account, then you  will be asked this question as a "
            "validation of who you are. This question should be one that *only* you can answer. Having a "
            "validation question is optional.",
            "Enter a validation question.", kPageOptional, 0, 254),
        TextPage(
            K::String, accountpage::VAnswer, "Validation Answer",
            "Enter your answer to the validation question.",
            "If you contact us regarding your account with us, you will need to verify who you are. You will "
            "be asked the validation question. Enter the answer to this question that only you know. ",
            "Enter the validation answer.", kPageOptional, 0, 254),
        TextPage(
            K::String, accountpage::ID, "Login ID", "Enter a login ID.",
            "This will be your unique name when using Tavo Quietbird. Your friends will be able to use this "
            "name to find you and communicate privately.This name must be unique so you may need to keep "
            "trying until you find one that is not being used.",
            "Enter your new login ID.", kPageRequired, 3, 64),
    };
}

}  // namespace

const char* const TNewAccountMgr::Intro =
    "It looks like this is the first time you have run this program. This wizard will walk you through "
    "setting "
    "up your Tavo Quietbird account. After this wizard is complete, you will be ready to communicate safely "
    "and "
    "privately.";
const char* const TNewAccountMgr::Completion =
    "Congratulations!\r\n\r\nYour Tavo Quietbird account is now ready. You may now chat and send messages "
    "safely and privately. Note that your personal options have all been defaulted to their most secure "
    "settings. See the security page in options to review them.";

// A function-local static, so the list is built once on the first call (initialisation is
// thread-safe in C++11) and every later call returns that same vector.
const std::vector<TWizardPageData>& TNewAccountMgr::Pages() {
    static const std::vector<TWizardPageData> pages = AccountPages();
    return pages;
}

// Only index 1 maps to 768; 0, a negative index or any index past the list all give 512.
int32_t KeyBitsOfChoice(int32_t Choice) {
    return Choice == 1 ? 768 : 512;
}

std::string CreatingKeysMessage(int32_t Bits) {
    return plat::Format(
        "Creating your new %d bit message keys. Depending on the key size and your PC speed, this may take a "
        "minute or two...",
        Bits);
}

// The TKey constructor does the generation and blocks the calling thread, so the two messages
// bracket the slow part. The pause keeps "Done!" on screen for a moment; a count of zero or less
// skips it.
std::unique_ptr<TKey> GenerateKey(int32_t Bits, IProgress& Progress, const TClientTimings& Timings) {
    Progress.SetMessage(CreatingKeysMessage(Bits));
    auto key = std::make_unique<TKey>(Bits);
    Progress.SetMessage("Done!");
    if (Timings.ProgressPause.count() > 0) plat::Sleep(static_cast<uint32_t>(Timings.ProgressPause.count()));
    return key;
}

// The server key and the network settings are copied now, so options changed while the wizard runs
// do not change where or how the account is registered.
TNewAccountMgr::TNewAccountMgr(TClientEngine& Engine, TAccountRegistrar Registrar)
    : engine_(Engine),
      registrar_(std::move(Registrar)),
      serverKey_(CloneObjectAs<TKeyPart, TWispStreamer>(Engine.ServerInfo.get())),
      network_(Engine.Options->NetworkSnapshot()),
      account_(std::make_unique<TUser>()) {}

TNewAccountMgr::~TNewAccountMgr() = default;

// Only the KeySize and ID pages do any work. The result is always "", so the wizard goes on to the
// next page in order, and a failure reaches the window as an exception. A page that is missing
// from Saved gives empty text through SavedValue.
std::string TNewAccountMgr::Leave(const std::string& Page, const TWizardValue& Entry,
                                  const TWizardValues& Saved, IProgress& Progress, std::stop_token Cancel) {
    if (Page == accountpage::KeySize) {
        KeySizeLeave(Entry.Choice, Progress);
    } else if (Page == accountpage::ID) {
        CreateAccount(Entry.Text, SavedValue(Saved, accountpage::Password).Text,
                      SavedValue(Saved, accountpage::VQuestion).Text,
                      SavedValue(Saved, accountpage::VAnswer).Text, Progress, std::move(Cancel));
    }
    return {};
}

// written_ is cleared first, so whether generation throws or succeeds, Install refuses until a
// CreateAccount writes the file with the new key. Each call replaces any earlier key.
void TNewAccountMgr::KeySizeLeave(int32_t Choice, IProgress& Progress) {
    written_ = false;
    account_->Key = GenerateKey(KeyBitsOfChoice(Choice), Progress, engine_.Config().Timings);
}

void TNewAccountMgr::CreateAccount(const std::string& LoginID, const std::string& Passphrase,
                                   const std::string& Question, const std::string& Answer,
                                   IProgress& Progress, std::stop_token Cancel) {
    // Cleared before anything can throw, so any failure below leaves Install refusing.
    written_ = false;
    // Leaving the KeySize page is a precondition for leaving the ID page.
    if (!account_->Key) throw EInOutError("No key pair has been made for the account");
    Progress.SetMessage("Creating your account...");
    // The record exactly as it will be written, fixed before the request goes
    // out: the key the server registers is the key in the file.
    std::unique_ptr<TUser> user = CloneObjectAs<TUser, TWispStreamer>(account_.get());
    user->UserID = LoginID;
    // Kept, so that a later change of the user's details does not send them
    // to the server empty.
    user->VQuestion = Question;
    user->VAnswer = Answer;
    // The file image is built before any request goes out, so a failure to make it throws before
    // the server is contacted. The image is keyed by HashString(Passphrase), not by the passphrase
    // itself.
    TMemoryStream image(TMemoryStream::Wiped);
    TWispStreamer::MakeDataFileImage(image, user.get(), HashString(Passphrase));

    // The request is joined with newlines. If the ID, public key, question and answer all equal
    // the last accepted request, the strings match and Register is skipped.
    const std::string request =
        LoginID + '\n' + user->Key->Public->AsText() + '\n' + Question + '\n' + Answer;
    if (request != accepted_) {
        int16_t status;
        try {
            // Any std::exception from Register, including a cancelled wait, is reported as
            // ecCannotConnect whatever its cause.
            status = Register(LoginID, *user->Key, Question, Answer, std::move(Cancel));
        } catch (const std::exception&) {
            throw EAccountNotMade(ecCannotConnect, FormatError(ecCannotConnect));
        }
        // A nonzero status is the server's refusal. accepted_ and account_ stay as they were.
        if (status != 0) throw EAccountNotMade(status, FormatError(status, LoginID));
        accepted_ = request;
    }
    // account_ takes the copy only after acceptance. If the write below throws, account_ already
    // holds the ID but written_ stays false, and a retry with the same entries goes straight to
    // writing.
    account_ = std::move(user);
    TWispStreamer::WriteDataFileImage(engine_.AppDir() + "identity.dat", image);
    written_ = true;
}

// Install clones the account again, so the manager keeps its own record. The key is moved out of
// the clone and handed over on its own, which leaves the engine's identity without a key of its
// own.
void TNewAccountMgr::Install() {
    if (!written_) throw EInOutError("The account has not been made");
    std::unique_ptr<TUser> identity = CloneObjectAs<TUser, TWispStreamer>(account_.get());
    std::unique_ptr<TKey> key = std::move(identity->Key);
    engine_.Identity = std::move(identity);
    engine_.ReplaceUserKey(std::move(key));
}

int16_t TNewAccountMgr::Register(const std::string& LoginID, const TKey& Key, const std::string& Question,
                                 const std::string& Answer, std::stop_token Cancel) {
    // An injected registrar replaces the router path entirely, and only the public half of the key
    // is passed to it.
    if (registrar_) return registrar_(LoginID, *Key.Public, Question, Answer, std::move(Cancel));
    // The null check guards the router path only.
    if (!serverKey_) throw EInOutError("The server's key has not been loaded");
    const TClientTimings& timings = engine_.Config().Timings;
    // A router of its own for the one call, stopped (its threads joined) on
    // every way out. It reaches the server as the session will, through the
    // proxy too: a user behind one could not make an account otherwise.
    TClientRouter router(4, network_.ServerPort, network_.ServerAddress,
                         CloneObjectAs<TKey, TWispStreamer>(&Key), serverKey_.get(), timings, Cancel);
    // The proxy settings come from the copy taken at construction.
    router.UseProxy(network_);
    router.Start(true);
    // If the connection did not start, the call throws, and CreateAccount turns that into
    // ecCannotConnect.
    if (!router.Active()) throw EClientRouter("The connection did not start: " + router.ActivationError());
    // A stop during the pause finds the call refused at once.
    plat::SleepUnlessStopped(timings.AccountRouterPause, Cancel);
    // The router is a local, so it stops when this returns or throws.
    return router.AddUser(LoginID, *Key.Public, Question, Answer);
}
