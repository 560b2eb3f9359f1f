// How the CryptoAPI back end reports failures, against the stand-in: listings and searches log one warning with the
// exact text and answer empty, while operations that change something raise the library's error.
#include "wincrypt_backend_support.h"

#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "wincrypt/certificate.h"
#include "wincrypt/provider.h"
#include "wincrypt/registry_certificate_store.h"

#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using wincrypt::Provider;

class FailureReportsTest : public BackendTest {};

// A CSP without a name cannot even be asked for a context (30030 before any library call): every listing catches
// that and logs its own line.
TEST_F(FailureReportsTest, ListingsAndSearchesLogOneWarningAndAnswerEmpty) {
    const Provider nameless(80, L"");
    const Provider namelessContainer(80, L"", std::wstring(L"Some"));
    const struct {
        const char* what;
        std::function<bool()> emptyAnswer;
        std::string warning;
    } rows[] = {
        {"version", [&] { return !nameless.version(); }, "wincrypt: get provider version failed, provider: "},
        {"algorithms", [&] { return nameless.algorithms().empty(); },
         "wincrypt: get provider algoritms failed, provider: "},
        {"own containers", [&] { return nameless.containers().empty(); },
         "wincrypt: get provider containers failed, provider: "},
        {"containers of a provider", [&] { return Provider::containers(nameless).empty(); },
         "wincrypt:  get provider containers failed, provider: "},
        {"container by name", [&] { return !Provider::container(nameless, L"Some"); },
         "wincrypt: get provider container failed, provider: "},
        // The certificates come from the containers, whose listing is the one that fails.
        {"certificates", [&] { return nameless.certificates().empty(); },
         "wincrypt: get provider containers failed, provider: "},
        {"public key of a provider", [&] { return !Provider::publicKey(namelessContainer); },
         "wincrypt: get provider public key failed, provider: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::LogCapture log;
        EXPECT_TRUE(row.emptyAnswer());
        EXPECT_EQ(log.texts("wincrypt:"), std::vector<std::string>{row.warning});
    }
    // Deleting lists the containers first: that listing's line, and nothing deleted.
    testsupport::LogCapture log;
    Provider::deleteContainers(nameless, L"Some");
    EXPECT_EQ(log.texts("wincrypt:"),
              std::vector<std::string>{"wincrypt:  get provider containers failed, provider: "});
}

// An acquisition the library refuses is a warning with the library's error, read right after the call, and no
// exception: the caller decides.
TEST_F(FailureReportsTest, RefusedAcquisitionIsAWarningWithTheLastError) {
    makeContainer(PROV_GOST_2012_256, "Present");
    controlOk("fail CryptAcquireContextW error=0x80090016 count=always");
    testsupport::LogCapture log;
    EXPECT_TRUE(Provider(80, cryptoPro2012).containers().empty());
    EXPECT_EQ(log.count(boost::log::trivial::warning,
                        "wincrypt: acquire context failed, provider: " + converter::utf16_to_utf8(cryptoPro2012) +
                            ", reason: 2148073494"),
              1);
    EXPECT_EQ(log.texts("wincrypt: get provider containers failed").size(), 0u) << "not an exception";
}

// Changes raise the library's error, read right after the failing call, even when later calls succeed.
TEST_F(FailureReportsTest, ChangesRaiseTheFailingCallsError) {
    makeContainer(PROV_GOST_2012_256, "Changed");
    const wincrypt::Certificate certificate(controlOk("container.issue type=80 name=Changed self=1 subject=CN=C"));
    const wincrypt::RegistryCertificateStore my("my", crypto::ICertificateStore::Type::Registry);
    const struct {
        const char* rule;
        std::function<void()> change;
        std::uint32_t code;
    } rows[] = {
        {"fail CertAddCertificateContextToStore error=0x80092005", [&] { my.addCertificate(certificate); },
         0x80092005u},
        {"fail CertDeleteCertificateFromStore error=0x80092004", [&] { my.deleteCertificate(certificate); },
         0x80092004u},
        {"fail CertCreateCertificateContext error=0x8009310B",
         [&] { wincrypt::Certificate(certificate.raw(), crypto::ICertificate::Format::Der); }, 0x8009310Bu},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        my.addCertificate(certificate);
        controlOk(row.rule);
        try {
            row.change();
            ADD_FAILURE() << "no error";
        } catch (const crypto::exception::SystemException& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.code().value()), row.code);
        }
        controlOk("fail.clear");
    }
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
