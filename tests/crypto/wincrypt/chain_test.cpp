// Chain verdicts of certificates the stand-in issues under a root in its "root" store, judged by its chain engine
// (OpenSSL's verification over the stores and the CRL folder): each fixture's status with the flags the system
// asks with, and the check that fails with the status's name.
#include "wincrypt_backend_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "wincrypt/certificate.h"
#include "wincrypt/certificate_verifier.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>

#include <map>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using Status = wincrypt::CertificateVerifier::Status;

class ChainTest : public BackendTest {
protected:
    // A certificate for a new container's key, issued by `issuer` (empty: self-signed).
    boost::shared_ptr<wincrypt::Certificate> issue(const std::string& name, const std::string& issuer,
                                                   const std::string& extra = {}) {
        makeContainer(80, name);
        const std::string der = controlOk("container.issue type=80 name=" + name + " subject=CN=" + name + " store=1" +
                                          (issuer.empty() ? " self=1" : " issuer-type=80 issuer-name=" + issuer) +
                                          (extra.empty() ? "" : " " + extra));
        return boost::make_shared<wincrypt::Certificate>(der, crypto::ICertificate::Format::Der);
    }
    static void addToStore(const std::string& store, const wincrypt::Certificate& certificate) {
        controlOk("store.add store=" + store, certificate.raw());
    }
};

TEST_F(ChainTest, StatusOfEachFixtureWithTheSystemsFlags) {
    std::map<std::string, boost::shared_ptr<wincrypt::Certificate>> issued;
    issued["Root"] = issue("Root", "", "ca=1 key-usage=06");
    addToStore("root", *issued["Root"]);
    for (const char* name : {"Inter", "Quiet", "Stray"}) {
        issued[name] = issue(name, "Root", "ca=1 key-usage=06");
    }
    issued["Short"] = issue("Short", "Root", "ca=1 path-length=0 key-usage=06");
    issued["Sub"] = issue("Sub", "Short", "ca=1 key-usage=06");
    issued["NotCa"] = issue("NotCa", "Inter", "key-usage=06");
    // Stray stays out of the stores; Quiet issues no CRL.
    for (const char* intermediate : {"Inter", "Quiet", "Short", "Sub", "NotCa"}) {
        addToStore("ca", *issued[intermediate]);
    }
    for (const std::string issuer : {"Root", "Inter", "Short", "Sub", "NotCa", "Stray"}) {
        controlOk("crl.issue issuer-type=80 issuer-name=" + issuer + (issuer == "Inter" ? " revoke=0BAD;0BAE" : ""));
    }

    const std::string expired = "not-before=20200101000000Z not-after=20210101000000Z";
    const struct {
        const char* name;
        const char* issuer;
        std::string extra;
        Status status;
    } fixtures[] = {
        {"Valid", "Inter", "", Status::CERTIFICATE_TRUST_NO_ERROR},
        {"Expired", "Inter", expired, Status::CERTIFICATE_TRUST_IS_NOT_TIME_VALID},
        {"Future", "Inter", "not-before=20400101000000Z not-after=20410101000000Z",
         Status::CERTIFICATE_TRUST_IS_NOT_TIME_VALID},
        {"Revoked", "Inter", "serial=0BAD", Status::CERTIFICATE_TRUST_IS_REVOKED},
        // No issuer, so no CRL either: the unknown revocation comes before the partial chain.
        {"Orphan", "Stray", "", Status::CERTIFICATE_TRUST_REVOCATION_STATUS_UNKNOWN},
        {"Lonely", "", "", Status::CERTIFICATE_TRUST_IS_UNTRUSTED_ROOT},
        {"UnderNotCa", "NotCa", "", Status::CERTIFICATE_TRUST_INVALID_BASIC_CONSTRAINTS},
        {"TooDeep", "Sub", "", Status::CERTIFICATE_TRUST_INVALID_BASIC_CONSTRAINTS},
        {"Critical", "Inter", "critical=1.2.3.4", Status::CERTIFICATE_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT},
        {"Unchecked", "Quiet", "", Status::CERTIFICATE_TRUST_REVOCATION_STATUS_UNKNOWN},
        {"Distrusted", "Inter", "", Status::CERTIFICATE_TRUST_IS_EXPLICIT_DISTRUST},
        // Two faults at once: the one of higher priority is the verdict.
        {"RevokedExpired", "Inter", "serial=0BAE " + expired, Status::CERTIFICATE_TRUST_IS_REVOKED},
        {"LonelyExpired", "", expired, Status::CERTIFICATE_TRUST_IS_NOT_TIME_VALID},
        {"UncheckedExpired", "Quiet", expired, Status::CERTIFICATE_TRUST_IS_NOT_TIME_VALID},
        {"CriticalUnchecked", "Quiet", "critical=1.2.3.4", Status::CERTIFICATE_TRUST_REVOCATION_STATUS_UNKNOWN},
    };
    for (const auto& fixture : fixtures) {
        issued[fixture.name] = issue(fixture.name, fixture.issuer, fixture.extra);
    }
    addToStore("disallowed", *issued["Distrusted"]);

    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const auto& certificate = issued[fixture.name];
        EXPECT_EQ(wincrypt::CertificateVerifier().verify(certificate, wincrypt::tools::defaultChainFlags),
                  fixture.status);
        if (fixture.status == Status::CERTIFICATE_TRUST_NO_ERROR) {
            EXPECT_EQ(wincrypt::tools::checkCertificateChain(certificate, 0), fixture.status);
            continue;
        }
        try {
            wincrypt::tools::checkCertificateChain(certificate, 0);
            ADD_FAILURE() << "the check passed";
        } catch (const crypto::exception::CryptoException& e) {
            EXPECT_EQ(e.code().value(), 30055);
            const std::string* name = boost::get_error_info<exception::Message_>(e);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(*name, wincrypt::CertificateVerifier::statusToString(fixture.status));
        }
    }

    // Without a revocation check an issuer without a CRL is no fault; revocation is not looked at either.
    EXPECT_EQ(wincrypt::tools::checkCertificateChain(issued["Unchecked"], CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL),
              Status::CERTIFICATE_TRUST_NO_ERROR);
    EXPECT_EQ(wincrypt::CertificateVerifier().verify(issued["RevokedExpired"], CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL),
              Status::CERTIFICATE_TRUST_IS_NOT_TIME_VALID);
    EXPECT_EQ(wincrypt::CertificateVerifier().verify(issued["Orphan"], CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL),
              Status::CERTIFICATE_TRUST_IS_PARTIAL_CHAIN);
}

TEST_F(ChainTest, ChainTheLibraryRefusesIsItsError) {
    const auto certificate = issue("Refused", "");
    controlOk("fail CertGetCertificateChain error=0x80090020");
    try {
        wincrypt::CertificateVerifier().verify(certificate, 0);
        ADD_FAILURE() << "a refused chain gave a status";
    } catch (const crypto::exception::SystemException& e) {
        EXPECT_EQ(static_cast<DWORD>(e.code().value()), 0x80090020u);
    }
    // A certificate without a context: the library's own refusal of the argument.
    EXPECT_THROW(wincrypt::tools::checkCertificateChain(boost::make_shared<wincrypt::Certificate>(nullptr), 0),
                 crypto::exception::SystemException);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
