#pragma once

#include "crypto_core/format/records.h"

#include <map>
#include <string>

// The requests that the methods read without a record of their own, each in its key order.
namespace korvo::plugin::crypto::format {

// "providers": the field filter. Empty method data is not read at all.
struct ProvidersRequest {
    std::map<std::string, std::string> fields;
};

template <class Io>
void json_io(Io& io, ProvidersRequest& r) {
    io& json_dto::optional("fields", r.fields);
}

// "tokens": a device filter and the field filter.
struct TokensRequest {
    std::string store;
    std::map<std::string, std::string> fields;
};

template <class Io>
void json_io(Io& io, TokensRequest& r) {
    io& json_dto::optional("store", r.store) & json_dto::optional("fields", r.fields);
}

// "deleteCertificate": both keys are required.
struct DeleteCertificateRequest {
    FileInfo certificate;
    std::string store;
};

template <class Io>
void json_io(Io& io, DeleteCertificateRequest& r) {
    io& json_dto::mandatory("certificate", r.certificate) & json_dto::mandatory("store", r.store);
}

// "normalize": the XML document and the canonicalisation.
struct NormalizeRequest {
    FileInfo file;
    std::string algorithm;
};

template <class Io>
void json_io(Io& io, NormalizeRequest& r) {
    io& json_dto::optional("file", r.file) & json_dto::optional("algorithm", r.algorithm);
}

}  // namespace korvo::plugin::crypto::format
