#include "ssl/public_key.h"

#include "ssl/handles.h"
#include "ssl/tools.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace korvo::plugin::ssl {

PublicKey::PublicKey(const x509_st* certificate)
    : PublicKey(certificate != nullptr ? X509_get_X509_PUBKEY(certificate) : nullptr) {}

PublicKey::PublicKey(const X509_pubkey_st* info) {
    if (info == nullptr) {
        return;
    }
    ::ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* bytes = nullptr;
    int length = 0;
    ::X509_ALGOR* identifier = nullptr;
    if (X509_PUBKEY_get0_param(&algorithm, &bytes, &length, &identifier, info) != 1 || identifier == nullptr) {
        return;
    }
    algObjId_ = asnObjectToString(algorithm);
    if (bytes != nullptr && length > 0) {
        key_.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    int parameterType = V_ASN1_UNDEF;
    const void* parameters = nullptr;
    X509_ALGOR_get0(nullptr, &parameterType, &parameters, identifier);
    if (parameterType == V_ASN1_UNDEF) {
        return;
    }
    ssl::ASN1_TYPE value(ASN1_TYPE_new());
    if (value.empty() || ASN1_TYPE_set1(value.get(), parameterType, parameters) != 1) {
        return;
    }
    ssl::OPENSSL_BUFFER der(nullptr);
    const int derLength = i2d_ASN1_TYPE(value.get(), der.put());
    if (derLength > 0) {
        algParams_.assign(reinterpret_cast<const char*>(der.get()), static_cast<std::size_t>(derLength));
    }
}

PublicKey::~PublicKey() = default;

const std::string& PublicKey::algObjId() const {
    return algObjId_;
}

const std::string& PublicKey::algParams() const {
    return algParams_;
}

const std::string& PublicKey::key() const {
    return key_;
}

}  // namespace korvo::plugin::ssl
