#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_certificate_store.h"
#include "crypto_core/i_provider.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <set>
#include <string>
#include <vector>

namespace korvo::plugin::crypto {

// The process-wide catalogue of the crypto core, made from the session on the spot. Its lookups that find
// nothing give an empty pointer or an empty set; the caller reports the error that fits.
class CryptoRegistry {
public:
    // The one implementation of the deliverable.
    class Impl {
    public:
        virtual ~Impl();

        // The certificates of the named store, RSA ones left out; without a name those of every store, merged.
        virtual std::set<boost::shared_ptr<ICertificate>> certificates(
            const boost::weak_ptr<Session>& session, const boost::optional<std::string>& store) const = 0;
        // The supported providers: without a type all, 0 the token providers, another number the CSPs of that type.
        // The CSPs are listed once per process.
        virtual std::set<boost::shared_ptr<IProvider>> providers(
            const boost::weak_ptr<Session>& session, const boost::optional<IProvider::Type>& type) const = 0;
        // The system stores, then one store per provider, only those of the type when one is given.
        virtual std::set<boost::shared_ptr<ICertificateStore>> stores(
            const boost::weak_ptr<Session>& session, const boost::optional<ICertificateStore::Type>& type) const = 0;
        // The token devices of all token modules.
        virtual std::set<boost::shared_ptr<cryptoki::Device>> devices(
            const boost::weak_ptr<Session>& session) const = 0;
        // The 4 parameter sets and the 15 provider-table rows, in table order; the same vectors on every call.
        virtual const std::vector<boost::shared_ptr<IProvider::AlgorithmParamSet>>& algorithmParamSets() const = 0;
        virtual const std::vector<boost::shared_ptr<IProvider::Info>>& providerInfos() const = 0;
        // The first parameter set that names the OID as one of its algorithms or parameter sets.
        virtual boost::shared_ptr<IProvider::AlgorithmParamSet> algorithmParamSet(boost::string_view oid) const = 0;
        // The row a provider name (CP1251) means: equal name, then a name that contains it, then a vendor word.
        virtual boost::shared_ptr<IProvider::Info> providerInfo(boost::string_view name) const = 0;
        // The store a name means: a system store or its alias, else the store of the provider the name means.
        virtual boost::shared_ptr<ICertificateStore> store(const boost::weak_ptr<Session>& session,
                                                           boost::string_view name) const = 0;
        // The installed copy of the certificate and the store that holds it: in the named store, or without a name
        // in the system stores ("my" first), on the token devices, then in the default CSPs.
        virtual boost::shared_ptr<ICertificate::Info> certificateInfo(
            const boost::weak_ptr<Session>& session, const boost::shared_ptr<ICertificate>& certificate,
            boost::string_view store) const = 0;
    };

    explicit CryptoRegistry(boost::weak_ptr<Session> session);

    boost::shared_ptr<Impl> impl() const;
    // The first provider, in provider order, whose name and the UTF-8 name contain one another in any letter case;
    // empty for an empty name or no match.
    boost::shared_ptr<IProvider> provider(boost::string_view name) const;
    // The algorithms of the provider's table row; a row that starts empty is filled once from the provider.
    std::set<std::string> algorithms(const IProvider& provider) const;
    // A copy of a table row's algorithms, read under the lock that `algorithms` fills rows under: read a row's
    // algorithms only through here, since another request may be filling them.
    std::set<std::string> rowAlgorithms(const IProvider::Info& row) const;

private:
    boost::weak_ptr<Session> session_;
};

}  // namespace korvo::plugin::crypto
