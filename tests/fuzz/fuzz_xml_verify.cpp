// Verification of XML signatures ("verifySignature" of type xmldsig) over mutated signed documents; the seeds are
// documents our signer signed in every shape it makes. Properties: a document of one signature that we call valid is
// valid for the independent judge too (libxml2's canonical forms, and OpenSSL with Debian's gost engine in this
// process), wherever the judge can judge it; a failure is a coded error; and no input holds the process, which
// libFuzzer's -timeout reports.
// Read as a stream, as the validator reads it, a document gets the parsed document's rows, or its error code.
#include "fuzz_support.h"
#include "gost_test_provider.h"
#include "recording_provider.h"
#include "xml_judge_core.h"

#include "crypto_core/oid.h"
#include "process/exception.h"
#include "testsupport/gost_engine.h"
#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/constants.h"
#include "xml_dsign/xml_dsign.h"
#include "xml_dsign/xml_signature_initializer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace korvo::plugin;
namespace judge = testsupport::xmljudge;

boost::shared_ptr<xml_test::GostTestProvider>& provider() {
    static boost::shared_ptr<xml_test::GostTestProvider> made;
    return made;
}

// Every certificate of a document is read as it is, and its own public key checks the signature.
xml::Verifier verifier() {
    xml::Verifier made;
    made.certificate = [](const std::string& der) -> boost::shared_ptr<crypto::ICertificate> {
        auto read = xml_test::certificateOf(provider(), oid::cpGostR3411_12_256);
        read->rawBytes = der;
        return read;
    };
    made.provider = [](const boost::shared_ptr<crypto::ICertificate>&) {
        return boost::shared_ptr<crypto::IProvider>(provider());
    };
    return made;
}

int nidOf(judge::Digest digest) {
    switch (digest) {
        case judge::Digest::gost94:
            return NID_id_GostR3411_94;
        case judge::Digest::gost2012_256:
            return NID_id_GostR3411_2012_256;
        case judge::Digest::gost2012_512:
            return NID_id_GostR3411_2012_512;
    }
    return NID_undef;
}

using PublicKey = fuzz::Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = fuzz::Owned<X509, X509_free>;
using KeyContext = fuzz::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// The judge's digests and signature checks by OpenSSL in this process: the openssl tool's work without a program
// started per input.
judge::Crypto inProcess() {
    judge::Crypto crypto;
    crypto.digest = [](const std::string& bytes, judge::Digest digest) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(bytes.data(), bytes.size(), value, &length, testsupport::gostDigest(nidOf(digest)),
                       testsupport::gostEngine()) != 1) {
            throw judge::Refusal("digest");
        }
        return std::string(reinterpret_cast<const char*>(value), length);
    };
    crypto.verify = [](const std::string& der, const std::string& digest, const std::string& signature,
                       std::string& note) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        const Certificate certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
        const PublicKey key(certificate ? X509_get_pubkey(certificate.get()) : nullptr);
        const KeyContext context(key ? EVP_PKEY_CTX_new(key.get(), testsupport::gostEngine()) : nullptr);
        const bool good =
            context && EVP_PKEY_verify_init(context.get()) == 1 &&
            EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
        note = good ? "" : "OpenSSL does not verify it";
        ERR_clear_error();
        return good;
    };
    return crypto;
}

// Our answer as the validator gives it: true when the document has signatures with certificates and every one is
// valid; nothing for a document that does not parse. `signatures` counts its ds:Signature elements.
std::optional<bool> ours(const std::string& text, std::size_t& signatures) {
    std::optional<xml::XmlDocument> document;
    try {
        document.emplace(boost::string_view(text));
    } catch (const exception::ApplicationException&) {
        return std::nullopt;
    } catch (const exception::XmlException&) {
        return std::nullopt;
    }
    signatures = document->elementsByTagNameNS(xml::constant::xmldsig_namespace, L"Signature").size();
    try {
        const auto rows = xml::verifyXmlSignatures(*document, verifier());
        return !rows.empty() &&
               std::all_of(rows.begin(), rows.end(), [](const xml::SignatureInfo& row) { return row.valid; });
    } catch (const std::system_error&) {
        // The coded errors: refusals, a library that cannot read the signature, Base64 that is none.
        return false;
    }
}

// The rows of a verification as their validity, or the coded error it ended with.
struct Answer {
    std::vector<bool> valid;
    std::error_code failure;

    bool operator==(const Answer& other) const { return valid == other.valid && failure == other.failure; }
};

template <class Verify>
Answer answer(Verify verify) {
    Answer made;
    try {
        for (const xml::SignatureInfo& row : verify()) {
            made.valid.push_back(row.valid);
        }
    } catch (const std::system_error& e) {
        made.failure = e.code();
    }
    return made;
}

// The document checked as the validator reads it (a stream: the signatures in a skeleton where they allow it) and
// parsed whole: the same rows or the same error.
void sameWhenStreamed(const std::string& text) {
    std::optional<xml::XmlDocument> document;
    try {
        document.emplace(boost::string_view(text));
    } catch (const std::system_error&) {
        return;
    }
    const Answer parsed = answer([&] { return xml::verifyXmlSignatures(*document, verifier()); });
    std::istringstream stream(text);
    const Answer streamed = answer([&] { return xml::verifyXmlSignatures(stream, verifier()); });
    KORVO_FUZZ_CHECK(streamed == parsed);
}

}  // namespace

// xml-security-c 2.0 (Debian's, as installed) loses two 128-byte buffers of DSIGReference::checkHash whenever a
// Reference fails with an exception (a DigestValue that is no Base64, an Id nothing carries, a transform that fails):
// a known fault of the library, not of ours, which would otherwise end every run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:DSIGReference::checkHash\n";
}

void korvo::plugin::fuzz::setUpTarget() {
    static const xml::XmlGlobalInitializer platforms;
    static const xml::XmlSignatureInitializer signatures;
    provider() = boost::make_shared<xml_test::GostTestProvider>();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text(data, size);
    sameWhenStreamed(text);
    std::size_t signatures = 0;
    const std::optional<bool> valid = ours(text, signatures);
    // Where a document holds more signatures, a keyless one among them has no row of ours but fails the judge.
    if (!valid || !*valid || signatures != 1) {
        return 0;
    }
    const testsupport::XmlVerdict verdict = judge::judge(text, inProcess());
    if (verdict.judged && !verdict.valid) {
        std::fprintf(stderr, "judge: %s\n", verdict.report.c_str());
    }
    KORVO_FUZZ_CHECK(verdict.valid || !verdict.judged);
    return 0;
}
