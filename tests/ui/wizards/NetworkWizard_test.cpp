/*
 * Drives the network setup wizard two ways: through its page model, stepped with Enter and
 * ExpectNext, and through its Qt window, clicked with QTest from a zero-delay timer while Execute
 * runs modally. The name-resolution and connection-test services are replaced either by lambdas
 * that record their calls or by the counted real ones of TCountedNetwork. Each test reads the
 * outcome back from options.ini, so what is checked is what the wizard saved. The tests cover
 * per-page entry messages, checks run behind the progress window with navigation refused, checks
 * that are skipped, a retry against a loopback server that stops and resumes answering, a stop
 * during the connection test, and cancelling.
 */
#include "ui/wizards/NetworkWizard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <tuple>

#include "LoopbackServer.h"
#include "client/ClientRouter.h"
#include "client/EngineTesting.h"
#include "client/TestClient.h"
#include "platform/Sockets.h"
#include "ui/common/ProgressForm.h"
#include "ui/common/UiTesting.h"
#include "ui/wizards/WizardForm.h"
#include "ui/wizards/WizardTesting.h"

using clienttest::TTempFolder;

namespace {

// The arguments of a connection test, in their order.
using TTestArgs = std::tuple<std::string, std::string, bool, int32_t, std::string, std::string, bool,
                             std::string, std::string>;

// The system's own name service and connection test, counted.
struct TCountedNetwork {
    // Atomic so the counts can be raised on the thread that runs a check and read afterwards on
    // the test's thread.
    std::atomic<int> Resolves{0};
    std::atomic<int> Tests{0};

    // Both services do the real work, so a wizard using them really contacts a server, and each
    // call is counted first. Resolve returns nothing and its lookup result is dropped, so a throw
    // is the only way it can fail the check.
    TNetworkServices Services() {
        return {[this](const std::string& name) {
                    ++Resolves;
                    plat::ResolveHost(name, 0);
                },
                [this](const std::string& server, const std::string& port, bool proxy, int32_t level,
                       const std::string& proxyServer, const std::string& proxyPort, bool authentication,
                       const std::string& user, const std::string& password, std::stop_token cancel) {
                    ++Tests;
                    // The wizard's cancel token is moved into the real test, so a stop can reach a
                    // connection attempt in progress.
                    return TestConnection(server, port, proxy, level, proxyServer, proxyPort, authentication,
                                          user, password, WizardTimings(), std::move(cancel));
                }};
    }
};

// Each test gets a fresh temporary folder and an engine rooted there, with WizardTimings so that
// progress windows do not pause.
class NetworkWizardWindow : public TUiTest {
protected:
    TTempFolder folder{"network"};
    enginetest::NoEvents events;
    TClientEngine engine{TEngineConfig{folder.Text(), WizardTimings()}, events};

    // The "Network" section as options.ini now holds it.
    TNetworkOptions Written() const {
        // A new TOptionsMgr reads the file on every call, so it sees only what was saved. An
        // Update on engine.Options that is never saved does not show here until the wizard writes
        // the file.
        return TOptionsMgr((folder.Path / "options.ini").string()).NetworkSnapshot();
    }
};

// The leading space and the line split are part of the expected text, and ExpectNext compares the
// whole message.
const char* const kResolveFailed =
    " Failed to resolve the name 'chat.example'. Please verify that you are connected to the internet and "
    "are able "
    "to browse successfully.";
const char* const kConnectFailed =
    "Unable to connect to the server. Either retry the test, or go back and try different proxy settings.";

// Walks every data page of the model in order. The steps table pairs each page with what is typed
// and the message expected. The two service lambdas record their arguments, the progress text and
// whether navigation was possible while a check ran.
TEST_F(NetworkWizardWindow, EachPageChecksItsEntryAndTheChecksRunBehindTheProgressWindow) {
    // Changed in memory only. The server-name page starts from it, as the check after the first
    // NextPage shows.
    engine.Options->Update([](TOptions& o) { o.Network.ServerAddress = "old.example"; });
    bool resolves = true;
    int32_t roundTrip = 12;
    std::vector<std::string> resolved;
    std::vector<TTestArgs> tested;
    std::vector<std::string> shown;  // the progress window's text during each check
    // Set once the wizard exists. The Resolve lambda uses it to try to move the wizard from inside
    // a check.
    TWizard* leaving = nullptr;
    std::vector<bool> moved;  // whether Back, Next or Finish did anything during a check
    TNetworkServices services;
    services.Resolve = [&](const std::string& name) {
        shown.push_back(ProgressShown());
        // From inside the check, Back, Next and Finish are tried on the user-interface thread.
        // Each must be refused while the check runs, so every resolve adds a false.
        OnUiThread([&] {
            const int32_t at = leaving->CurrentIndex();
            leaving->PreviousPage();
            const bool next = leaving->NextPage(), finish = leaving->Finish();
            moved.push_back(next || finish || leaving->CurrentIndex() != at);
        });
        resolved.push_back(name);
        // Throwing is the only way this void service can report a failed lookup. The row with
        // Resolves false expects kResolveFailed and keeps the page.
        if (!resolves) throw plat::ESocketError("no such host");
    };
    services.Test = [&](const std::string& a, const std::string& b, bool c, int32_t d, const std::string& e,
                        const std::string& f, bool g, const std::string& h, const std::string& i,
                        std::stop_token) {
        shown.push_back(ProgressShown());
        tested.emplace_back(a, b, c, d, e, f, g, h, i);
        // A round trip of -1 makes the TestConnection row expect kConnectFailed and keep the page.
        // With 12, the page is left.
        return roundTrip;
    };
    // Opened with false. The later test that passes true gets a completion text asking for a
    // restart, and the Restart result.
    TNetworkSetupWizard setup(engine, false, services);
    TWizard& wizard = setup.Wizard();
    leaving = &wizard;
    EXPECT_EQ(wizard.Caption(), "Network Configuration Wizard");
    // Twelve data pages, each named once in the steps table below.
    ASSERT_EQ(wizard.PageCount(), 12);
    EXPECT_TRUE(wizard.NextPage());
    EXPECT_EQ(wizard.Entries.String, "old.example");  // preset from the options

    struct Step {
        const char* Page;  // shown before the step
        std::string Text;
        std::string Confirm;
        int32_t Choice;
        bool Resolves;
        int32_t RoundTrip;
        std::string Box;  // "" when the page is left
    };
    // Failing rows come just before the row that passes the same page. An empty server name is
    // under the one-letter minimum, port 0 is outside 1 to 65535, and "pW" does not match "pw".
    // Choice 1 on ListenPort leads to ListenPortName, and pcSocks5 leads through the proxy server,
    // port and authentication pages.
    const Step steps[] = {
        {"ServerName", "", "", 0, true, 12, "Too short. Enter at least 1 letters."},
        {"ServerName", "chat.example", "", 0, true, 12, ""},
        {"NameResolution", "", "", 0, false, 12, kResolveFailed},
        {"NameResolution", "", "", 0, true, 12, ""},
        {"Port", "0", "", 0, true, 12, "Enter a port number from 1 to 65535."},
        {"Port", "4200", "", 0, true, 12, ""},
        {"ListenPort", "", "", 1, true, 12, ""},  // a fixed port
        {"ListenPortName", "", "", 0, true, 12, "Too short. Enter at least 1 letters."},
        {"ListenPortName", "5000", "", 0, true, 12, ""},
        {"ProxyType", "", "", pcSocks5, true, 12, ""},
        {"ProxyServer", "gate", "", 0, true, 12, ""},
        {"ProxyPort", "1080", "", 0, true, 12, ""},
        {"ProxyAuth", "", "", 1, true, 12, ""},
        {"ProxyUserName", "pat", "", 0, true, 12, ""},
        {"ProxyPassword", "pw", "pW", 0, true, 12, "Entries are not the same"},
        {"ProxyPassword", "pw", "pw", 0, true, 12, ""},
        {"TestConnection", "", "", 0, true, -1, kConnectFailed},
        {"TestConnection", "", "", 0, true, 12, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.Page) + " '" + step.Text + "'");
        ASSERT_EQ(PageShown(wizard), step.Page);
        // Set before Enter and Next, so the check that runs as the page is left sees this row's
        // values.
        resolves = step.Resolves;
        roundTrip = step.RoundTrip;
        Enter(wizard, step.Text, step.Confirm, step.Choice);
        ExpectNext(wizard, Modal, step.Box);
    }
    EXPECT_EQ(wizard.Notebook(), TWizardNotebook::Complete);
    // Two lookups: the failing one and its retry. Name resolution runs only on leaving the
    // NameResolution page.
    EXPECT_EQ(resolved, (std::vector<std::string>{"chat.example", "chat.example"}));
    // Only the Resolve lambda records moves, so there is one entry for each lookup.
    EXPECT_EQ(moved, (std::vector<bool>{false, false}));
    // pcSocks5 reaches the test as proxy true with level 5. Choice 1 on ProxyAuth reaches it as
    // authentication true with user pat.
    const TTestArgs args{"chat.example", "4200", true, 5, "gate", "1080", true, "pat", "pw"};
    EXPECT_EQ(tested, (std::vector<TTestArgs>{args, args}));
    EXPECT_EQ(shown, (std::vector<std::string>{"Attempting name resolution. Please wait...",
                                               "Attempting name resolution. Please wait...",
                                               "Attempting to contact the server. Please wait...",
                                               "Attempting to contact the server. Please wait..."}));

    wizard.PreviousPage();  // back along the way taken
    EXPECT_EQ(PageShown(wizard), "TestConnection");
    wizard.PreviousPage();
    EXPECT_EQ(PageShown(wizard), "ProxyPassword");
    // Reaching the completion page is not enough: the result stays Cancelled until Finish.
    EXPECT_EQ(setup.Result(), TNetworkWizardResult::Cancelled);
    Enter(wizard, "pw", "pw", 0);
    EXPECT_TRUE(wizard.NextPage());
    Enter(wizard, "", "", 1);  // no second test
    EXPECT_TRUE(wizard.NextPage());
    // Choice 1 on TestConnection skips the check, so only the two tests from the table were made.
    EXPECT_EQ(tested.size(), 2u);

    // Finish saves the options. The values below come back from the file.
    EXPECT_TRUE(wizard.Finish());
    EXPECT_EQ(setup.Result(), TNetworkWizardResult::Saved);
    const TNetworkOptions n = Written();
    EXPECT_EQ(n.ServerAddress, "chat.example");
    EXPECT_EQ(n.ServerPort, "4200");
    EXPECT_EQ(n.ClientListenPort, "5000");
    EXPECT_TRUE(n.UseSocks);
    EXPECT_EQ(n.SocksLevel, 5);
    EXPECT_EQ(n.SocksServer, "gate");
    EXPECT_EQ(n.SocksPort, "1080");
    EXPECT_TRUE(n.SocksAuthentication);
    EXPECT_EQ(n.SocksUsercode, "pat");
    EXPECT_EQ(n.SocksPassword, "pw");
}

// Clicks through the window: Next on the introduction, then each page's entry
// (a line for a radio page, else text) and Next, then Finish unless told not to.
void ClickThrough(const std::vector<std::pair<const char*, std::string>>& Pages,
                  std::vector<std::string>& Shown, bool Finish = true) {
    // Meant to run from a zero-delay timer inside Execute's modal loop, while the one wizard
    // window is open.
    auto* form = FindWindow<TWizardForm>("frmWizard");
    ASSERT_NE(form, nullptr);
    auto* next = Find<QPushButton>(form, "btnNext");
    QTest::mouseClick(next, Qt::LeftButton);
    for (const auto& [title, entry] : Pages) {
        // The title is read before typing, so Shown lines up with the titles in Pages.
        Shown.push_back(Find<QLabel>(form, "lblTitle")->text().toStdString());
        // Index 3 of the entries stack is the radio page. The entry then names the button as
        // "radio" followed by the entry.
        if (Find<QStackedWidget>(form, "entries")->currentIndex() == 3) {
            Find<QRadioButton>(form, ("radio" + entry).c_str())->click();
        } else {
            auto* edit = Find<QLineEdit>(form, "txtStringEntry");
            // Cleared first, because the line may hold a value preset from the options.
            edit->clear();
            QTest::keyClicks(edit, QString::fromStdString(entry));
        }
        QTest::mouseClick(next, Qt::LeftButton);
    }
    // Callers pass false when they expect the window to end on its own during the last check.
    if (!Finish) return;
    // Index 2 of the pages stack is the completion page.
    EXPECT_EQ(Find<QStackedWidget>(form, "pages")->currentIndex(), 2);
    QTest::mouseClick(Find<QPushButton>(form, "btnFinish"), Qt::LeftButton);
}

// Opened as from the menu with true, so the completion text mentions a restart and Execute returns
// Restart. Choosing No on both checks must call neither service and leave the loopback server
// without events.
TEST_F(NetworkWizardWindow, NoOnBothChecksReachesNothingAndFinishingFromTheMenuAsksForARestart) {
    TLoopbackServer server(clienttest::FastServerConfig());
    server.Start();
    const std::string port = std::to_string(server.Port());
    // A SOCKS 4 proxy is preset in memory only. Choosing none clears UseSocks, while the skipped
    // proxy pages leave the stored server and port alone. SocksLevel is still expected to read 5.
    engine.Options->Update([](TOptions& o) {
        o.Network.UseSocks = true;
        o.Network.SocksLevel = 4;
        o.Network.SocksServer = "gate";
        o.Network.SocksPort = "1080";
    });
    TCountedNetwork network;
    TNetworkSetupWizard setup(engine, true, network.Services());
    EXPECT_NE(setup.Wizard().CompleteDescription.find("will then restart"), std::string::npos);

    const std::vector<std::pair<const char*, std::string>> pages = {
        {"Server Name", "127.0.0.1"},
        {"Name Resolution", "2"},  // No
        {"Port", port},
        {"File Transfer Port", "1"},
        {"Proxy/Firewall Type", "1"},  // none
        {"Test The Connection", "2"},  // No
    };
    std::vector<std::string> shown;
    // The clicks are queued at zero delay, so they run once Execute's modal loop has started.
    // Execute returns only when the window ends.
    QTimer::singleShot(0, [&] { ClickThrough(pages, shown); });
    EXPECT_EQ(setup.Execute(nullptr), TNetworkWizardResult::Restart);

    std::vector<std::string> titles;
    for (const auto& page : pages)
        titles.push_back(page.first);
    EXPECT_EQ(shown, titles);
    // No message box was shown on any page.
    EXPECT_TRUE(Modal.empty());
    EXPECT_EQ(network.Resolves, 0);
    EXPECT_EQ(network.Tests, 0);
    EXPECT_TRUE(server.State().Events().empty());
    const TNetworkOptions n = Written();
    EXPECT_EQ(n.ServerAddress, "127.0.0.1");
    EXPECT_EQ(n.ServerPort, port);
    EXPECT_FALSE(n.UseSocks);
    EXPECT_EQ(n.SocksLevel, 5);
    EXPECT_EQ(n.SocksServer, "gate");  // the proxy pages were skipped: kept as stored
    // The first line on File Transfer Port leaves the listen port empty.
    EXPECT_EQ(n.ClientListenPort, "");
}

// Driven through the model with the real services. The loopback server first ignores Ding, so the
// connection test fails with kConnectFailed. Once the server answers again, the retry completes
// the wizard.
TEST_F(NetworkWizardWindow, YesOnBothChecksFindsTheServerAfterARetry) {
    TLoopbackServer server(clienttest::FastServerConfig());
    server.Start();
    server.State().StopAnswering(cmd::Ding);
    TCountedNetwork network;
    TNetworkSetupWizard setup(engine, false, network.Services());
    TWizard& wizard = setup.Wizard();
    wizard.NextPage();
    const std::pair<std::string, int32_t> entries[] = {
        {"localhost", 0}, {"", 0}, {std::to_string(server.Port()), 0}, {"", 0}, {"", pcNone}, {"", 0}};
    for (const auto& [text, choice] : entries) {
        Enter(wizard, text, text, choice);
        wizard.NextPage();
    }
    ASSERT_EQ(PageShown(wizard), "TestConnection");
    ASSERT_EQ(Modal.size(), 1u);
    EXPECT_EQ(Modal[0].Text, kConnectFailed);
    // localhost is resolved for real through plat::ResolveHost, once.
    EXPECT_EQ(network.Resolves, 1);
    EXPECT_EQ(network.Tests, 1);

    server.State().ResumeAnswering();
    // Next on TestConnection runs the test again.
    EXPECT_TRUE(wizard.NextPage());  // the retry
    EXPECT_EQ(wizard.Notebook(), TWizardNotebook::Complete);
    EXPECT_EQ(network.Tests, 2);
    size_t answered = 0;
    for (const TServerEvent& e : server.State().Events())
        answered += e.Code == cmd::Ding && !e.Refused ? 1 : 0;
    EXPECT_GE(answered, 1u);

    EXPECT_TRUE(wizard.Finish());
    EXPECT_EQ(setup.Result(), TNetworkWizardResult::Saved);
    EXPECT_EQ(Written().ServerAddress, "localhost");
    EXPECT_EQ(Written().ServerPort, std::to_string(server.Port()));
}

// A stop while the connection is tested asks the test to stop, and the wizard
// ends cancelled as soon as it has returned, without a word and with the
// options as they were.
TEST_F(NetworkWizardWindow, AStopDuringTheConnectionTestEndsTheWizardWithNothingWritten) {
    engine.Options->Update([](TOptions& o) { o.Network.ServerAddress = "kept.example"; });
    engine.Options->Save();
    const std::vector<std::pair<const char*, std::string>> pages = {
        {"Server Name", "127.0.0.1"}, {"Name Resolution", "2"},     {"Port", "4100"},
        {"File Transfer Port", "1"},  {"Proxy/Firewall Type", "1"}, {"Test The Connection", "1"},
    };
    // Each way of stopping runs once, with a fresh wizard but the same engine and options file.
    for (const TWizardStop& way : WizardStops()) {
        SCOPED_TRACE(way.What);
        int tests = 0;
        bool stopped = false;
        TNetworkServices services;
        services.Test = [&](const std::string&, const std::string&, bool, int32_t, const std::string&,
                            const std::string&, bool, const std::string&, const std::string&,
                            std::stop_token cancel) {
            ++tests;
            // The stop is fired on the user-interface thread from inside the test, which then
            // waits for the cancel token. A stopped test returns -1, and an empty Modal shows that
            // the wizard then showed no kConnectFailed.
            OnUiThread(way.Stop);
            stopped = AwaitStop(cancel);
            return stopped ? -1 : 12;
        };
        TNetworkSetupWizard setup(engine, false, services);
        std::vector<std::string> shown;
        QTimer::singleShot(0, [&] {
            // Finish is false because the stop should end the window. If it is still open,
            // ExpectWizardClosed records a failure and cancels it, so Execute returns.
            ClickThrough(pages, shown, false);
            ExpectWizardClosed();
        });
        EXPECT_EQ(setup.Execute(nullptr), TNetworkWizardResult::Cancelled);
        EXPECT_EQ(tests, 1);
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(Modal.empty());
        EXPECT_EQ(Written().ServerAddress, "kept.example");
    }
}

// Changes the server name, leaves that page and then cancels. Even opened with true,
// RunNetworkWizard returns Cancelled, and the file keeps the saved name.
TEST_F(NetworkWizardWindow, CancellingLeavesTheOptionsAsTheyWere) {
    engine.Options->Update([](TOptions& o) { o.Network.ServerAddress = "kept.example"; });
    // Saved, so that the file holds a value to compare against afterwards.
    engine.Options->Save();
    QTimer::singleShot(0, [] {
        auto* form = FindWindow<TWizardForm>("frmWizard");
        ASSERT_NE(form, nullptr);
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        auto* edit = Find<QLineEdit>(form, "txtStringEntry");
        edit->clear();
        QTest::keyClicks(edit, "changed.example");
        // The changed name has been accepted by its page before Cancel is clicked.
        QTest::mouseClick(Find<QPushButton>(form, "btnNext"), Qt::LeftButton);
        QTest::mouseClick(Find<QPushButton>(form, "btnCancel"), Qt::LeftButton);
    });
    EXPECT_EQ(RunNetworkWizard(nullptr, engine, true), TNetworkWizardResult::Cancelled);
    EXPECT_EQ(Written().ServerAddress, "kept.example");
}

}  // namespace
