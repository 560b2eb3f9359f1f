#pragma once

#include "crypto_core/i_provider.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <set>
#include <string>
#include <vector>

namespace korvo::plugin::crypto {

// The process-wide provider table of the crypto core: the 15 provider rows and the 4 algorithm parameter sets, with
// the lookups that tell which row a provider name or an algorithm OID means. Lookups that find nothing give an empty
// pointer; the caller reports the error that fits. The catalogue of providers, stores and certificates is
// CryptoCatalogue's (crypto_select), above the back ends.
class CryptoRegistry {
public:
    // The one implementation of the deliverable.
    class Impl {
    public:
        virtual ~Impl();

        // The 4 parameter sets and the 15 provider-table rows, in table order; the same vectors on every call.
        virtual const std::vector<boost::shared_ptr<IProvider::AlgorithmParamSet>>& algorithmParamSets() const = 0;
        virtual const std::vector<boost::shared_ptr<IProvider::Info>>& providerInfos() const = 0;
        // The first parameter set that names the OID as one of its algorithms or parameter sets.
        virtual boost::shared_ptr<IProvider::AlgorithmParamSet> algorithmParamSet(boost::string_view oid) const = 0;
        // The row a provider name (CP1251) means: equal name, then a name that contains it, then a vendor word.
        virtual boost::shared_ptr<IProvider::Info> providerInfo(boost::string_view name) const = 0;
    };

    explicit CryptoRegistry(boost::weak_ptr<Session> session);

    boost::shared_ptr<Impl> impl() const;
    // The algorithms of the provider's table row; a row that starts empty is filled once from the provider.
    std::set<std::string> algorithms(const IProvider& provider) const;
    // A copy of a table row's algorithms, read under the lock that `algorithms` fills rows under: read a row's
    // algorithms only through here, since another request may be filling them.
    std::set<std::string> rowAlgorithms(const IProvider::Info& row) const;

private:
    boost::weak_ptr<Session> session_;
};

}  // namespace korvo::plugin::crypto
