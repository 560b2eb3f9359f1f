#pragma once

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>

namespace korvo::plugin::constant {
// The time-stamp authority asked when a signing request names none.
inline constexpr char defaultTsaUrl[] = "http://localhost:8777/tsp";
// The content type of time-stamp queries sent over HTTP, and how long an authority may take to answer (seconds).
inline constexpr char tsaContentType[] = "application/timestamp-query";
inline constexpr long tsaTimeout = 3;
}  // namespace korvo::plugin::constant

namespace korvo::plugin::crypto {

class CadesT;

// Everything one back end needs to sign and verify in one signature kind. createSignatureFactory (crypto_select)
// chooses the back end and hands out its factory with the five functions set.
class SignatureFactory {
public:
    // Makes a signature over the data with the certificate's key.
    class Creator {
    public:
        virtual ~Creator();
        virtual std::unique_ptr<std::stringstream> operator()(const boost::shared_ptr<ICertificate>& certificate,
                                                              std::istream& data) const = 0;
    };

    // Checks a signature; `data` is the signed data of a detached signature, null otherwise.
    class Validator {
    public:
        virtual ~Validator();
        virtual bool operator()(const boost::shared_ptr<ICertificate>& certificate, std::istream& signature,
                                std::istream* data) const = 0;
    };

    // Post-processes what a creator made (a time stamp, for example).
    class Transformer {
    public:
        virtual ~Transformer();
        virtual std::unique_ptr<std::stringstream> operator()(const Creator& creator, std::istream& data) const = 0;
    };

    // Makes an unset time-stamp step (the OpenSSL back end's CAdES-T or XAdES-T), whose authority, content type and
    // time-out the factory fills in per request; the chooser hands it to a back end that does not link the OpenSSL one.
    using CadesTMaker = std::function<std::unique_ptr<CadesT>()>;

    virtual ~SignatureFactory();

    // The time-stamp step of a request: none when it requires no time stamp, else one made by `maker` that asks the
    // request's authority (the default one when it names none) with the query's content type and time-out.
    static std::unique_ptr<Transformer> timestampStep(const format::Signature& request, const CadesTMaker& maker);

    // Loads a certificate from a file record; an installed copy is looked for in the named store.
    std::function<boost::shared_ptr<ICertificate>(const FileInfo& file, const std::string& store)> certificate;
    std::function<std::unique_ptr<Creator>(const format::Signature& request)> creator;
    // An empty pointer means no post-processing.
    std::function<std::unique_ptr<Transformer>(const format::Signature& request)> transformer;
    std::function<std::unique_ptr<Validator>(const format::VerifySignature& request)> validator;
    // The file-name extension of the signature file made for the file.
    std::function<std::string(const FileInfo& file)> extension;
};

// Base of the steps that add an RFC 3161 time stamp.
class CadesT : public SignatureFactory::Transformer {
public:
    // The default authority, "application/timestamp-query", 3 seconds.
    CadesT();
    CadesT(std::string url, std::string contentType, long timeout);

    std::string url;          // the time-stamp server, http or https
    std::string contentType;  // of the time-stamp query sent over HTTP
    long timeout;             // seconds
    // PEM file, or folder of PEM files, of the roots an authority's certificate must chain to; when empty, an
    // answer's chain is not checked (its signature, imprint and nonce always are).
    std::string trustStore;
};

}  // namespace korvo::plugin::crypto
