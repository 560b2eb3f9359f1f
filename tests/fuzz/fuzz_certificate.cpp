// Certificates read by the OpenSSL back end, and their flat views: a certificate given inline in a request (PEM,
// bare base64 or DER) or read from a token. Reading fails only with the back end's own errors; every field of a
// certificate that was read answers, the flat view that the listings send is JSON, and the certificate's encoding
// reads back as the same certificate.
#include "fuzz_support.h"

#include "crypto_core/crypto_wrapper.h"
#include "crypto_core/public_key.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/base64.h"
#include "shared/json/binding.h"
#include "ssl/certificate.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace korvo::plugin;
using Format = crypto::ICertificate::Format;

// The certificate, or nothing when the data is refused with one of the reader's errors.
std::unique_ptr<ssl::Certificate> read(const std::string& data, const Format* format) {
    try {
        return format != nullptr ? std::make_unique<ssl::Certificate>(data, *format)
                                 : std::make_unique<ssl::Certificate>(data);
    } catch (const exception::ApplicationException& e) {
        KORVO_FUZZ_CHECK(e.code().value() == static_cast<int>(exception::ApplicationErrors::dataNotFound) &&
                         data.empty());
    } catch (const crypto::exception::CryptoException& e) {
        KORVO_FUZZ_CHECK(e.code().value() ==
                         static_cast<int>(crypto::exception::CryptoErrors::CertificateDecodeFailed));
    } catch (const base64::DecodeError&) {
        KORVO_FUZZ_CHECK(format == nullptr || *format == Format::Pem);
    }
    return nullptr;
}

std::string sha1(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    KORVO_FUZZ_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) == 1);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// Every field; the names fail only when CP1251 cannot hold them (20010), the validity only when its year is one the
// calendar does not hold (std::out_of_range), as their readers say.
void fields(const ssl::Certificate& certificate) {
    const std::string raw = certificate.raw();
    KORVO_FUZZ_CHECK(!raw.empty());
    if (const auto thumbprint = certificate.thumbprint()) {
        KORVO_FUZZ_CHECK(*thumbprint == sha1(raw));
    }
    certificate.version();
    certificate.serialNumber();
    certificate.hashAlgorithm();
    certificate.signatureAlgorithm();
    certificate.keyUsage();
    certificate.subjectSignTool();
    certificate.issuerSignTool();
    certificate.privateKeyNotBefore();
    certificate.privateKeyNotAfter();
    certificate.enhancedKeyUsage();
    certificate.subjectNameInfo();
    certificate.issuerNameInfo();
    const auto key = certificate.publicKey();
    KORVO_FUZZ_CHECK(key != nullptr);
    key->algObjId();
    key->key();
    try {
        certificate.subject();
        certificate.issuer();
    } catch (const exception::ApplicationException& e) {
        KORVO_FUZZ_CHECK(e.code().value() == static_cast<int>(exception::ApplicationErrors::unsupportedConversion));
    }
    try {
        certificate.notBefore();
        certificate.notAfter();
    } catch (const std::out_of_range&) {
    }
}

// The flat view of the listings: JSON whose "raw" is the certificate's encoding.
void flatView(const ssl::Certificate& certificate) {
    std::string json;
    try {
        json = json_dto::to_json(Wrapper<crypto::ICertificate>(certificate));
    } catch (const exception::ApplicationException& e) {
        KORVO_FUZZ_CHECK(e.code().value() == static_cast<int>(exception::ApplicationErrors::unsupportedConversion));
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    rapidjson::Document document;
    json_dto::parse(document, json);
    KORVO_FUZZ_CHECK(document.IsObject() && document.HasMember("raw") && document["raw"].IsString());
    KORVO_FUZZ_CHECK(base64::decode(document["raw"].GetString()) == certificate.raw());
}

void check(const ssl::Certificate& certificate) {
    fields(certificate);
    flatView(certificate);
    // Its own encoding, as DER and as PEM, is the same certificate.
    const std::string raw = certificate.raw();
    const Format der = Format::Der;
    const auto again = read(raw, &der);
    KORVO_FUZZ_CHECK(again && again->raw() == raw);
    const std::string pem = "-----BEGIN CERTIFICATE-----\n" + base64::encode(raw) + "\n-----END CERTIFICATE-----\n";
    const auto fromPem = read(pem, nullptr);
    KORVO_FUZZ_CHECK(fromPem && fromPem->raw() == raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = korvo::plugin::fuzz::text(data, size);
    // As the request gives it (the reader guesses PEM or DER), and as each format.
    static const Format der = Format::Der;
    static const Format pem = Format::Pem;
    for (const Format* format : {static_cast<const Format*>(nullptr), &der, &pem}) {
        if (const auto certificate = read(input, format)) {
            check(*certificate);
        }
    }
    return 0;
}
