/*
 * Tests the network set-up wizard by playing the framework's part: WalkThrough presets each page
 * from the stored options, calls Leave on it, saves the entry and follows the page name Leave
 * returns. A FakeNetwork takes the place of name resolution and the connection test, recording
 * each call and answering as set. The tests check the twelve pages and their presets, the paths
 * each proxy choice takes, the options Result and Finish write, the port checks, and the messages
 * and errors of the two network checks.
 */
#include "client/NetworkWizard.h"

#include <gtest/gtest.h>

#include <tuple>

#include "EngineTesting.h"
#include "StoreTesting.h"

namespace {

using enginetest::NoPauses;
using enginetest::RecordingProgress;
using storetest::TempFolder;

// The arguments of a connection test, in their order.
using TestArgs = std::tuple<std::string, std::string, bool, int32_t, std::string, std::string, bool,
                            std::string, std::string>;

// Counts and records every reach for the network; answers as told.
struct FakeNetwork {
    // Each name the resolver was asked for, in call order; an empty list shows no resolution was
    // tried.
    std::vector<std::string> resolved;
    // The arguments of each connection test, in call order, so a test can check their order and
    // values.
    std::vector<TestArgs> tests;
    // When false, the resolver throws, so the wizard's own failure message can be checked.
    bool resolves = true;
    // The value each connection test returns; a test sets -1 to make the wizard report that the
    // server could not be reached.
    int32_t roundTrip = 12;

    // The lambdas capture this, so the FakeNetwork must outlive any wizard given these services.
    TNetworkServices Services() {
        return {[this](const std::string& name) {
                    resolved.push_back(name);
                    // Only the wizard's own message is checked; this text is never expected to
                    // reach the user.
                    if (!resolves) throw Exception("no such host");
                },
                [this](const std::string& a, const std::string& b, bool c, int32_t d, const std::string& e,
                       const std::string& f, bool g, const std::string& h, const std::string& i,
                       std::stop_token) {
                    // The stop token is not recorded, since no test cancels a check.
                    tests.emplace_back(a, b, c, d, e, f, g, h, i);
                    return roundTrip;
                }};
    }
};

// What the framework does on Next, page by page: the handler gets the entry,
// then the entry is saved, then the named page (or the next) is shown.
struct Walk {
    // Page names in the order they were shown, repeats included.
    std::vector<std::string> visited;
    // Starts as the presets of every page and takes each entry once its page is left.
    TWizardValues saved;
};

// Throws std::runtime_error when Leave names a page that does not exist, or when more pages are
// shown than there are pages.
Walk WalkThrough(const TNetworkWizard& wizard, const std::map<std::string, TWizardValue>& entries,
                 IProgress& progress) {
    const auto& pages = wizard.Pages();
    // Pages with no entry of their own keep their preset.
    Walk walk{{}, PresetValues(pages)};
    for (size_t i = 0; i < pages.size();) {
        const std::string& name = pages[i].Name;
        walk.visited.push_back(name);
        const auto it = entries.find(name);
        // Pages with no entry given are passed their current saved value, which is the preset
        // unless the page was saved earlier in this walk.
        const TWizardValue entry = it == entries.end() ? walk.saved[name] : it->second;
        // Leave is called before this page's entry is saved, so it sees the entry and the values
        // saved so far, as the framework passes them.
        const std::string next = wizard.Leave(name, entry, walk.saved, progress);
        walk.saved[name] = entry;
        // An empty name means the next page in order; past the last page the loop ends.
        if (next.empty()) {
            ++i;
            continue;
        }
        const auto target = std::find_if(pages.begin(), pages.end(), [&](auto& p) { return p.Name == next; });
        if (target == pages.end()) throw std::runtime_error("unknown page " + next);
        // Jumps can go forward or back, so a wrong flow could loop forever without the check
        // below.
        i = static_cast<size_t>(target - pages.begin());
        // A flow that only moves forward shows at most every page once, so more visits than pages
        // means a cycle.
        if (walk.visited.size() > pages.size()) throw std::runtime_error("the flow goes round");
    }
    return walk;
}

// A radio answer; the text is left empty.
TWizardValue Choose(int32_t choice) {
    return {{}, choice};
}
// A typed answer; the choice is left at 0.
TWizardValue Type(const std::string& text) {
    return {text, 0};
}

// Proxy settings stored by an earlier set-up with SOCKS 5 and authentication.
TNetworkOptions StoredSocks5() {
    // Every proxy field is set apart from the defaults, so the tests can tell a kept value from a
    // reset one.
    TNetworkOptions n;
    n.ServerAddress = "old.example";
    n.ServerPort = "4100";
    n.ClientListenPort = "5000";
    n.UseSocks = true;
    n.SocksLevel = 5;
    n.SocksServer = "proxy.example";
    n.SocksPort = "1080";
    n.SocksAuthentication = true;
    n.SocksUsercode = "pat";
    n.SocksPassword = "pw";
    return n;
}

// Checks the order and layout of every page; only the ProxyAuth page has flags 0, and only radio
// pages have a minimum length of 0.
TEST(NetworkWizard, TheTwelvePages) {
    const TNetworkWizard wizard(TNetworkOptions{}, false, NoPauses());
    const struct {
        const char* name;
        TWizardPageKind kind;
        const char* title;
        uint8_t flags;
        int32_t maxLength;
        size_t choices;
    } expected[] = {
        {"ServerName", TWizardPageKind::String, "Server Name", 1, 128, 0},
        {"NameResolution", TWizardPageKind::Radio, "Name Resolution", 1, 0, 2},
        {"Port", TWizardPageKind::String, "Port", 1, 32, 0},
        {"ListenPort", TWizardPageKind::Radio, "File Transfer Port", 1, 0, 2},
        {"ListenPortName", TWizardPageKind::String, "File Transfer Port", 1, 32, 0},
        {"ProxyType", TWizardPageKind::Radio, "Proxy/Firewall Type", 1, 0, 3},
        {"ProxyServer", TWizardPageKind::String, "Proxy Server", 1, 128, 0},
        {"ProxyPort", TWizardPageKind::String, "Proxy Server Port", 1, 32, 0},
        {"ProxyAuth", TWizardPageKind::Radio, "Proxy/Firewall Authentication", 0, 0, 2},
        {"ProxyUserName", TWizardPageKind::String, "Proxy Login Name", 1, 128, 0},
        {"ProxyPassword", TWizardPageKind::Password, "Proxy Login Password", 1, 128, 0},
        {"TestConnection", TWizardPageKind::Radio, "Test The Connection", 1, 0, 2},
    };
    const auto& pages = wizard.Pages();
    ASSERT_EQ(pages.size(), std::size(expected));
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto& e = expected[i];
        const TWizardPageData& p = pages[i];
        EXPECT_EQ(p.Name, e.name);
        EXPECT_EQ(p.Kind, e.kind) << e.name;
        EXPECT_EQ(p.Title, e.title) << e.name;
        EXPECT_EQ(p.Flags, e.flags) << e.name;
        EXPECT_EQ(p.MaxLength, e.maxLength) << e.name;
        // Text and password pages need at least one character.
        EXPECT_EQ(p.MinLength, e.kind == TWizardPageKind::Radio ? 0 : 1) << e.name;
        EXPECT_EQ(p.Choices.size(), e.choices) << e.name;
        EXPECT_FALSE(p.Question.empty() || p.Prompt.empty() || p.Description.empty()) << e.name;
    }
    // Index 5 is ProxyType and index 8 is ProxyAuth in the order checked above.
    EXPECT_EQ(pages[5].Choices[2], "A socks 5 compatible proxy/firewall");
    EXPECT_EQ(pages[8].Choices[1], "Clear text authentication (RFC1929)");
    EXPECT_EQ(
        pages[0].Description,
        "This is the name of the Server that you will be connecting to. You should not need to change this "
        "value from server.quietbird.net.");
    EXPECT_EQ(pages[3].Prompt, "Select the type of port assignment.");
}

TEST(NetworkWizard, TheCompletionTextTellsOfTheRestartOnlyFromTheMenu) {
    const std::string base =
        "\r\n\r\nCongratulations!\r\n\r\nYou are now ready to connect to the Tavo Quietbird network. Click "
        "on "
        "finish to save your settings.";
    // The restart sentence is added only when the wizard was opened from the menu.
    EXPECT_EQ(TNetworkWizard(TNetworkOptions{}, false, NoPauses()).Completion(), base);
    EXPECT_EQ(TNetworkWizard(TNetworkOptions{}, true, NoPauses()).Completion(),
              base + " Tavo Quietbird will then restart to use these new settings.");
}

// ProxyType presets to 2 for SOCKS 5, 1 for SOCKS 4, and 0 both when the proxy is off and when it
// is on at any other level; ListenPort presets to 1 only when a listen port is stored.
TEST(NetworkWizard, PresetsComeFromTheStoredOptions) {
    TNetworkOptions socks4 = StoredSocks5();
    socks4.SocksLevel = 4;
    TNetworkOptions oddLevel = StoredSocks5();
    oddLevel.SocksLevel = 3;
    TNetworkOptions socksOff = StoredSocks5();
    socksOff.UseSocks = false;
    socksOff.SocksAuthentication = false;
    // With the listen port cleared, the ListenPort preset falls to 0.
    socksOff.ClientListenPort.clear();
    const struct {
        const char* what;
        TNetworkOptions stored;
        int32_t proxyType, listenPort, proxyAuth;
    } cases[] = {
        {"SOCKS 5 with authentication", StoredSocks5(), 2, 1, 1},
        {"SOCKS 4", socks4, 1, 1, 1},
        {"a level that is neither", oddLevel, 0, 1, 1},
        {"no proxy, any port", socksOff, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Only presets are checked here; no page is left and no network service is given.
        const TWizardValues v = PresetValues(TNetworkWizard(c.stored, false, NoPauses()).Pages());
        EXPECT_EQ(v.at("ProxyType").Choice, c.proxyType) << c.what;
        EXPECT_EQ(v.at("ListenPort").Choice, c.listenPort) << c.what;
        EXPECT_EQ(v.at("ProxyAuth").Choice, c.proxyAuth) << c.what;
        // Both checks preset to 0, the first choice.
        EXPECT_EQ(v.at("NameResolution").Choice, 0) << c.what;
        EXPECT_EQ(v.at("TestConnection").Choice, 0) << c.what;
        EXPECT_EQ(v.at("ServerName").Text, c.stored.ServerAddress) << c.what;
        EXPECT_EQ(v.at("Port").Text, c.stored.ServerPort) << c.what;
        EXPECT_EQ(v.at("ListenPortName").Text, c.stored.ClientListenPort) << c.what;
        EXPECT_EQ(v.at("ProxyServer").Text, c.stored.SocksServer) << c.what;
        EXPECT_EQ(v.at("ProxyPort").Text, c.stored.SocksPort) << c.what;
        EXPECT_EQ(v.at("ProxyUserName").Text, c.stored.SocksUsercode) << c.what;
        EXPECT_EQ(v.at("ProxyPassword").Text, c.stored.SocksPassword) << c.what;
    }
}

// The paths through the pages and what Finish writes, both checks answered "No".
TEST(NetworkWizard, PathsAndTheOptionsTheyWrite) {
    // These four pages come first on every path.
    const std::vector<std::string> head = {"ServerName", "NameResolution", "Port", "ListenPort"};
    // Takes the pages expected after the common head and returns the whole visit order.
    auto path = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // Choice 1 is "No" on both check pages, which the test's heading tells.
    const auto no = Choose(1);
    const struct {
        const char* what;
        std::map<std::string, TWizardValue> entries;
        std::vector<std::string> visited;
        TNetworkOptions written;
    } cases[] = {
        {"no proxy: Use Socks off, level 5, the proxy fields kept as stored",
         {{"ListenPort", Choose(0)}, {"ProxyType", Choose(pcNone)}},
         path({"ProxyType", "TestConnection"}),
         {"old.example", "4100", "", false, "proxy.example", "1080", 5, true, "pat", "pw"}},
        {"SOCKS 4 skips the authentication pages and turns authentication off",
         {{"ProxyType", Choose(pcSocks4)}, {"ProxyServer", Type("gate")}, {"ProxyPort", Type("9000")}},
         path({"ListenPortName", "ProxyType", "ProxyServer", "ProxyPort", "TestConnection"}),
         {"old.example", "4100", "5000", true, "gate", "9000", 4, false, "pat", "pw"}},
        {"SOCKS 5 without authentication",
         {{"ProxyAuth", Choose(0)}},
         path({"ListenPortName", "ProxyType", "ProxyServer", "ProxyPort", "ProxyAuth", "TestConnection"}),
         {"old.example", "4100", "5000", true, "proxy.example", "1080", 5, false, "pat", "pw"}},
        {"SOCKS 5 with a name and a password",
         {{"ServerName", Type("new.example")},
          {"Port", Type("4200")},
          {"ListenPortName", Type("6000")},
          {"ProxyUserName", Type("sam")},
          {"ProxyPassword", Type("secret")}},
         path({"ListenPortName", "ProxyType", "ProxyServer", "ProxyPort", "ProxyAuth", "ProxyUserName",
               "ProxyPassword", "TestConnection"}),
         {"new.example", "4200", "6000", true, "proxy.example", "1080", 5, true, "sam", "secret"}},
        {"running it again after SOCKS 5 with authentication and changing nothing keeps it all",
         {},
         path({"ListenPortName", "ProxyType", "ProxyServer", "ProxyPort", "ProxyAuth", "ProxyUserName",
               "ProxyPassword", "TestConnection"}),
         StoredSocks5()},
    };
    for (const auto& c : cases) {
        FakeNetwork network;
        // Each case gets a new FakeNetwork and starts from the same SOCKS 5 settings stored with
        // authentication.
        const TNetworkWizard wizard(StoredSocks5(), false, NoPauses(), network.Services());
        auto entries = c.entries;
        // emplace adds nothing when the key is present; no case sets these two pages, so both
        // always answer "No".
        entries.emplace("NameResolution", no);
        entries.emplace("TestConnection", no);
        RecordingProgress progress;
        const Walk walk = WalkThrough(wizard, entries, progress);
        EXPECT_EQ(walk.visited, c.visited) << c.what;
        // The written options are listed in TNetworkOptions' member order: server address, server
        // port, listen port, use SOCKS, proxy server, proxy port, SOCKS level, authentication,
        // user code and password.
        EXPECT_EQ(wizard.Result(walk.saved), c.written) << c.what;
        // "No" on both checks: nothing goes near the network.
        EXPECT_TRUE(network.resolved.empty() && network.tests.empty()) << c.what;
        // Progress messages appear only while a check runs.
        EXPECT_TRUE(progress.texts.empty()) << c.what;
    }
}

// Finish returns true only when opened from the menu, asking the caller to restart.
TEST(NetworkWizard, FinishWritesTheNetworkSectionAndAsksForARestartFromTheMenu) {
    TempFolder dir;
    // The [Window] section is there to show that Finish rewrites only the network section.
    storetest::WriteFile(dir / "options.ini", "[Window]\nLeft=10\n[Network]\nServer Port=1\n");
    // Both runs use the same file, so the second run reads the settings the first run wrote.
    for (const bool fromMenu : {false, true}) {
        TOptionsMgr options(dir / "options.ini");
        FakeNetwork network;
        const TNetworkWizard wizard(options.NetworkSnapshot(), fromMenu, NoPauses(), network.Services());
        RecordingProgress progress;
        const Walk walk = WalkThrough(wizard,
                                      {{"NameResolution", Choose(1)},
                                       {"Port", Type("4100")},
                                       {"ProxyType", Choose(pcNone)},
                                       {"TestConnection", Choose(1)}},
                                      progress);
        // The return value is the restart request.
        EXPECT_EQ(wizard.Finish(walk.saved, options), fromMenu);
        TOptionsMgr reread(dir / "options.ini");
        // Reading the file back must give exactly what Result computed from the same values.
        EXPECT_EQ(reread.NetworkSnapshot(), wizard.Result(walk.saved));
        EXPECT_EQ(reread.NetworkSnapshot().ServerPort, "4100");
        // Other sections in the file must survive the write.
        EXPECT_NE(storetest::ReadFile(dir / "options.ini").find("Left=10"), std::string::npos);
    }
}

// Each of the three port pages rejects an empty entry, 0, anything past 65535, a sign, letters and
// any trailing text, with one message.
TEST(NetworkWizard, PortPagesTakePortNumbersOnly) {
    const TNetworkWizard wizard(StoredSocks5(), false, NoPauses());
    const TWizardValues saved = PresetValues(wizard.Pages());
    TNoProgress progress;
    for (const char* page : {"Port", "ListenPortName", "ProxyPort"}) {
        for (const char* bad : {"", "0", "65536", "http", "-1", "12a", "99999999"}) {
            try {
                // A bad port must throw; reaching the next line means Leave accepted it.
                wizard.Leave(page, Type(bad), saved, progress);
                ADD_FAILURE() << page << " took " << bad;
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Enter a port number from 1 to 65535.");
            }
        }
        // 1 and 65535 are the limits of the accepted range.
        for (const char* good : {"1", "4100", "65535"})
            EXPECT_NO_THROW(wizard.Leave(page, Type(good), saved, progress));
    }
}

// The name checked is the ServerName text already in the saved values, not the entry passed for
// the NameResolution page.
TEST(NetworkWizard, TheNameTestResolvesTheServerNameAsLastLeft) {
    FakeNetwork network;
    const TNetworkWizard wizard(StoredSocks5(), false, NoPauses(), network.Services());
    TWizardValues saved = PresetValues(wizard.Pages());
    // Only the saved value is changed, so a resolve of "typed.example" shows where Leave takes the
    // name from.
    saved["ServerName"].Text = "typed.example";
    RecordingProgress progress;
    // Choice 0 runs the check; on success Leave returns an empty name, so the flow moves on to the
    // next page.
    EXPECT_EQ(wizard.Leave("NameResolution", Choose(0), saved, progress), "");
    EXPECT_EQ(network.resolved, std::vector<std::string>{"typed.example"});
    EXPECT_EQ(progress.texts,
              (std::vector<std::string>{"Attempting name resolution. Please wait...", "Success!"}));

    // The fake resolver's own message is replaced by the wizard's, which names the server.
    network.resolves = false;
    try {
        wizard.Leave("NameResolution", Choose(0), saved, progress);
        FAIL();
    } catch (const Exception& e) {
        // The message starts with a space, as the wizard builds it.
        EXPECT_STREQ(
            e.what(),
            " Failed to resolve the name 'typed.example'. Please verify that you are connected to the "
            "internet and are able to browse successfully.");
    }
}

// With no services given, the wizard uses the system's resolver, so this test needs names the
// system resolves.
TEST(NetworkWizard, TheNameTestUsesTheSystemsResolver) {
    const TNetworkWizard wizard(TNetworkOptions{}, false, NoPauses());
    TWizardValues saved = PresetValues(wizard.Pages());
    TNoProgress progress;
    for (const char* name : {"127.0.0.1", "localhost"}) {
        saved["ServerName"].Text = name;
        EXPECT_NO_THROW(wizard.Leave("NameResolution", Choose(0), saved, progress)) << name;
    }
    // A name with blanks is never a valid host name, so resolution must fail.
    saved["ServerName"].Text = "no name has blanks";
    EXPECT_THROW(wizard.Leave("NameResolution", Choose(0), saved, progress), Exception);
}

// Values come from the entries on the walk, then from the stored options for any page without an
// entry.
TEST(NetworkWizard, TheConnectionTestTakesTheSettingsInItsOrder) {
    FakeNetwork network;
    const TNetworkWizard wizard(StoredSocks5(), false, NoPauses(), network.Services());
    RecordingProgress progress;
    // Only the connection test is answered yes; name resolution is skipped with 1.
    const Walk walk = WalkThrough(wizard,
                                  {{"NameResolution", Choose(1)},
                                   {"ProxyType", Choose(pcSocks5)},
                                   {"ProxyServer", Type("gate")},
                                   {"ProxyPort", Type("1081")},
                                   {"ProxyAuth", Choose(1)},
                                   {"ProxyUserName", Type("sam")},
                                   {"ProxyPassword", Type("pw2")},
                                   {"TestConnection", Choose(0)}},
                                  progress);
    ASSERT_EQ(network.tests.size(), 1u);
    // The order is server address, server port, use proxy, SOCKS level, proxy server, proxy port,
    // authentication, user name and password.
    EXPECT_EQ(network.tests[0], TestArgs("old.example", "4100", true, 5, "gate", "1081", true, "sam", "pw2"));
    EXPECT_EQ(progress.texts, std::vector<std::string>{"Attempting to contact the server. Please wait..."});

    // SOCKS 4: level 4 and no authentication; no proxy: use-proxy off, level 5.
    for (const auto& [type, useProxy, level] :
         {std::tuple{pcSocks4, true, 4}, std::tuple{pcNone, false, 5}}) {
        // A copy, so each choice of proxy type is tried on the same saved values from the walk.
        TWizardValues saved = walk.saved;
        saved["ProxyType"].Choice = type;
        network.tests.clear();
        wizard.Leave("TestConnection", Choose(0), saved, progress);
        ASSERT_EQ(network.tests.size(), 1u);
        EXPECT_EQ(std::get<2>(network.tests[0]), useProxy);
        EXPECT_EQ(std::get<3>(network.tests[0]), level);
        // SOCKS 4 must never send authentication, even with ProxyAuth still saved as 1; with no
        // proxy the flag is not checked.
        EXPECT_FALSE(std::get<6>(network.tests[0]) && type == pcSocks4);
    }

    // A round trip of -1 stands for no answer from the server.
    network.roundTrip = -1;
    try {
        wizard.Leave("TestConnection", Choose(0), walk.saved, progress);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(
            e.what(),
            "Unable to connect to the server. Either retry the test, or go back and try different proxy "
            "settings.");
    }
}

}  // namespace
