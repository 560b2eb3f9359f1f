#pragma once

#include "shared/file_info.h"
#include "shared/json/binding.h"

#include <map>
#include <set>
#include <string>

// Requests and answers of the crypto module's methods other than the signature request. Each binding list is the
// reading order and the key order of the written text; flags and counts travel as JSON strings.
namespace korvo::plugin::crypto::format {

// Reads a request of the crypto module from method data: strict JSON, a leading UTF-8 byte-order mark skipped,
// the binding's own errors for malformed text.
template <class T>
T readRequest(const std::string& data) {
    return json_dto::from_json<T>(data, json_dto::bom_t::skip);
}

// The request of "verifySignature"; also read by the crypto core to choose the back end.
struct VerifySignature {
    FileInfo certificate;
    FileInfo content;
    FileInfo signature;
    std::string provider;
    std::string type;
};

template <class Io>
void json_io(Io& io, VerifySignature& r) {
    io& json_dto::mandatory("type", r.type) & json_dto::optional("content", r.content) &
        json_dto::optional("signature", r.signature) & json_dto::optional("provider", r.provider) &
        json_dto::optional("certificate", r.certificate);
}

// The request of "hash".
struct HashRequest {
    FileInfo certificate;
    FileInfo file;
    std::string provider;
    std::string algorithm;
};

template <class Io>
void json_io(Io& io, HashRequest& r) {
    io& json_dto::optional("certificate", r.certificate) & json_dto::optional("file", r.file) &
        json_dto::optional("provider", r.provider) & json_dto::optional("algorithm", r.algorithm);
}

// The answer of "hash".
struct HashResponse {
    std::string hash;
    std::string provider;
    std::string algorithm;
};

template <class Io>
void json_io(Io& io, HashResponse& r) {
    io& json_dto::optional("hash", r.hash) & json_dto::optional("provider", r.provider) &
        json_dto::optional("algorithm", r.algorithm);
}

// The request of "addCertificate".
struct AddCertificate {
    FileInfo certificate;
    std::string container;
    std::string store;
    std::string friendlyName;
};

template <class Io>
void json_io(Io& io, AddCertificate& r) {
    io& json_dto::mandatory("certificate", r.certificate) & json_dto::optional("container", r.container) &
        json_dto::optional("store", r.store) & json_dto::optional("friendlyName", r.friendlyName);
}

// The request of "certificateFields".
struct CertificateFields {
    std::string store;
    FileInfo certificate;
    std::set<std::string> fields;
};

template <class Io>
void json_io(Io& io, CertificateFields& r) {
    io& json_dto::mandatory("certificate", r.certificate) & json_dto::mandatory("fields", r.fields) &
        json_dto::optional("store", r.store);
}

// The request of "certificates". `validCertificates` is read and kept; no operation uses it.
struct FindCertificate {
    std::string store;
    std::string validCertificates;
    std::map<std::string, std::string> fields;
};

template <class Io>
void json_io(Io& io, FindCertificate& r) {
    io& json_dto::optional("store", r.store) & json_dto::optional("validCertificates", r.validCertificates) &
        json_dto::optional("fields", r.fields);
}

// The request of "certificateRequest", turned into the request parameters by the crypto core.
struct CertificateRequest {
    std::string subject;
    std::string provider;
    std::string keyUsage;
    std::string extended;
    std::string exportable;
    std::string subjectAlternativeNames;
    std::string extendedKeyUsageOids;
    std::string attributeOids;
    std::string certificatePolicies;
    std::string publicKeyAlgorithmParamSet;
    std::string userPrincipalName;
    std::string validityPeriod;
    std::string validityPeriodUnits;
    std::string privateKeyValidityPeriod;
    std::string privateKeyValidityPeriodUnits;
    std::string identificationKind;
};

namespace detail {

// Fields that may also arrive under the OID of the extension or attribute they fill: read only while the named
// key has left the field empty.
template <class Io>
void readFallback(Io& io, std::string& field, const char* key) {
    if (field.empty()) {
        io& json_dto::optional(key, field);
    }
}

}  // namespace detail

template <class Io>
void json_io(Io& io, CertificateRequest& r) {
    io& json_dto::optional("subject", r.subject) &
        json_dto::optional("subjectAlternativeNames", r.subjectAlternativeNames) &
        json_dto::optional("extendedKeyUsageOids", r.extendedKeyUsageOids) &
        json_dto::optional("attributeOids", r.attributeOids) &
        json_dto::optional("certificatePolicies", r.certificatePolicies) & json_dto::optional("keyUsage", r.keyUsage) &
        json_dto::optional("publicKeyAlgorithmParamSet", r.publicKeyAlgorithmParamSet) &
        json_dto::optional("userPrincipalName", r.userPrincipalName) &
        json_dto::optional("validityPeriod", r.validityPeriod) &
        json_dto::optional("validityPeriodUnits", r.validityPeriodUnits) &
        json_dto::optional("privateKeyValidityPeriod", r.privateKeyValidityPeriod) &
        json_dto::optional("privateKeyValidityPeriodUnits", r.privateKeyValidityPeriodUnits) &
        json_dto::optional("identificationKind", r.identificationKind) & json_dto::optional("provider", r.provider) &
        json_dto::optional("extended", r.extended) & json_dto::optional("exportable", r.exportable, "true");
    if constexpr (Io::is_input) {
        detail::readFallback(io, r.keyUsage, "2.5.29.15");
        detail::readFallback(io, r.extendedKeyUsageOids, "2.5.29.37");
        detail::readFallback(io, r.subjectAlternativeNames, "2.5.29.17");
        detail::readFallback(io, r.userPrincipalName, "1.2.840.113556.1.4.656");
        detail::readFallback(io, r.userPrincipalName, "1.3.6.1.4.1.311.20.2.3");
        detail::readFallback(io, r.certificatePolicies, "2.5.29.32");
        detail::readFallback(io, r.identificationKind, "1.2.643.100.114");
    }
}

// The answer of "certificateRequest": the new key container (its name in "path") and the request (base64 text
// in "content").
struct CertificateResponse {
    FileInfo container;
    FileInfo request;
    std::string exportable;
};

template <class Io>
void json_io(Io& io, CertificateResponse& r) {
    io& json_dto::optional("container", r.container) & json_dto::optional("request", r.request) &
        json_dto::optional("exportable", r.exportable);
}

}  // namespace korvo::plugin::crypto::format
