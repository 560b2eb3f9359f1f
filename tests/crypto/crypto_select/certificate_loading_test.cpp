// Loading the certificate a file record names, with the installed copy preferred, and the chain check of a
// certificate of any back end by the CryptoAPI chain engine.
#include "wincrypt_backend_support.h"

#include "crypto_core/crypto_tools.h"
#include "crypto_select/certificate_loading.h"
#include "shared/base64.h"
#include "shared/file_info.h"
#include "ssl/certificate.h"
#include "wincrypt/certificate.h"

#include "testsupport/error_code.h"

#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using crypto::ICertificate;

using testsupport::codeOf;

// Obtains certificates from file records and judges their chains. The loading test puts one
// certificate in two stores and leaves another in none, then passes records with a path or inline
// content to the loader, which answers with a store's copy or with one parsed from the bytes. A
// container on the result marks the linked copy. The chain test trusts its certificate midway, so
// the order of its steps matters.
class CertificateLoadingTest : public BackendTest {
protected:
    static std::string issue(const std::string& name, const std::string& extra = {}) {
        makeContainer(80, name);
        return controlOk("container.issue type=80 name=" + name + " keyspec=1 self=1 subject=CN=" + name +
                         (extra.empty() ? "" : " " + extra));
    }
    FileInfo file(const std::string& name, const std::string& bytes) const {
        return FileInfo({}, writeWork(name, capi_test::toBytes(bytes)).string());
    }

    boost::weak_ptr<Session> session_;
};

TEST_F(CertificateLoadingTest, FromFileOrContentPreferringTheInstalledCopy) {
    const std::string installed = issue("Installed", "store=1");
    // The store's copy is linked to its container, the file's bytes are not.
    controlOk("store.add store=my link-type=80 link-provider=" + encoded("Crypto-Pro GOST R 34.10-2012 KC1 CSP") +
                  " link-container=Installed link-keyspec=1",
              installed);
    // Added without link properties. The bytes in my and ca are equal, so raw() cannot tell which
    // copy came back, but container() can.
    controlOk("store.add store=ca", installed);
    const std::string loose = issue("Loose");

    const auto fromMy = crypto::tools::certificate(session_, file("installed.cer", installed), "");
    ASSERT_TRUE(fromMy);
    EXPECT_EQ(fromMy->raw(), installed);
    EXPECT_TRUE(fromMy->container()) << "the installed copy knows its container";

    const auto fromCa = crypto::tools::certificate(session_, file("installed.cer", installed), "ca");
    ASSERT_TRUE(fromCa);
    EXPECT_FALSE(fromCa->container()) << "the copy in ca has no key link";

    // This certificate was added to no store, so the loader falls back to the file's own bytes.
    const auto parsed = crypto::tools::certificate(session_, file("loose.cer", loose), "");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->raw(), loose);
    EXPECT_FALSE(parsed->container());

    // PEM text inline, base64-encoded as requests carry it.
    const std::string pem = "-----BEGIN CERTIFICATE-----\n" + base64::encode(loose) + "\n-----END CERTIFICATE-----\n";
    // Encoded twice: base64 inside the PEM armour, then the whole PEM text again. The loader has
    // to undo both to reach the DER compared below.
    const FileInfo inline_(base64::encode(pem), {}, "base64");
    const auto fromContent = crypto::tools::certificate(session_, inline_, "");
    ASSERT_TRUE(fromContent);
    EXPECT_EQ(fromContent->raw(), loose);
}

TEST_F(CertificateLoadingTest, Errors) {
    EXPECT_FALSE(crypto::tools::certificate(session_, FileInfo(), "my")) << "a record that names nothing";
    const FileInfo empty = file("empty.cer", "");
    // The first two bytes announce a DER sequence of three bytes, but four follow and they hold no
    // certificate.
    const FileInfo junk = file("junk.cer", "\x30\x03junk");
    const struct {
        const char* what;
        std::function<void()> call;
    } rows[] = {
        {"an empty file", [&] { crypto::tools::certificate(session_, empty, ""); }},
        {"bytes the library refuses", [&] { crypto::tools::certificate(session_, junk, ""); }},
        {"no certificate to check", [] { crypto::tools::checkCertificateChain(nullptr); }},
    };
    // A row's call runs twice, once for the code and once for the throwing file, so it has to be
    // repeatable.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(codeOf(row.call), 30014);
        EXPECT_EQ(testsupport::throwFileOf(row.call), "certificate_loading.cpp") << "raised where it arose";
    }

    // Created after the table, whose calls already tried junk twice, so that the count of one
    // belongs to the single call below.
    testsupport::LogCapture log;
    EXPECT_EQ(codeOf([&] { crypto::tools::certificate(session_, junk, ""); }), 30014);
    EXPECT_EQ(log.texts("crypto_core: Can't get certificate from store: ").size(), 1u);
}

TEST_F(CertificateLoadingTest, ChainOfAnyBackEndIsCheckedByTheChainEngine) {
    const std::string der = issue("Anchor", "ca=1 key-usage=06");
    const auto ofSsl = boost::make_shared<ssl::Certificate>(der, ICertificate::Format::Der);
    EXPECT_EQ(codeOf([&] { crypto::tools::checkCertificateChain(ofSsl); }), 30055) << "not trusted yet";
    // Being self-signed, the certificate is its own root: adding its bytes to root turns the
    // refusal of the same object into success.
    controlOk("store.add store=root", der);
    EXPECT_TRUE(crypto::tools::checkCertificateChain(ofSsl));
    EXPECT_TRUE(crypto::tools::checkCertificateChain(
        boost::make_shared<wincrypt::Certificate>(der, ICertificate::Format::Der)));
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
