#pragma once

#include "crypto_core/forward.h"

#include <boost/core/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace korvo::plugin::crypto {

// A crypto provider: a CSP of the CryptoAPI library or a token device.
class IProvider : private boost::noncopyable {
public:
    // The library's CSP type number; 0 for token providers.
    using Type = std::int32_t;
    // The maker whose CSPs or tokens a provider-table row describes (0 to 5).
    using Family = std::int32_t;

    // One row of the provider table.
    struct Info {
        Type type = 0;
        Family family = 0;
        std::int32_t kind = 0;  // 0: a CSP of the CryptoAPI library, 1: a PKCS#11 token model
        std::wstring name;
        std::string typeName;
        std::string aliasName;
        std::string subjectSignTool;
        std::string containerPrefix;
        std::set<std::wstring> vendors;
        std::set<std::string> algorithms;
        std::set<std::string> certificateAlgorithms;
    };

    // One public-key algorithm with its signature and hash algorithms and its key parameter sets.
    struct AlgorithmParamSet {
        std::string publicKeyAlgorithm;
        std::string signatureAlgorithm;
        std::string hashAlgorithm;
        std::set<std::string> parameterSets;
    };

    virtual ~IProvider();

    virtual boost::optional<std::string> subjectSignTool() const = 0;
    // The short code of the provider's table row, for example "cp2".
    virtual boost::optional<std::string> containerPrefix() const = 0;
    // All providers of this back end, in the provider order.
    virtual std::set<boost::shared_ptr<IProvider>> providers(const boost::weak_ptr<Session>& session) const = 0;
    virtual std::set<std::wstring> containers() const = 0;
    // OID texts, or names where no OID exists.
    virtual std::set<std::string> algorithms() const = 0;
    // Certificates kept with the provider's keys.
    virtual std::set<boost::shared_ptr<ICertificate>> certificates() const = 0;
    virtual boost::shared_ptr<const PublicKey> publicKey() const = 0;
    // The token device behind a token provider; empty for a CSP.
    virtual boost::shared_ptr<cryptoki::Device> device() const = 0;
    // This provider's own copy of the certificate.
    virtual boost::shared_ptr<ICertificate> certificate(const boost::shared_ptr<ICertificate>& certificate) const = 0;
    // A hash of the algorithm (OID text), bound to the certificate's key when a certificate is given.
    virtual boost::shared_ptr<IHash> hash(const boost::shared_ptr<ICertificate>& certificate,
                                          boost::string_view algorithm) const = 0;
    virtual const Type& type() const = 0;
    virtual const std::wstring& name() const = 0;
    // The one container this object is narrowed to, if any.
    virtual boost::optional<std::wstring> container() const = 0;
    // The container whose key equals the given public key.
    virtual boost::optional<std::wstring> container(const boost::shared_ptr<const PublicKey>& key) const = 0;
    virtual boost::optional<std::wstring> version() const = 0;
};

// The provider order: CSPs before token providers; two token providers by the device order; two CSPs by
// type number, then name, then container (none first).
bool operator<(const IProvider& a, const IProvider& b);

}  // namespace korvo::plugin::crypto
