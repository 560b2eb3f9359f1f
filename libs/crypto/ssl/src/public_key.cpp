/*
 * Turns an OpenSSL certificate or its public key info into a crypto::PublicKey made of the key
 * bytes, the dotted algorithm OID and the DER of the algorithm's parameters. The certificate
 * overload only picks out the key info and passes it to the other one, which answers an empty key
 * when the info is null or unreadable. The pointers OpenSSL lends are copied from and never freed
 * here.
 */
#include "ssl/public_key.h"

#include "ssl/handles.h"
#include "ssl/tools.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <string>
#include <utility>

namespace korvo::plugin::ssl {
namespace {

// DER of the algorithm identifier's parameters; empty when it has none or they cannot be written back.
std::string parametersDer(const ::X509_ALGOR* identifier) {
    int parameterType = V_ASN1_UNDEF;
    const void* parameters = nullptr;
    X509_ALGOR_get0(nullptr, &parameterType, &parameters, identifier);
    if (parameterType == V_ASN1_UNDEF) {
        return {};
    }
    ssl::ASN1_TYPE value(ASN1_TYPE_new());
    // ASN1_TYPE_set1 copies the lent parameters, so value frees only its own copy. An explicit
    // NULL, common with RSA keys, comes out as the bytes 05 00, unlike absent parameters, which
    // give an empty string.
    if (value.empty() || ASN1_TYPE_set1(value.get(), parameterType, parameters) != 1) {
        return {};
    }
    ssl::OPENSSL_BUFFER der(nullptr);
    // The buffer pointer is null at this point, so the encoder allocates the bytes itself and der
    // frees them.
    const int derLength = i2d_ASN1_TYPE(value.get(), der.put());
    if (derLength <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(der.get()), static_cast<std::size_t>(derLength));
}

}  // namespace

crypto::PublicKey toPublicKey(const x509_st* certificate) {
    return toPublicKey(certificate != nullptr ? X509_get_X509_PUBKEY(certificate) : nullptr);
}

crypto::PublicKey toPublicKey(const X509_pubkey_st* info) {
    if (info == nullptr) {
        return {};
    }
    ::ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* bytes = nullptr;
    int length = 0;
    ::X509_ALGOR* identifier = nullptr;
    if (X509_PUBKEY_get0_param(&algorithm, &bytes, &length, &identifier, info) != 1 || identifier == nullptr) {
        return {};
    }
    std::string key;
    if (bytes != nullptr && length > 0) {
        key.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    return crypto::PublicKey(std::move(key), asnObjectToString(algorithm), parametersDer(identifier));
}

}  // namespace korvo::plugin::ssl
