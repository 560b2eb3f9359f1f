#pragma once

#include "host_fixture.h"
#include "shared/message.h"
#include "testsupport/ws_client.h"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The crypto module end to end: a staged host with the CryptoAPI stand-in beside it and a provisioned demonstration
// identity, served on a free loopback port and spoken to by a real WebSocket client.
namespace korvo::plugin::e2e {

// The CSP the stand-in lists first for type 80, so the one the host lists for it; its containers ask for a password.
inline constexpr char cryptoPro2012[] = "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";

// The identity scripts/provision-demo.sh makes in the stand-in's root.
struct DemoIdentity {
    std::string container;            // "korvo-demo", a GOST R 34.10-2012 (256) key without a PIN
    std::string provider;             // the provider that holds it, one that signs without a password prompt
    int type = 0;                     // that provider's type number
    std::string thumbprint;           // the user certificate's SHA-1, upper-case hex (store "my", linked to the key)
    std::string authorityThumbprint;  // the test authority's certificate (store "root"; its CRL is installed)
    boost::filesystem::path certificate;           // the user certificate, PEM
    boost::filesystem::path authorityCertificate;  // the authority certificate, PEM (openssl's -CAfile)

    // The stand-in control words that name the user container ("type=", "provider=", "name=").
    std::vector<std::string> containerWords() const;
};

// The token scripts/provision-demo.sh makes in the soft token's root when the host has token modules.
struct DemoToken {
    std::string provider;  // the device id the requests name: "Rutoken ECP DEMO0001"
    std::string container;
    std::string thumbprint;               // its certificate's SHA-1, upper-case hex
    boost::filesystem::path certificate;  // that certificate, PEM
    std::string pin;                      // the user PIN the README states
};

class CryptoHost {
public:
    struct Options {
        // The demonstration identity in the CryptoAPI stand-in's root.
        bool demo = true;
        // Token modules over the soft token (HostRun::Layout::tokenModules), its root provisioned by the test.
        std::vector<std::string> tokenModules;
        // The X display the host shows its windows on (HostRun::Layout::display).
        std::string display;
        // The second edition's staged tree instead of the main edition's.
        bool secondEdition = false;
        // The origins the "ws" module admits (its "protocol.origins" setting); empty: its default ones.
        std::string origins;
    };

    // Stages the host with the stand-in libraries beside it, as the run command does, provisions the identity,
    // starts the host and waits until it listens; throws when any of it fails, with the host's console in the text.
    CryptoHost();
    explicit CryptoHost(const Options& options);
    ~CryptoHost();
    CryptoHost(const CryptoHost&) = delete;
    CryptoHost& operator=(const CryptoHost&) = delete;

    test::HostRun& run() { return run_; }
    // Stops the host, so that the stand-in's state can change under it (a provider list is read at start).
    void stop();
    // Starts it again on its port and reconnects the host's own connection; throws, with the console, when it does
    // not listen.
    void start();
    std::uint16_t port() const { return port_; }
    const DemoIdentity& demo() const { return demo_; }
    // The demonstration token; empty texts when the host has no token modules or no demonstration.
    const DemoToken& demoToken() const { return demoToken_; }
    // A scratch folder for documents and outputs inside the host's temporary root.
    boost::filesystem::path work() const;

    // How many times the host's dialogs called `what` ("PIN dialog", "signing dialog") have begun to take input, by its
    // log. A dialog takes input only once it has been active a moment with no key or click aimed at it: read before a
    // request, the count is the mark that its dialog's start passes.
    std::size_t inputTaken(const std::string& what) const;
    // Waits until that count passes the mark; false when it has not within the deadline.
    bool waitInputTaken(const std::string& what, std::size_t mark,
                        std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

    // The host's console lines in which a sanitizer reports (AddressSanitizer, ThreadSanitizer, UndefinedBehavior-
    // Sanitizer, a SEGV it caught).
    std::vector<std::string> sanitizerReports() const;
    // The reports in full: the sanitizers' lines of the console, without the log records between them.
    std::string sanitizerText() const;

    // A new client, upgraded.
    std::unique_ptr<testsupport::WsClient> connect() const;
    // The host's own connection, the one call() uses.
    testsupport::WsClient& client() { return *client_; }
    // One request on the host's own connection; the reply as the host sent it.
    format::Message call(const std::string& method, const std::string& data,
                         testsupport::WsClient::Duration timeout = std::chrono::seconds(60));
    // A request to a crypto-module method as an extension sends it.
    static format::Message request(const std::string& id, const std::string& method, const std::string& data);

    // Runs the stand-in's control program against the host's stand-in root, the input (when given) as its --input
    // file; its standard output. Throws when it fails.
    std::string capi(const std::vector<std::string>& arguments, const std::string& input = {}) const;

private:
    void provision(bool token);

    test::HostRun run_;
    std::uint16_t port_ = 0;
    DemoIdentity demo_;
    DemoToken demoToken_;
    std::unique_ptr<testsupport::WsClient> client_;
    unsigned calls_ = 0;
};

// One host for all the tests of a suite. A host that did not start fails each test at its start; a fixture that
// overrides SetUp() calls this one first.
class CryptoHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Starts the suite's host with the options; a suite with other options calls it from its own SetUpTestSuite().
    static void startHost(const CryptoHost::Options& options);
    static CryptoHost& host();
    // Whether the suite's host started.
    static bool hostStarted() { return host_ != nullptr; }
    void SetUp() override;

private:
    static std::unique_ptr<CryptoHost> host_;
    static std::string startError_;
};

}  // namespace korvo::plugin::e2e
