/*
 * Checks the host fixture itself: that provisioning yields a usable certificate chain the control
 * program also knows, and that replies stay with the connection and id that asked.
 */
#include "crypto_host.h"

#include "shared/json/binding.h"
#include "testsupport/openssl_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

namespace korvo::plugin::e2e {
namespace {

using testsupport::runOpenssl;

class CryptoHostFixtureTest : public CryptoHostTest {};

TEST_F(CryptoHostFixtureTest, TheDemonstrationIdentityIsProvisionedAndChainsToItsAuthority) {
    const DemoIdentity& demo = host().demo();
    EXPECT_EQ(demo.container, "korvo-demo");
    EXPECT_EQ(demo.type, 80);
    const auto fingerprint =
        runOpenssl({"x509", "-in", demo.certificate.string(), "-noout", "-fingerprint", "-sha1"}).output;
    std::string hex;
    // openssl prints the bytes after "=" as "AB:CD:..." with a line end; keeping only hex digits
    // gives "ABCD...", the form of the marker's thumbprint.
    std::copy_if(fingerprint.begin() + fingerprint.find('=') + 1, fingerprint.end(), std::back_inserter(hex),
                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    EXPECT_EQ(hex, demo.thumbprint);
    const auto verified =
        runOpenssl({"verify", "-CAfile", demo.authorityCertificate.string(), demo.certificate.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    // The stand-in reports the container with its certificate.
    std::vector<std::string> info = demo.containerWords();
    info.insert(info.begin(), "container.info");
    EXPECT_NE(host().capi(info).find(demo.thumbprint), std::string::npos);
}

TEST_F(CryptoHostFixtureTest, RequestsOnTwoConnectionsGetTheirOwnReplies) {
    const format::Message first = host().call("noSuchMethod", "{}");
    // Number 1 holds only while this is the first call() on the suite's host. The test above goes
    // through capi(), which leaves the counter alone; a call() added there would shift it.
    EXPECT_EQ(first.id, "noSuchMethod-1");
    EXPECT_EQ(first.code, "20005");
    EXPECT_EQ(first.error, "Не найден метод");

    // The host's own connection stays open meanwhile, so two are served at once.
    auto other = host().connect();
    other->send(json_dto::to_json(CryptoHost::request("other", "noSuchMethod", "{}")));
    const auto reply = json_dto::from_json<format::Message>(other->receiveText());
    EXPECT_EQ(reply.id, "other");
    EXPECT_EQ(reply.code, first.code);
}

}  // namespace
}  // namespace korvo::plugin::e2e
