/*
 * Tests two helpers of the ws module without opening a socket: the parser of endpoint URLs and the
 * policy that accepts or refuses a client by origin and host. The table-driven tests append the
 * input to each check, so a failure names its case. The origin rules come from a configuration
 * through fromConfig(), while the host check is static and needs no policy object.
 */
#include "shared/config.h"
#include "ws_access_policy.h"
#include "ws_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::plugin::module::internal {
namespace {

// A URL with the parts expected from it. Port 0 is expected both for text that does not match and
// for a port out of range.
struct UrlCase {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port;
};

TEST(WsUrl, ReadsSchemeHostAndPortOfTheWholeText) {
    const std::vector<UrlCase> cases{
        {"ws://localhost:9000", "ws", "127.0.0.1", 9000},
        {"ws://localhost:9001", "ws", "127.0.0.1", 9001},
        {"wss2_x://127.0.0.1:1", "wss2_x", "127.0.0.1", 1},
        {"ws://10.1.2.3:65535", "ws", "10.1.2.3", 65535},
        // not replaced: only the exact "localhost" is
        {"ws://LOCALHOST:9000", "ws", "LOCALHOST", 9000},
        {"ws://example.org:80", "ws", "example.org", 80},
        // no match: trailing slash, path, no port, no scheme, empty text
        {"ws://localhost:9000/", "", "", 0},
        {"ws://localhost:9000/path", "", "", 0},
        {"ws://localhost", "", "", 0},
        {"localhost:9000", "", "", 0},
        {"", "", "", 0},
        {"ws-x://localhost:9000", "", "", 0},
        // a port that does not fit 16 bits is no port
        {"ws://localhost:65536", "ws", "127.0.0.1", 0},
        {"ws://localhost:0", "ws", "127.0.0.1", 0},
    };
    for (const UrlCase& c : cases) {
        const Url url = parseUrl(c.text);
        EXPECT_EQ(url.scheme, c.scheme) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
    }
}

// 65536 in the table above still yields a result with port 0, whereas this number fails in the
// conversion itself, so callers of parseUrl() must expect the exception.
TEST(WsUrl, PortBeyondIntRangeThrowsTheConversionError) {
    EXPECT_THROW(parseUrl("ws://localhost:99999999999999999999"), std::out_of_range);
}

// nullopt stands for a client that sent no origin and is allowed; an origin that is present has to
// match an entry.
struct OriginCase {
    std::optional<std::string> origin;
    bool allowed;
};

TEST(WsAccessPolicy, DefaultOriginsAreTheBrowserExtensionsAndAbsentOriginIsANativeClient) {
    const AccessPolicy policy = AccessPolicy::fromConfig(format::Config());
    const std::vector<OriginCase> cases{
        {std::nullopt, true},
        {std::string("chrome-extension://abcdefghijklmnop"), true},
        {std::string("moz-extension://0b7c6f52-aaaa"), true},
        {std::string("safari-web-extension://E3C7"), true},
        {std::string(""), false},
        {std::string("null"), false},
        {std::string("https://example.org"), false},
        {std::string("http://localhost:8080"), false},
        {std::string("CHROME-EXTENSION://abc"), false},
        {std::string("xchrome-extension://abc"), false},
    };
    for (const OriginCase& c : cases) {
        EXPECT_EQ(policy.originAllowed(c.origin), c.allowed) << c.origin.value_or("<absent>");
    }
}

TEST(WsAccessPolicy, MetaEntryReplacesTheDefaultOriginsAndKeepsTheEndpointFirst) {
    format::Config config;
    format::Config::Meta endpoint;
    endpoint.format.type = "ws";
    endpoint.format.category = "protocol";
    endpoint.data = "ws://localhost:9000";
    format::Config::Meta origins;
    origins.format.type = "ws";
    origins.format.category = AccessPolicy::originsCategory;
    origins.data = "https://app.example, http://localhost:3000  , web+ext://";
    // The endpoint is given last, yet begin() must return it below: the container decides the
    // order, not the assignment.
    config.meta = {origins, endpoint};

    EXPECT_EQ(config.meta.begin()->data, "ws://localhost:9000");
    const AccessPolicy policy = AccessPolicy::fromConfig(config);
    // The list is split at commas, spaces around an item are dropped and the order of the text is
    // kept.
    EXPECT_EQ(policy.origins(),
              (std::vector<std::string>{"https://app.example", "http://localhost:3000", "web+ext://"}));
    EXPECT_TRUE(policy.originAllowed(std::string("https://app.example")));
    EXPECT_TRUE(policy.originAllowed(std::string("web+ext://any")));
    // A whole origin is matched exactly, a scheme entry as a prefix.
    EXPECT_FALSE(policy.originAllowed(std::string("https://app.example.evil")));
    // The port belongs to the exact match, so ":444" makes this a different origin.
    EXPECT_FALSE(policy.originAllowed(std::string("https://app.example:444")));
    EXPECT_TRUE(policy.originAllowed(std::string("http://localhost:3000")));
    EXPECT_FALSE(policy.originAllowed(std::string("chrome-extension://abc")));
    EXPECT_TRUE(policy.originAllowed(std::nullopt));

    // An empty list leaves only native clients.
    origins.data = "";
    // config.meta holds copies, so the changed entry takes effect only when it is assigned again.
    config.meta = {endpoint, origins};
    const AccessPolicy none = AccessPolicy::fromConfig(config);
    EXPECT_FALSE(none.originAllowed(std::string("chrome-extension://abc")));
    EXPECT_FALSE(none.originAllowed(std::string("")));
    EXPECT_TRUE(none.originAllowed(std::nullopt));
}

// Accepts localhost in any letter case, IPv4 addresses that begin with 127, and [::1], with or
// without a port. After a colon there must be digits, so "localhost:" and "localhost:90a0" fail,
// and a bare "::1" fails for want of brackets. Unlike an absent origin, an absent host is refused.
TEST(WsAccessPolicy, HostMustNameTheLoopbackInterface) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {std::string("localhost"), true},
        {std::string("localhost:9000"), true},
        {std::string("LocalHost:9000"), true},
        {std::string("127.0.0.1:9000"), true},
        {std::string("127.0.0.1"), true},
        {std::string("127.8.9.10:1"), true},
        {std::string("[::1]:9000"), true},
        {std::string("[::1]"), true},
        {std::nullopt, false},
        {std::string(""), false},
        {std::string("example.org"), false},
        {std::string("localhost.example.org:9000"), false},
        {std::string("evil-localhost:9000"), false},
        {std::string("192.168.1.5:9000"), false},
        {std::string("0.0.0.0:9000"), false},
        {std::string("::1"), false},
        {std::string("[::1"), false},
        {std::string("[::1]x"), false},
        {std::string("localhost:"), false},
        {std::string("localhost:90a0"), false},
        {std::string("[2001:db8::1]:9000"), false},
    };
    for (const auto& [host, allowed] : cases) {
        EXPECT_EQ(AccessPolicy::hostAllowed(host), allowed) << host.value_or("<absent>");
    }
}

}  // namespace
}  // namespace korvo::plugin::module::internal
