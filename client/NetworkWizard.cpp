/*
 * Builds the network wizard's pages, each preset from the stored network options, and decides
 * where each Next leads. Leave checks port texts, runs the name and connection checks through the
 * resolver and tester held in services_, and returns the page to show next. Result turns the
 * values saved per page back into TNetworkOptions, and Finish writes them. The connection check
 * builds its settings with Result too, so it tests exactly what Finish would save, including the
 * presets of pages the user skipped.
 */
#include "client/NetworkWizard.h"

#include "client/ClientRouter.h"
#include "platform/Format.h"
#include "platform/Sockets.h"

namespace {

// The proxy authentication page passes 0 here instead, so it is the only page not marked required.
constexpr uint8_t kRequired = kPageRequired;

// Every string and password page here is required and at least one character long.
TWizardPageData NetText(TWizardPageKind Kind, const char* Name, const char* Title, const char* Question,
                        std::string Description, const char* Prompt, std::string Preset, int32_t MaxLength) {
    // The minimum length is always 1. Password pages go through here as well, so an empty server,
    // port, proxy name or password never leaves its page.
    return TextPage(Kind, Name, Title, Question, std::move(Description), Prompt, kRequired, 1, MaxLength,
                    std::move(Preset));
}

// Maps the stored proxy to a line of the ProxyType page. A stored SOCKS level other than 4 or 5
// falls back to pcNone. For example, UseSocks true with SocksLevel 3 gives pcNone, so Result
// writes the proxy as off unless the user picks another line.
int32_t ProxyPreset(const TNetworkOptions& Current) {
    if (!Current.UseSocks) return pcNone;
    if (Current.SocksLevel == 4) return pcSocks4;
    if (Current.SocksLevel == 5) return pcSocks5;
    return pcNone;
}

// The order of this list is the order the wizard shows the pages in. Leave answers "" to mean the
// next page in this order, so moving a page changes the flow.
std::vector<TWizardPageData> NetworkPages(const TNetworkOptions& Current) {
    // Held as a std::string so that the page texts below can join it to string literals with +.
    const std::string web = kProductWebAddress;
    const auto string = TWizardPageKind::String;
    return {
        NetText(
            string, netpage::ServerName, "Server Name",
            "Enter the name of the Tavo Quietbird server you will use. ",
            std::string("This is the name of the Server that you will be connecting to. You should not need "
                        "to change this value from ") +
                kDefaultServerAddress + ".",
            "Enter the server name.", Current.ServerAddress, 128),
        RadioPage(
            netpage::NameResolution, "Name Resolution", "Verify that the server can be found.",
            "Name resolution refers to the process of finding out the internet addresses (numbers) that the "
            "Tavo Quietbird servers are using. Your computer must be doing name resolution correctly for "
            "Tavo Quietbird to work. We strongly suggest that this test is performed. ",
            "Would you like to perform the name resolution test?", {"Yes", "No"}, kRequired, 0),
        NetText(string, netpage::Port, "Port", "What Port is Tavo Quietbird using.",
                "This is the name or number of the port that Tavo Quietbird will use. You should not need to "
                "change this value from the default of 4100.",
                "Enter the port name or number.", Current.ServerPort, 32),
        RadioPage(
            netpage::ListenPort, "File Transfer Port",
            "What TCP port will Tavo Quietbird transfer files from?",
            "The default is to randomly select an unused port, which ensures that you can run multiple "
            "copies of Tavo Quietbird at once on the same machine without conflicts. It is also a little "
            "more secure. However if your firewall/proxy demands a known TCP port, then you may need to "
            "enter a specific one. ",
            "Select the type of port assignment.", {"Randomly assigned port", "Fixed port"}, kRequired,
            Current.ClientListenPort.empty() ? 0 : 1),
        NetText(string, netpage::ListenPortName, "File Transfer Port",
                "Enter the TCP port that Tavo Quietbird will transfer files from?",
                "Enter the name/number of the TCP port that Tavo Quietbird will use to transfer files.",
                "Select port name/number.", Current.ClientListenPort, 32),
        RadioPage(
            netpage::ProxyType, "Proxy/Firewall Type", "What type of proxy will you use.",
            "Select which type of proxy/firewall you use. If you use a Socks 4 compatable proxy, then you "
            "will need to set up a static mapping in your proxy server for Tavo Quietbird. If you are not "
            "sure, try it without a proxy, and then with a socks 5 proxy. See " +
                web + " for more help. ",
            "Select proxy/firewall type.",
            {"No proxy/firewall (or MS Proxy client)", "A mapped UDP link (socks 4 proxy/firewall)",
             "A socks 5 compatible proxy/firewall"},
            kRequired, ProxyPreset(Current)),
        NetText(string, netpage::ProxyServer, "Proxy Server",
                "Enter the name or IP address of the proxy server.",
                "Enter the name or IP address of your proxy/firewall computer.",
                "Enter the proxy server name or IP address.", Current.SocksServer, 128),
        NetText(
            string, netpage::ProxyPort, "Proxy Server Port", "Enter the proxy port name or number.",
            "For Socks 5, this is port that the proxy server is listening on (usually 1080). For Socks 4, "
            "this is the port number that you have mapped. See " +
                web +
                " for more information on mapping socks 4 ports, or see the documentation for your socks 4 "
                "proxy on mapping UDP ports.",
            "Enter the proxy server port name or number.", Current.SocksPort, 32),
        // Preset from the stored setting: a preset of "none" would turn the
        // proxy's authentication off whenever the wizard runs again.
        RadioPage(netpage::ProxyAuth, "Proxy/Firewall Authentication",
                  "Does your proxy/firewall require authentication?",
                  "Socks 5 proxies support authentication - i.e. they require a name and password to be sent "
                  "before they will permit external connections. Pick which authentication type you use.",
                  "Select proxy/firewall authentication type.",
                  {"No authentication", "Clear text authentication (RFC1929)"}, 0,
                  Current.SocksAuthentication ? 1 : 0),
        NetText(string, netpage::ProxyUserName, "Proxy Login Name",
                "What name do you log in to the proxy server with?",
                "Enter the name that your proxy server expects you to log in with.", "Enter the user name.",
                Current.SocksUsercode, 128),
        NetText(TWizardPageKind::Password, netpage::ProxyPassword, "Proxy Login Password",
                "Enter the password that you log in to the proxy server with.",
                "Enter the password that your proxy server expects you to log in with.",
                "Enter the password.", Current.SocksPassword, 128),
        RadioPage(
            netpage::TestConnection, "Test The Connection", "Would you like to test the connection?",
            "Selecting Yes will cause a test message to be sent to the Tavo Quietbird network to validate "
            "that the connection is working. It is STRONGLY suggested that you do this. Note that the test "
            "may take up to a minute.",
            "Test the connection?", {"Yes", "No"}, kRequired, 0),
    };
}

// Sleeps only for a positive time, so the cast to uint32_t never sees a negative count; a zero
// ProgressPause means no pause.
void Pause(std::chrono::milliseconds Time) {
    if (Time.count() > 0) plat::Sleep(static_cast<uint32_t>(Time.count()));
}

}  // namespace

// Copies the loose arguments into one TConnectionSettings and hands it, with the timings and the
// stop token, to TClientRouter::TestConnection, whose result is returned unchanged.
int32_t TestConnection(const std::string& ServerName, const std::string& ServerPort, bool UseProxy,
                       int32_t SocksLevel, const std::string& ProxyServer, const std::string& ProxyPort,
                       bool Authentication, const std::string& UserName, const std::string& Password,
                       const TClientTimings& Timings, std::stop_token Cancel) {
    TConnectionSettings s;
    s.ServerAddress = ServerName;
    s.ServerPort = ServerPort;
    s.UseSocks = UseProxy;
    s.SocksLevel = SocksLevel;
    s.SocksServer = ProxyServer;
    s.SocksPort = ProxyPort;
    s.SocksAuthentication = Authentication;
    s.SocksUsercode = UserName;
    s.SocksPassword = Password;
    return TClientRouter::TestConnection(s, Timings, std::move(Cancel));
}

// A text that ParsePort rejects and one that parses to 0 end the same way. For example, "abc"
// raises ESocketError, which is caught here, so port stays 0 and the user sees the port-number
// message.
uint16_t CheckPortEntry(const std::string& Text) {
    uint16_t port = 0;
    try {
        port = plat::ParsePort(Text);
    } catch (const plat::ESocketError&) {
    }
    // The transfer and the connection take port numbers only.
    if (port == 0) throw Exception("Enter a port number from 1 to 65535.");
    return port;
}

// Empty services are filled in here, so CheckName and CheckConnection can call both without
// checking them. timings_ is set before this body runs, so the default tester can copy it.
TNetworkWizard::TNetworkWizard(const TNetworkOptions& Current, bool FromMenu, const TClientTimings& Timings,
                               TNetworkServices Services)
    : fromMenu_(FromMenu), timings_(Timings), services_(std::move(Services)), pages_(NetworkPages(Current)) {
    // The resolved address is thrown away; the name check only cares whether ResolveHost raises.
    if (!services_.Resolve) services_.Resolve = [](const std::string& name) { plat::ResolveHost(name, 0); };
    if (!services_.Test) {
        // Captures a copy of timings_, so the stored tester does not refer back to this wizard.
        services_.Test = [timings = timings_](const std::string& server, const std::string& port, bool proxy,
                                              int32_t level, const std::string& proxyServer,
                                              const std::string& proxyPort, bool authentication,
                                              const std::string& user, const std::string& password,
                                              std::stop_token cancel) {
            return TestConnection(server, port, proxy, level, proxyServer, proxyPort, authentication, user,
                                  password, timings, std::move(cancel));
        };
    }
    // The restart sentence is added only when the wizard runs from the menu, matching the true
    // that Finish returns in that case.
    completion_ =
        "\r\n\r\nCongratulations!\r\n\r\nYou are now ready to connect to the Tavo Quietbird network. Click "
        "on "
        "finish to save your settings.";
    if (fromMenu_) completion_ += " Tavo Quietbird will then restart to use these new settings.";
}

// Pages that only validate fall through to "" once they pass. Example paths: ListenPort with
// "Randomly assigned port" skips ListenPortName. ProxyType "No proxy" jumps to TestConnection past
// every proxy page. ProxyPort under SOCKS 4 skips the authentication pages, while under SOCKS 5 it
// falls through to ProxyAuth. ProxyAuth "No authentication" skips the login name and password.
std::string TNetworkWizard::Leave(const std::string& Page, const TWizardValue& Entry,
                                  const TWizardValues& Saved, IProgress& Progress,
                                  std::stop_token Cancel) const {
    if (Page == netpage::NameResolution) {
        // The server name comes from Saved, not Entry. This page holds only the yes/no choice, and
        // the ServerName page was left before it.
        if (Entry.Choice == 0) CheckName(SavedValue(Saved, netpage::ServerName).Text, Progress);
    } else if (Page == netpage::Port || Page == netpage::ListenPortName) {
        // The parsed number is discarded: the pages keep the text, and the call only raises to
        // keep the user on the page.
        CheckPortEntry(Entry.Text);
    } else if (Page == netpage::ListenPort) {
        return Entry.Choice == 1 ? netpage::ListenPortName : netpage::ProxyType;
    } else if (Page == netpage::ProxyType) {
        return Entry.Choice != pcNone ? netpage::ProxyServer : netpage::TestConnection;
    } else if (Page == netpage::ProxyPort) {
        CheckPortEntry(Entry.Text);
        if (SavedValue(Saved, netpage::ProxyType).Choice != pcSocks5) return netpage::TestConnection;
    } else if (Page == netpage::ProxyAuth) {
        if (Entry.Choice == 0) return netpage::TestConnection;
    } else if (Page == netpage::TestConnection) {
        // Saved holds every earlier page as it was last left, and the skipped pages as their
        // presets, which is what CheckConnection reads.
        if (Entry.Choice == 0) CheckConnection(Saved, Progress, std::move(Cancel));
    }
    return {};
}

// Any std::exception from the resolver becomes an Exception that names the host, so a test
// resolver's own error text never reaches the user.
void TNetworkWizard::CheckName(const std::string& Name, IProgress& Progress) const {
    Progress.SetMessage("Attempting name resolution. Please wait...");
    try {
        services_.Resolve(Name);
    } catch (const std::exception&) {
        throw Exception(
            plat::Format(" Failed to resolve the name '%s'. Please verify that you are connected to "
                         "the internet and are able to browse successfully.",
                         Name));
    }
    Progress.SetMessage("Success!");
    // Holds "Success!" on screen for ProgressPause before the wizard moves on.
    Pause(timings_.ProgressPause);
}

void TNetworkWizard::CheckConnection(const TWizardValues& Saved, IProgress& Progress,
                                     std::stop_token Cancel) const {
    Progress.SetMessage("Attempting to contact the server. Please wait...");
    // Built with the same Result that Finish writes, so the test uses the settings that will be
    // saved.
    const TNetworkOptions n = Result(Saved);
    const int32_t time =
        services_.Test(n.ServerAddress, n.ServerPort, n.UseSocks, n.SocksLevel, n.SocksServer, n.SocksPort,
                       n.SocksAuthentication, n.SocksUsercode, n.SocksPassword, std::move(Cancel));
    // Only the sign counts: a negative value means no answer or a cancelled wait, and the
    // round-trip time itself is not shown.
    if (time < 0)
        throw Exception(
            "Unable to connect to the server. Either retry the test, or go back and try different proxy "
            "settings.");
}

// Every field is read from Saved, whether or not its page was shown. Fields of skipped pages
// therefore keep their presets from the stored options.
TNetworkOptions TNetworkWizard::Result(const TWizardValues& Saved) const {
    const auto text = [&](const char* page) { return SavedValue(Saved, page).Text; };
    const int32_t proxy = SavedValue(Saved, netpage::ProxyType).Choice;
    TNetworkOptions n;
    n.ServerAddress = text(netpage::ServerName);
    n.ServerPort = text(netpage::Port);
    n.UseSocks = proxy != pcNone;
    // SOCKS 5 is also written when there is no proxy; UseSocks false is what turns the proxy off.
    n.SocksLevel = proxy == pcSocks4 ? 4 : 5;
    // The random-port line stores an empty ClientListenPort, the same empty value that presets
    // that line in NetworkPages.
    n.ClientListenPort =
        SavedValue(Saved, netpage::ListenPort).Choice == 0 ? std::string() : text(netpage::ListenPortName);
    n.SocksServer = text(netpage::ProxyServer);
    n.SocksPort = text(netpage::ProxyPort);
    // SOCKS 4 knows no authentication, and its path never shows the page.
    n.SocksAuthentication = proxy != pcSocks4 && SavedValue(Saved, netpage::ProxyAuth).Choice == 1;
    n.SocksUsercode = text(netpage::ProxyUserName);
    n.SocksPassword = text(netpage::ProxyPassword);
    return n;
}

// Replaces the whole Network section with Result and saves at once. The return value, fromMenu_,
// tells the caller whether to restart.
bool TNetworkWizard::Finish(const TWizardValues& Saved, TOptionsMgr& Options) const {
    const TNetworkOptions n = Result(Saved);
    Options.Update([&](TOptions& o) { o.Network = n; });
    Options.Save();
    return fromMenu_;
}
