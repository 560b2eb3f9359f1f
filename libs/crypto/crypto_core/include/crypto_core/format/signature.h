#pragma once

#include "crypto_core/transform_chain.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"

#include <forward_list>
#include <set>
#include <string>
#include <tuple>

namespace korvo::plugin::crypto::format {

// The request of "signature" and "signatureV2": the documents, the signing certificate and how to sign. The
// signing dialog writes it back to JSON and reads it again, so writing and reading reproduce the record. Texts
// stay as the request sent them; the signature methods judge them.
struct Signature {
    // The signing-dialog switch: a non-empty text asks for the dialog.
    struct Visualization {
        std::string persistent;
    };

    // The time-stamp wish; "require" is a text flag.
    struct Timestamp {
        std::string tsaUrl;
        std::string require;
    };

    // XML-signature options, for every file or for one file.
    struct Xml {
        std::string type;
        std::string addKeyInfo;
        std::string canonicalization;
        std::string referenceNS;
        std::string referenceURI;
        std::string elementToSignXPath;
        std::string signToElementXPath;
        TransformChain transforms;  // in the order the request gives
    };

    // One signed attribute to add to every signature.
    struct Attribute {
        std::string name;
        std::string type;
        std::string value;

        friend bool operator<(const Attribute& a, const Attribute& b) {
            return std::tie(a.name, a.type, a.value) < std::tie(b.name, b.type, b.value);
        }
    };

    // The type and XML options of the file whose "id" it names. Two entries for the same id and type are one:
    // the first read stays, whatever its XML options.
    struct Param {
        std::string id;
        std::string type;
        Xml xml;

        friend bool operator<(const Param& a, const Param& b) {
            return std::tie(a.id, a.type) < std::tie(b.id, b.type);
        }
    };

    std::forward_list<FileInfoEx> files;
    FileInfo certificate;
    std::string provider;
    std::string type;
    Visualization visualization;
    Timestamp timestamp;
    Xml xml;
    std::set<Param> filesSignParams;
    std::set<Attribute> attributes;

    // The entry of filesSignParams for a file's id, the first in set order; none for a file without an id or with no
    // entry, which is signed with the request's own type and XML options.
    const Param* paramFor(const std::string& fileId) const {
        if (!fileId.empty()) {
            for (const Param& param : filesSignParams) {
                if (param.id == fileId) {
                    return &param;
                }
            }
        }
        return nullptr;
    }
};

template <class Io>
void json_io(Io& io, Signature::Visualization& v) {
    io& json_dto::optional("persistent", v.persistent);
}

template <class Io>
void json_io(Io& io, Signature::Timestamp& t) {
    io& json_dto::optional("tsaUrl", t.tsaUrl) & json_dto::optional("require", t.require);
}

template <class Io>
void json_io(Io& io, Signature::Xml& x) {
    io& json_dto::optional("type", x.type) & json_dto::optional("addKeyInfo", x.addKeyInfo) &
        json_dto::optional("referenceNS", x.referenceNS) & json_dto::optional("referenceURI", x.referenceURI) &
        json_dto::optional("canonicalization", x.canonicalization) &
        json_dto::optional("elementToSignXPath", x.elementToSignXPath) &
        json_dto::optional("signToElementXPath", x.signToElementXPath) & json_dto::optional("transforms", x.transforms);
}

template <class Io>
void json_io(Io& io, Signature::Attribute& a) {
    io& json_dto::mandatory("name", a.name) & json_dto::mandatory("type", a.type) &
        json_dto::optional("value", a.value);
}

template <class Io>
void json_io(Io& io, Signature::Param& p) {
    io& json_dto::mandatory("id", p.id) & json_dto::mandatory("type", p.type) & json_dto::optional("xml", p.xml);
}

template <class Io>
void json_io(Io& io, Signature& s) {
    io& json_dto::mandatory("files", s.files) & json_dto::optional("visualization", s.visualization) &
        json_dto::optional("timestamp", s.timestamp) & json_dto::optional("certificate", s.certificate) &
        json_dto::optional("provider", s.provider) & json_dto::optional("type", s.type) &
        json_dto::optional("xml", s.xml) & json_dto::optional("attributes", s.attributes) &
        json_dto::optional("filesSignParams", s.filesSignParams);
}

}  // namespace korvo::plugin::crypto::format
