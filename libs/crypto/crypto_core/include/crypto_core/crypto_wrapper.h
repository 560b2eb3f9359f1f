#pragma once

#include "crypto_core/forward.h"

#include "shared/json/binding.h"

#include <string>

namespace korvo::plugin {

template <class T>
class Wrapper;

// A provider as the "providers" answer lists it: UTF-8 texts made once from the live object.
template <>
class Wrapper<crypto::IProvider> {
public:
    explicit Wrapper(const crypto::IProvider& provider);

    std::string name;
    std::string type;     // signed decimal
    std::string version;  // empty when the provider reports none
    std::string token;    // "true" for a token provider, else "false"

    // By name, type text, then version, byte-wise; `token` takes no part.
    friend bool operator<(const Wrapper& a, const Wrapper& b);
};

// A certificate as the listings and the signing dialog show it: UTF-8 texts made once from the live object.
template <>
class Wrapper<crypto::ICertificate> {
public:
    explicit Wrapper(const crypto::ICertificate& certificate);

    std::string raw;           // base64 of the encoding
    std::string version;       // "v1" to "v3", else the number
    std::string serialNumber;  // upper-case hexadecimal, last byte first
    std::string signatureAlgorithm;
    std::string friendlyName;
    std::string subject;  // "; " joined as ";"
    std::string issuer;
    std::string notBefore;  // Unix seconds
    std::string notAfter;
    std::string keyUsage;  // names of the bits set, by name, joined by ";"
    std::string enhancedKeyUsage;
    std::string provider;
    std::string container;
    std::string privateKeyNotBefore;  // empty when absent
    std::string privateKeyNotAfter;
    std::string hasPrivateKey;  // "true" when a non-empty container is named
    std::string thumbprint;     // upper-case hexadecimal, in byte order

    // By serial number and issuer byte-wise, then by the container's last path element, lower-cased.
    friend bool operator<(const Wrapper& a, const Wrapper& b);
};

// JSON forms; replies carry these key orders.
template <class Io>
void json_io(Io& io, Wrapper<crypto::IProvider>& w) {
    io& json_dto::mandatory("name", w.name) & json_dto::mandatory("type", w.type) &
        json_dto::mandatory("version", w.version) & json_dto::mandatory("token", w.token);
}

template <class Io>
void json_io(Io& io, Wrapper<crypto::ICertificate>& w) {
    io& json_dto::mandatory("raw", w.raw) & json_dto::mandatory("version", w.version) &
        json_dto::mandatory("serialNumber", w.serialNumber) &
        json_dto::mandatory("signatureAlgorithm", w.signatureAlgorithm) &
        json_dto::mandatory("thumbprint", w.thumbprint) & json_dto::mandatory("friendlyName", w.friendlyName) &
        json_dto::mandatory("subject", w.subject) & json_dto::mandatory("issuer", w.issuer) &
        json_dto::mandatory("notBefore", w.notBefore) & json_dto::mandatory("notAfter", w.notAfter) &
        json_dto::mandatory("hasPrivateKey", w.hasPrivateKey) & json_dto::mandatory("keyUsage", w.keyUsage) &
        json_dto::mandatory("enhancedKeyUsage", w.enhancedKeyUsage) &
        json_dto::mandatory("privateKeyNotBefore", w.privateKeyNotBefore) &
        json_dto::mandatory("privateKeyNotAfter", w.privateKeyNotAfter) & json_dto::mandatory("provider", w.provider) &
        json_dto::mandatory("container", w.container);
}

}  // namespace korvo::plugin
