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

namespace korvo::plugin::crypto {

// The registry's catalogue of what exists: providers, stores, certificates and token devices, made from the back
// ends and the session's token modules; made on the spot from the session. Lookups that find nothing give an empty
// pointer or an empty set; the caller reports the error that fits. The provider table behind it is CryptoRegistry's.
class CryptoCatalogue {
public:
    explicit CryptoCatalogue(boost::weak_ptr<Session> session);

    // The certificates of the named store, RSA ones left out; without a name those of every store, merged.
    std::set<boost::shared_ptr<ICertificate>> certificates(const boost::optional<std::string>& store) const;
    // The supported providers: without a type all, 0 the token providers, another number the CSPs of that type.
    // The CSPs are listed once per process.
    std::set<boost::shared_ptr<IProvider>> providers(const boost::optional<IProvider::Type>& type) const;
    // The system stores, then one store per provider, only those of the type when one is given.
    std::set<boost::shared_ptr<ICertificateStore>> stores(const boost::optional<ICertificateStore::Type>& type) const;
    // The supported token devices of all token modules, in device order; a non-empty filter keeps those it names
    // (id, serial, label, model or alias, letter case aside).
    std::set<boost::shared_ptr<cryptoki::Device>> devices(boost::string_view filter = {}) const;
    // The first token device, in device order, that the text names; empty when none.
    boost::shared_ptr<cryptoki::Device> device(boost::string_view id) const;
    // The first token device, in device order, whose provider name (its id) and the UTF-8 name contain one another,
    // letter case aside; empty when none or for an empty name.
    boost::shared_ptr<cryptoki::Device> deviceProvider(boost::string_view name) const;
    // Every token module drops its cached devices, certificates and interface, so the next lookup asks the tokens
    // afresh.
    void resetTokens() const;
    // The store a name means: a system store or its alias, else the store of the provider the name means.
    boost::shared_ptr<ICertificateStore> store(boost::string_view name) const;
    // The installed copy of the certificate and the store that holds it: in the named store, or without a name in
    // the system stores ("my" first), on the token devices, then in the default CSPs.
    boost::shared_ptr<ICertificate::Info> certificateInfo(const boost::shared_ptr<ICertificate>& certificate,
                                                          boost::string_view store) const;
    // The first provider, in provider order, whose name and the UTF-8 name contain one another in any letter case;
    // empty for an empty name or no match.
    boost::shared_ptr<IProvider> provider(boost::string_view name) const;
    // The provider a certificate request's "provider" text (CP1251) names, for CsrCreatorParams: the CSP of the
    // provider-table row the text means, or the provider of the token device it names (read anew from the token);
    // empty when it means none or no such token is present.
    boost::shared_ptr<IProvider> requestProvider(const std::string& name) const;

private:
    boost::weak_ptr<Session> session_;
};

}  // namespace korvo::plugin::crypto
