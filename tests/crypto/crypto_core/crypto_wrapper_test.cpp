/*
 * Checks the flat text views that Wrapper builds from a provider and from a certificate. A test
 * sets fields on a fake object, wraps it, then reads the view's strings, its JSON or its place in
 * an ordering. The JSON tests fix key order and escaping, the table tests fix how numbers, times
 * and bit masks turn into text, and the ordering tests show which views a std::set treats as the
 * same entry. Views are read after their source object is gone, so they must own their texts.
 */
#include "crypto_core/crypto_wrapper.h"

#include "fake_crypto_objects.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

using korvo::plugin::Wrapper;
using korvo::plugin::crypto::ICertificate;
using korvo::plugin::crypto::IProvider;
using korvo::plugin::crypto::testing::FakeCertificate;
using korvo::plugin::crypto::testing::FakeProvider;
using korvo::plugin::crypto::testing::makeDevice;
namespace json_dto = korvo::plugin::json_dto;
namespace pt = boost::posix_time;

TEST(ProviderView, JsonKeysInOrderAndEveryValueAString) {
    FakeProvider csp(75, L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider");
    csp.versionText = std::wstring(L"5.0");
    EXPECT_EQ(json_dto::to_json(Wrapper<IProvider>(csp)),
              R"({"name":"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider","type":"75",)"
              R"("version":"5.0","token":"false"})");

    // U+0420 has to leave as the UTF-8 bytes D0 A0, and the version that was never set becomes an
    // empty string while its key stays in the JSON.
    FakeProvider token(0, L"Rutoken ECP 3.0 0A1B2C3D \u0420");
    // The presence of a device is what turns "token" to "true"; type 0 and the name play no part
    // in it.
    token.tokenDevice = makeDevice("Rutoken ECP 3.0 0A1B2C3D", 1);
    EXPECT_EQ(json_dto::to_json(Wrapper<IProvider>(token)),
              "{\"name\":\"Rutoken ECP 3.0 0A1B2C3D \xD0\xA0\",\"type\":\"0\",\"version\":\"\",\"token\":\"true\"}");
}

TEST(ProviderView, OrderComparesNameThenTypeTextThenVersionButNotToken) {
    FakeProvider a(100, L"P");
    FakeProvider b(75, L"P");
    EXPECT_TRUE(Wrapper<IProvider>(a) < Wrapper<IProvider>(b));  // "100" sorts before "75" as text

    FakeProvider older(80, L"P");
    older.versionText = std::wstring(L"4.0");
    FakeProvider newer(80, L"P");
    newer.versionText = std::wstring(L"5.0");
    EXPECT_TRUE(Wrapper<IProvider>(older) < Wrapper<IProvider>(newer));

    // These two differ in the device alone, which the ordering ignores, so the set sees them as
    // equal.
    FakeProvider csp(80, L"P");
    FakeProvider token(80, L"P");
    token.tokenDevice = makeDevice("d", 0);
    std::set<Wrapper<IProvider>> views{Wrapper<IProvider>(csp), Wrapper<IProvider>(token)};
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views.begin()->token, "false");  // the first inserted stays
}

boost::shared_ptr<FakeCertificate> fullCertificate() {
    auto c = boost::make_shared<FakeCertificate>();
    c->rawBytes = std::string("\x30\x82\x01", 3);
    c->versionNumber = 2;
    // The same three bytes serve as serial and thumbprint to show the difference in byte order:
    // the serial is printed from the last byte to the first, FF0A01, the thumbprint as stored,
    // 010AFF.
    c->serial = std::string("\x01\x0A\xFF", 3);
    c->thumbprintBytes = std::string("\x01\x0A\xFF", 3);
    c->signatureAlgorithmOid = "1.2.643.7.1.1.3.2";
    c->friendly = "Friendly";
    // The view converts this to UTF-8 and drops the space after the semicolon, giving
    // "CN=Иван;O=B".
    c->subjectText = "CN=\xC8\xE2\xE0\xED; O=B";  // CP1251 "Иван"
    c->issuerText = "CN=CA; O=Root; C=RU";
    c->validFrom = pt::ptime(boost::gregorian::date(2000, 1, 1));
    c->validTo = pt::ptime(boost::gregorian::date(2030, 1, 1));
    // 0xC0 is 0x80 for digitalsignature plus 0x40 for nonrepudiation.
    c->keyUsageBits = 0xC0;
    c->enhancedKeyUsages = {"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"};
    c->containerName = std::wstring(L"\\\\.\\HDIMAGE\\key\u0439");
    // privateKeyTo stays unset on purpose of the expected JSON, where privateKeyNotAfter is an
    // empty string.
    c->privateKeyFrom = pt::ptime(boost::gregorian::date(2000, 1, 1));
    c->keyProvider =
        boost::make_shared<FakeProvider>(80, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    return c;
}

TEST(CertificateView, JsonKeysInReplyOrderWithTheirValueForms) {
    const Wrapper<ICertificate> view(*fullCertificate());
    EXPECT_EQ(json_dto::to_json(view),
              "{\"raw\":\"MIIB\",\"version\":\"v3\",\"serialNumber\":\"FF0A01\","
              "\"signatureAlgorithm\":\"1.2.643.7.1.1.3.2\",\"thumbprint\":\"010AFF\",\"friendlyName\":\"Friendly\","
              "\"subject\":\"CN=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD;O=B\",\"issuer\":\"CN=CA;O=Root;C=RU\","
              "\"notBefore\":\"946684800\",\"notAfter\":\"1893456000\",\"hasPrivateKey\":\"true\","
              "\"keyUsage\":\"digitalsignature;nonrepudiation\","
              "\"enhancedKeyUsage\":\"1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4\","
              "\"privateKeyNotBefore\":\"946684800\",\"privateKeyNotAfter\":\"\","
              "\"provider\":\"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider\","
              "\"container\":\"\\\\\\\\.\\\\HDIMAGE\\\\key\xD0\xB9\"}");
}

TEST(CertificateView, VersionNames) {
    // The stored number is one less than the version it names, so 2 reads "v3". Other values are
    // printed as unsigned 64-bit numbers, hence the text for -1. The last case would read "v3" if
    // the number were cut to 32 bits; it needs a 64-bit long.
    const std::pair<long, const char*> cases[] = {
        {0, "v1"}, {1, "v2"}, {2, "v3"}, {7, "7"}, {-1, "18446744073709551615"}, {(1L << 32) + 2, "4294967298"}};
    for (const auto& [number, text] : cases) {
        FakeCertificate c;
        c.versionNumber = number;
        EXPECT_EQ(Wrapper<ICertificate>(c).version, text) << number;
    }
}

TEST(CertificateView, TimesAsUnixSeconds) {
    // Fractions are cut toward zero: half a second before the epoch gives "0", not "-1". The
    // special values have no calendar date, yet still give numbers, and not_a_date_time reads the
    // same as positive infinity.
    const std::pair<pt::ptime, const char*> cases[] = {
        {pt::ptime(boost::gregorian::date(2000, 1, 1)), "946684800"},
        {pt::ptime(boost::gregorian::date(1969, 12, 31),
                   pt::hours(23) + pt::minutes(59) + pt::seconds(59) + pt::millisec(500)),
         "0"},
        {pt::ptime(boost::gregorian::date(1969, 12, 31), pt::hours(23) + pt::minutes(59)), "-60"},
        {pt::ptime(pt::not_a_date_time), "9223372036854"},
        {pt::ptime(pt::pos_infin), "9223372036854"},
        {pt::ptime(pt::neg_infin), "-9223372036854"},
    };
    for (const auto& [time, text] : cases) {
        FakeCertificate c;
        c.validTo = time;
        c.privateKeyTo = time;
        const Wrapper<ICertificate> view(c);
        EXPECT_EQ(view.notAfter, text) << pt::to_simple_string(time);
        EXPECT_EQ(view.privateKeyNotAfter, text) << pt::to_simple_string(time);
        // The start times were left at the fake's defaults. An unset certificate time is
        // not_a_date_time and prints as a number, while an unset private key time is an empty
        // optional and prints as nothing.
        EXPECT_EQ(view.notBefore, "9223372036854");
        EXPECT_EQ(view.privateKeyNotBefore, "");
    }
}

TEST(CertificateView, KeyUsageNamesByNameOrder) {
    // Names come out alphabetically, not by bit: 0x8002 lists crlsign (0x02) before decipheronly
    // (0x8000). A bit without a name, such as 0x0100, is dropped, so 0xFFFF yields nine names.
    const std::pair<boost::optional<std::uint16_t>, const char*> cases[] = {
        {boost::none, ""},
        {std::uint16_t(0), ""},
        {std::uint16_t(0x80), "digitalsignature"},
        {std::uint16_t(0xC0), "digitalsignature;nonrepudiation"},
        {std::uint16_t(0x8002), "crlsign;decipheronly"},
        {std::uint16_t(0x0100), ""},
        {std::uint16_t(0xFFFF),
         "crlsign;dataencipherment;decipheronly;digitalsignature;encipheronly;keyagreement;keycertsign;"
         "keyencipherment;nonrepudiation"},
    };
    for (const auto& [bits, names] : cases) {
        FakeCertificate c;
        c.keyUsageBits = bits;
        EXPECT_EQ(Wrapper<ICertificate>(c).keyUsage, names) << names;
    }
}

TEST(CertificateView, KeyHolderFields) {
    FakeCertificate none;
    const Wrapper<ICertificate> withoutContainer(none);
    EXPECT_EQ(withoutContainer.hasPrivateKey, "false");
    EXPECT_EQ(withoutContainer.container, "");
    EXPECT_EQ(withoutContainer.provider, "");
    EXPECT_EQ(withoutContainer.thumbprint, "");

    FakeCertificate empty;
    // A container name that is present but empty counts as no private key, just like an absent
    // one.
    empty.containerName = std::wstring();
    EXPECT_EQ(Wrapper<ICertificate>(empty).hasPrivateKey, "false");
}

Wrapper<ICertificate> view(const std::string& serial, const std::string& issuer,
                           const boost::optional<std::wstring>& container) {
    FakeCertificate c;
    c.serial = serial;
    c.issuerText = issuer;
    c.containerName = container;
    // The certificate is destroyed on return, and callers go on comparing and printing the view.
    return Wrapper<ICertificate>(c);
}

TEST(CertificateView, OrderBySerialIssuerThenLowerCasedLastContainerElement) {
    // The issuers are in the opposite order here, so the result can come from the serial alone.
    EXPECT_TRUE(view("\x01", "CN=Z", boost::none) < view("\x02", "CN=A", boost::none));
    EXPECT_TRUE(view("\x05", "CN=A", boost::none) < view("\x05", "CN=B", boost::none));
    EXPECT_TRUE(view("\x05", "CN=A", boost::none) < view("\x05", "CN=A", std::wstring(L"a")));

    // The part after the last slash, "Alpha", is lower-cased to "alpha" for comparison, so both
    // views are equivalent although their container texts differ.
    const auto pathAlpha = view("\x05", "CN=A", std::wstring(L"/keys/Alpha"));
    const auto plainAlpha = view("\x05", "CN=A", std::wstring(L"alpha"));
    EXPECT_FALSE(pathAlpha < plainAlpha);
    EXPECT_FALSE(plainAlpha < pathAlpha);

    // One certificate from two containers stays twice; listed twice without a container it stays once.
    std::set<Wrapper<ICertificate>> views{pathAlpha, view("\x05", "CN=A", std::wstring(L"/keys/beta")),
                                          view("\x05", "CN=A", boost::none), view("\x05", "CN=A", boost::none)};
    std::vector<std::string> containers;
    for (const auto& v : views) {
        containers.push_back(v.container);
    }
    // Serial and issuer are equal throughout, so the order is "", "alpha", "beta". Lower-casing
    // and path cutting affect comparison only; the stored container keeps its original text.
    EXPECT_EQ(containers, (std::vector<std::string>{"", "/keys/Alpha", "/keys/beta"}));
}

}  // namespace
