// The parameters of a certificate request derived from the request record, field by field.
#include "fake_crypto_objects.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/csr_creator_params.h"
#include "crypto_core/format/records.h"
#include "crypto_select/crypto_catalogue.h"
#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "shared/user_agent.h"

#include "testsupport/error_code.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>

namespace korvo::plugin::crypto::testing {
namespace {

using Request = format::CertificateRequest;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using List = std::vector<std::string>;

// A provider with a container prefix and a sign tool of its own.
class PrefixedProvider : public FakeProvider {
public:
    // Passing boost::none for the prefix or the tool gives the same answer as the plain
    // FakeProvider, so a test can vary one of them at a time.
    PrefixedProvider(Type type, std::wstring name, boost::optional<std::string> prefix,
                     boost::optional<std::string> tool)
        : FakeProvider(type, std::move(name)), prefix_(std::move(prefix)), tool_(std::move(tool)) {}
    boost::optional<std::string> subjectSignTool() const override { return tool_; }
    boost::optional<std::string> containerPrefix() const override { return prefix_; }

private:
    boost::optional<std::string> prefix_;
    boost::optional<std::string> tool_;
};

using testsupport::codeOf;

// "<prefix>-" and a version 4 UUID in lower-case text.
bool isPrefixedUuid(const std::string& name, const std::string& prefix) {
    // A UUID text has 36 characters and the hyphen before it adds one, hence 37. Checking the size
    // first also keeps the fixed indexes used further down within the string.
    if (name.size() != prefix.size() + 37 || name.compare(0, prefix.size() + 1, prefix + "-") != 0) {
        return false;
    }
    const std::string uuid = name.substr(prefix.size() + 1);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // The hyphens split the UUID into groups of 8, 4, 4, 4 and 12 characters.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        // At a hyphen position nothing but '-' passes; elsewhere the character must be a digit or
        // a lower-case a to f, so upper-case hex fails.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth group,
    // where the standard variant allows 8, 9, a or b.
    return uuid[14] == '4' && std::string("89ab").find(uuid[19]) != std::string::npos;
}

// Serves as the ordinary, complete provider: a known name and type, a container prefix and a sign
// tool. Each call returns a new object, so tests share no state through it.
boost::shared_ptr<IProvider> cryptoPro2012() {
    return boost::make_shared<PrefixedProvider>(80,
                                                converter::utf8_to_utf16(constant::registry_provider_crypto_pro_2012),
                                                std::string("cp2"), std::string("Tool"));
}

// Starts from a record that is valid as it stands, then lets the caller alter it. The change runs
// last, so it can also spoil the defaults, for instance by emptying the subject to provoke an
// error.
boost::shared_ptr<Request> request(const std::function<void(Request&)>& change = {}) {
    auto made = boost::make_shared<Request>();
    made->subject = "CN=Alpha";
    made->exportable = "true";
    // The default argument is an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (change) {
        change(*made);
    }
    return made;
}

TEST(CsrCreatorParamsTest, FieldsDerivedFromTheRequest) {
    // Each row alters the valid request and checks the fields that follow from the change. In the
    // first row digitalSignature gives 0x80 and Key_Agreement 0x08, together 0x88, and "bogus" is
    // dropped because other names were recognised. A text with no recognised name is an error
    // instead, as the Errors test shows.
    const struct {
        const char* what;
        std::function<void(Request&)> change;
        std::function<void(const CsrCreatorParams&)> check;
    } cases[] = {
        {"key usages by alias, unknown ones dropped",
         [](Request& r) { r.keyUsage = "digitalSignature;Key_Agreement;bogus"; },
         [](const CsrCreatorParams& p) { EXPECT_EQ(p.keyUsage, 0x88u); }},
        {"decipher only is the high bit", [](Request& r) { r.keyUsage = "decipherOnly;crlSign"; },
         [](const CsrCreatorParams& p) { EXPECT_EQ(p.keyUsage, 0x8002u); }},
        {"no key usage", [](Request&) {}, [](const CsrCreatorParams& p) { EXPECT_EQ(p.keyUsage, 0u); }},
        {"default policy", [](Request&) {},
         [](const CsrCreatorParams& p) { EXPECT_EQ(p.certificatePolicies, List{"1.2.643.100.113.1"}); }},
        {"policies in order", [](Request& r) { r.certificatePolicies = "1.2.3;1.2.4"; },
         [](const CsrCreatorParams& p) {
             // Policies named in the request replace the default 1.2.643.100.113.1; they are not
             // added to it.
             EXPECT_EQ(p.certificatePolicies, (List{"1.2.3", "1.2.4"}));
         }},
        {"lists split at semicolons",
         [](Request& r) {
             r.extendedKeyUsageOids = "1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4";
             r.attributeOids = "1.3.6.1.4.1.311.13.2.3";
             r.subjectAlternativeNames = "a.example;b.example";
         },
         [](const CsrCreatorParams& p) {
             EXPECT_EQ(p.extendedKeyUsageOids, (List{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"}));
             EXPECT_EQ(p.attributeOids, List{"1.3.6.1.4.1.311.13.2.3"});
             EXPECT_EQ(p.subjectAlternativeNames, (List{"a.example", "b.example"}));
         }},
        {"empty lists", [](Request&) {},
         [](const CsrCreatorParams& p) {
             // An empty text must give an empty list, not a list holding one empty string.
             // Policies differ, since they fall back to a default.
             EXPECT_TRUE(p.extendedKeyUsageOids.empty());
             EXPECT_TRUE(p.attributeOids.empty());
             EXPECT_TRUE(p.subjectAlternativeNames.empty());
             EXPECT_TRUE(p.nameValuePairs.empty());
         }},
        {"units without a period", [](Request& r) { r.validityPeriodUnits = "2"; },
         [](const CsrCreatorParams& p) {
             // Either text is enough to produce both pairs. A missing period becomes "Days",
             // whereas missing units stay empty, as the next row shows.
             EXPECT_EQ(p.nameValuePairs, (Pairs{{"ValidityPeriod", "Days"}, {"ValidityPeriodUnits", "2"}}));
         }},
        {"a period without units", [](Request& r) { r.validityPeriod = "Years"; },
         [](const CsrCreatorParams& p) {
             EXPECT_EQ(p.nameValuePairs, (Pairs{{"ValidityPeriod", "Years"}, {"ValidityPeriodUnits", ""}}));
         }},
        {"both periods",
         [](Request& r) {
             r.validityPeriod = "Months";
             r.validityPeriodUnits = "6";
             // The private key period gets its own default, "Days", and does not take over
             // "Months" from the certificate period. Its pairs follow those of the certificate.
             r.privateKeyValidityPeriodUnits = "1";
         },
         [](const CsrCreatorParams& p) {
             EXPECT_EQ(p.nameValuePairs, (Pairs{{"ValidityPeriod", "Months"},
                                                {"ValidityPeriodUnits", "6"},
                                                {"PrivateKeyValidityPeriod", "Days"},
                                                {"PrivateKeyValidityPeriodUnits", "1"}}));
         }},
        {"exportable true", [](Request&) {}, [](const CsrCreatorParams& p) { EXPECT_TRUE(p.exportable); }},
        {"exportable other texts",
         [](Request& r) {
             r.exportable = "True";
             r.extended = "1";
         },
         [](const CsrCreatorParams& p) {
             // The match for exportable is case-sensitive, so "True" leaves the key not
             // exportable, while "1" is enough to switch extended on.
             EXPECT_FALSE(p.exportable);
             EXPECT_TRUE(p.extended);
         }},
        {"identification kind by alias", [](Request& r) { r.identificationKind = "remoteSystem"; },
         [](const CsrCreatorParams& p) { EXPECT_EQ(p.identificationKind, "remotesystem"); }},
        {"unknown identification kind unchanged", [](Request& r) { r.identificationKind = "Kiosk"; },
         [](const CsrCreatorParams& p) { EXPECT_EQ(p.identificationKind, "Kiosk"); }},
        {"subject to CP1251, a name without a value passes", [](Request& r) { r.subject = "CN;O=Рога"; },
         [](const CsrCreatorParams& p) { EXPECT_EQ(p.subject, converter::utf8_to_cp1251("CN;O=Рога")); }},
        {"principal name unchanged", [](Request& r) { r.userPrincipalName = "иван@example"; },
         [](const CsrCreatorParams& p) { EXPECT_EQ(p.userPrincipalName, "иван@example"); }},
        {"the provider's texts", [](Request&) {},
         [](const CsrCreatorParams& p) {
             EXPECT_EQ(p.subjectSignTool, "Tool");
             // The UUID differs on every run, so the shape of the name can be checked but not its
             // value.
             EXPECT_TRUE(isPrefixedUuid(p.container, "cp2")) << p.container;
             EXPECT_TRUE(p.userAgent);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Provider and request are built anew for every row, because the constructor writes into
        // the request it is given and a shared one would carry a default into later rows.
        c.check(CsrCreatorParams(cryptoPro2012(), request(c.change)));
    }
}

TEST(CsrCreatorParamsTest, DefaultKeyParameterSetSuitsTheKeySize) {
    // The request is kept in a variable so that the test can look at it again after the
    // constructor has changed it.
    const auto asked = request();
    const CsrCreatorParams of256(cryptoPro2012(), asked);
    EXPECT_EQ(of256.publicKeyAlgorithmParamSet, "1.2.643.2.2.36.0");
    EXPECT_EQ(asked->publicKeyAlgorithmParamSet, "1.2.643.2.2.36.0") << "written back into the request";

    // The "ext" provider name with type 81 leads to a different default from the one above. The
    // prefix and the missing sign tool have no part in this check.
    const auto strong = boost::make_shared<PrefixedProvider>(
        81, converter::utf8_to_utf16(constant::registry_provider_crypto_pro_2012_ext), std::string("cp3"), boost::none);
    EXPECT_EQ(CsrCreatorParams(strong, request()).publicKeyAlgorithmParamSet, "1.2.643.7.1.2.1.2.1");

    // This set is the one the alias table lists as GOST2012_256_TC26_A. It is kept even though
    // this provider's own default is another, so a value given by the caller wins over the
    // provider.
    const auto given = request([](Request& r) { r.publicKeyAlgorithmParamSet = "1.2.643.7.1.2.1.1.1"; });
    EXPECT_EQ(CsrCreatorParams(strong, given).publicKeyAlgorithmParamSet, "1.2.643.7.1.2.1.1.1") << "never changed";
}

TEST(CsrCreatorParamsTest, ContainerNames) {
    const auto bare = boost::make_shared<FakeProvider>(80, L"Bare");
    const CsrCreatorParams first(bare, request());
    const CsrCreatorParams second(bare, request());
    // Without a prefix the name still has its hyphen: 0 + 1 + 36 = 37 characters.
    EXPECT_EQ(first.container.size(), 37u);
    EXPECT_EQ(first.container.front(), '-');
    // Both come from the same provider, so the difference has to be a new UUID for each
    // construction. Equal names would make two requests point at one container.
    EXPECT_NE(first.container, second.container);
}

TEST(CsrCreatorParamsTest, Errors) {
    // Code 30041 stands for a request text that cannot be used, 30004 for a missing provider or
    // request. The row with both an empty subject and a null provider expects 30041, which fixes
    // the order of the checks. Number-like key usages are rows of their own because they must not
    // be read as a bit mask.
    const struct {
        const char* what;
        boost::shared_ptr<IProvider> provider;
        boost::shared_ptr<Request> request;
        int code;
    } cases[] = {
        {"empty subject", cryptoPro2012(), request([](Request& r) { r.subject = ""; }), 30041},
        {"only separators", cryptoPro2012(), request([](Request& r) { r.subject = ";;"; }), 30041},
        {"no name before the value", cryptoPro2012(), request([](Request& r) { r.subject = "=x; =y"; }), 30041},
        {"subject checked before the provider", nullptr, request([](Request& r) { r.subject = ""; }), 30041},
        // A key usage text that names no key usage at all would make a request without the usages asked for.
        {"key usage of an unknown name", cryptoPro2012(), request([](Request& r) { r.keyUsage = "abc"; }), 30041},
        {"key usage as a negative number", cryptoPro2012(), request([](Request& r) { r.keyUsage = "-1"; }), 30041},
        {"key usage as a 20-digit number", cryptoPro2012(),
         request([](Request& r) { r.keyUsage = "12345678901234567890"; }), 30041},
        {"key usage of separators only", cryptoPro2012(), request([](Request& r) { r.keyUsage = ";;"; }), 30041},
        {"no provider", nullptr, request(), 30004},
        {"no request", cryptoPro2012(), nullptr, 30004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda goes to two helpers, so the construction must fail in the same way each time
        // it is repeated.
        const auto make = [&] { CsrCreatorParams(c.provider, c.request); };
        EXPECT_EQ(codeOf(make), c.code);
        EXPECT_EQ(testsupport::throwFileOf(make), "csr_creator_params.cpp") << "raised where it arose";
    }
}

TEST(CsrCreatorParamsTest, ProviderNamedByTheRequest) {
    // An empty session pointer means the catalogue has no token back end to ask for devices.
    const boost::weak_ptr<Session> none;
    // The record of a request for the provider its "provider" text names, as the certificate-request method makes it.
    const auto params = [&](const boost::shared_ptr<Request>& made) {
        // The provider is looked up before the constructor starts, so whatever the lookup returns
        // is judged by the constructor's own checks.
        return CsrCreatorParams(korvo::plugin::crypto::CryptoCatalogue(none).requestProvider(made->provider), made);
    };
    // A token model's row without a token back end: no device, no provider, after every other field.
    EXPECT_EQ(codeOf([&] { params(request([](Request& r) { r.provider = "Rutoken ECP"; })); }), 30004);
    EXPECT_EQ(codeOf([&] { params(request([](Request& r) { r.provider = "no such provider"; })); }), 30004);
    // The provider cannot be found and the subject is bad as well. Getting 30041 shows that the
    // failed lookup does not raise by itself; its result is rejected only after the subject has
    // been checked.
    EXPECT_EQ(codeOf([&] {
                  params(request([](Request& r) {
                      r.provider = "Rutoken ECP";
                      r.subject = ";";
                  }));
              }),
              30041);
}

}  // namespace
}  // namespace korvo::plugin::crypto::testing
