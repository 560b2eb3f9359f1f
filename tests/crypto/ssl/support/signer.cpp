/*
 * Makes throwaway signing identities for the SSL tests and has the openssl command line tool judge
 * signatures made with them. A key kind looked up by keyKind goes into makeSigner, which generates
 * the key, self-signs a certificate and leaves it as PEM in the caller's folder. verifyCms hands
 * that same PEM file to the tool as the trust anchor, so the folder has to outlive the checks.
 * ensureApplication is independent of the rest.
 */
#include "signer.h"

#include "testsupport/files.h"
#include "testsupport/openssl_tool.h"

#include <boost/filesystem/operations.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <memory>
#include <stdexcept>

namespace ssl_test {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;

const rtengine_test::KeyKind& keyKind(const std::string& algorithm) {
    for (const auto& kind : rtengine_test::keyKinds) {
        if (algorithm == kind.algorithm) {
            return kind;
        }
    }
    // Throwing instead of returning a default makes a misspelt name stop the test at once.
    throw std::invalid_argument("no key kind " + algorithm);
}

// The path certificateFile is set only after signing succeeds, so a signer returned after a
// failure has an empty path even when its key exists.
Signer makeSigner(const rtengine_test::KeyKind& kind, const fs::path& folder) {
    Signer signer{kind, rtengine_test::generateKey(kind), korvo::plugin::ssl::X509(X509_new()), {}};
    ::X509* certificate = signer.certificate.get();
    if (!signer.key || certificate == nullptr) {
        ADD_FAILURE() << "no key or certificate object for " << kind.algorithm;
        return signer;
    }
    X509_NAME* name = X509_get_subject_name(certificate);
    std::unique_ptr<X509V3_CTX> context(new X509V3_CTX);
    X509V3_set_ctx(context.get(), certificate, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> usage(
        X509V3_EXT_conf_nid(nullptr, context.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation"),
        X509_EXTENSION_free);
    // The chain stops at the first refusal, and signing comes last because the signature covers
    // the fields set before it. Version 2 means X.509 v3, which extensions require. X509_sign
    // returns the signature's size, hence the comparison with 0.
    const bool made =
        X509_set_version(certificate, 2) && ASN1_INTEGER_set(X509_get_serialNumber(certificate), 0x1234) &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test signer"), -1,
                                   -1, 0) &&
        X509_set_issuer_name(certificate, name) && X509_gmtime_adj(X509_getm_notBefore(certificate), -3600) &&
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24 * 365) &&
        X509_set_pubkey(certificate, signer.key.get()) && usage && X509_add_ext(certificate, usage.get(), -1) &&
        X509_sign(certificate, signer.key.get(), EVP_get_digestbyname(kind.digestAlias)) > 0;
    if (!made) {
        ADD_FAILURE() << "OpenSSL refused the certificate of " << kind.algorithm;
        return signer;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    // The pointer is lent by the BIO, so the bytes are copied into a string while the BIO still
    // lives.
    const long length = BIO_get_mem_data(bio.get(), &data);
    signer.certificateFile = folder / (std::string(kind.algorithm) + ".pem");
    testsupport::writeFile(signer.certificateFile, std::string(data, static_cast<std::size_t>(length)));
    return signer;
}

CmsCheck verifyCms(const fs::path& folder, const std::string& der, const Signer& signer,
                   const std::string* detachedContent) {
    const fs::path signature = folder / "signature.p7s";
    const fs::path out = folder / "verified.out";
    testsupport::writeFile(signature, der);
    // File names are fixed, so a second call in the same folder would otherwise read the content
    // left by the first when the tool writes nothing.
    fs::remove(out);
    std::vector<std::string> args{"cms",
                                  "-verify",
                                  "-binary",
                                  "-inform",
                                  "DER",
                                  "-in",
                                  signature.string(),
                                  "-CAfile",
                                  signer.certificateFile.string(),
                                  "-out",
                                  out.string()};
    if (detachedContent != nullptr) {
        const fs::path content = folder / "content.bin";
        testsupport::writeFile(content, *detachedContent);
        args.insert(args.end(), {"-content", content.string()});
    }
    const testsupport::OpensslRun run = testsupport::runOpenssl(args);
    CmsCheck check{run.exitCode, run.output, {}};
    if (fs::exists(out)) {
        check.signedContent = testsupport::readFile(out);
    }
    return check;
}

void ensureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "crypto_ssl_tests";
        static char* argv[] = {name, nullptr};
        // QCoreApplication keeps references to argc and argv for its whole life, which is why all
        // of them are static.
        static QCoreApplication application(argc, argv);
    }
}

}  // namespace ssl_test
