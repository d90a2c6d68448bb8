#pragma once
// The network set-up: the server's address and port, the local port that
// attachments are served from, the proxy, and two optional checks, that the
// server's name resolves and that a message reaches the server through the
// chosen proxy. It runs before the first account is made and from the main
// window's menu; on Finish it writes the "Network" section of the options.
//
// The wizard window shows Pages() in order and calls Leave for each page the
// user leaves with Next; the flow between the pages is the answer of Leave.
// Pages the user never reaches keep their presets, and Finish writes those back
// as they were, so skipping the proxy pages keeps the stored proxy settings.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "client/ClientGlobals.h"
#include "client/OptionsMgr.h"
#include "client/Progress.h"
#include "client/WizardPages.h"

// The product's web address in the page texts.
inline constexpr const char* kProductWebAddress = "www.quietbird.net";

// The page names.
namespace netpage {
inline constexpr const char* ServerName = "ServerName";
inline constexpr const char* NameResolution = "NameResolution";
inline constexpr const char* Port = "Port";
inline constexpr const char* ListenPort = "ListenPort";
inline constexpr const char* ListenPortName = "ListenPortName";
inline constexpr const char* ProxyType = "ProxyType";
inline constexpr const char* ProxyServer = "ProxyServer";
inline constexpr const char* ProxyPort = "ProxyPort";
inline constexpr const char* ProxyAuth = "ProxyAuth";
inline constexpr const char* ProxyUserName = "ProxyUserName";
inline constexpr const char* ProxyPassword = "ProxyPassword";
inline constexpr const char* TestConnection = "TestConnection";
}  // namespace netpage

// The lines of the "ProxyType" page.
enum TProxyChoice : int32_t { pcNone = 0, pcSocks4 = 1, pcSocks5 = 2 };

// Finds the IPv4 address of a host name; raises when there is none.
using TNameResolver = std::function<void(const std::string& HostName)>;
// Sends a test message to the server and waits for its answer: the round trip
// in milliseconds, or a negative number when no answer came (or Cancel was
// asked to stop the wait). Raises only when the test cannot be made at all.
using TConnectionTester = std::function<int32_t(
    const std::string& ServerName, const std::string& ServerPort, bool UseProxy, int32_t SocksLevel,
    const std::string& ProxyServer, const std::string& ProxyPort, bool Authentication,
    const std::string& UserName, const std::string& Password, std::stop_token Cancel)>;

// What the wizard reaches the network through; either left empty takes the
// system's own (the name service; a test through a router of its own).
struct TNetworkServices {
    TNameResolver Resolve;
    TConnectionTester Test;
};

class TNetworkWizard {
public:
    static constexpr const char* Title = "Network Configuration";
    static constexpr const char* Intro =
        "This wizard will help you get connected to the Tavo Quietbird network.";

    // The pages preset from Current. FromMenu: the program runs already and
    // restarts to take the new settings.
    TNetworkWizard(const TNetworkOptions& Current, bool FromMenu, const TClientTimings& Timings,
                   TNetworkServices Services = {});

    const std::string& Completion() const { return completion_; }
    const std::vector<TWizardPageData>& Pages() const { return pages_; }

    // The user leaves Page with Next, Entry being what the page holds now and
    // Saved what the pages held when they were last left (presets for the
    // others). Returns the name of the page to show next, or "" for the next
    // one in order. Raises, with the text to show, to keep the user on the page:
    // a port that is no port number, a name that does not resolve, a test
    // message that found no server. A stop asked of Cancel ends the
    // connection test's wait (as a test that found no server).
    std::string Leave(const std::string& Page, const TWizardValue& Entry, const TWizardValues& Saved,
                      IProgress& Progress, std::stop_token Cancel = {}) const;

    // The network options the pages stand for.
    TNetworkOptions Result(const TWizardValues& Saved) const;
    // Finish: writes Result into the options and saves them. True when the
    // program must now restart to use them (the wizard ran from the menu).
    bool Finish(const TWizardValues& Saved, TOptionsMgr& Options) const;

private:
    void CheckName(const std::string& ServerName, IProgress& Progress) const;
    void CheckConnection(const TWizardValues& Saved, IProgress& Progress, std::stop_token Cancel) const;

    const bool fromMenu_;
    const TClientTimings timings_;
    TNetworkServices services_;
    std::string completion_;
    std::vector<TWizardPageData> pages_;
};

// A test message to the server with these settings, through a router of its
// own that is gone again on return: the round trip in milliseconds, or -1 when
// no answer came within the call time-out or before a stop asked of Cancel.
int32_t TestConnection(const std::string& ServerName, const std::string& ServerPort, bool UseProxy,
                       int32_t SocksLevel, const std::string& ProxyServer, const std::string& ProxyPort,
                       bool Authentication, const std::string& UserName, const std::string& Password,
                       const TClientTimings& Timings, std::stop_token Cancel = {});

// The port of a port page: a number from 1 to 65535. Raises with the text to
// show for anything else.
uint16_t CheckPortEntry(const std::string& Text);
