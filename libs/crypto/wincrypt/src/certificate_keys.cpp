/*
 * Connects a certificate with its private key and with the provider that holds, or could hold,
 * that key. Key and provider are looked up on demand and cached; the mutex guards only the cached
 * pointers, so two threads may do the same lookup and the first stored result wins. The provider
 * is taken from the link stored with the certificate or, on request, found by matching the
 * sign-tool texts with the provider table. install() works the other way round: it puts the
 * certificate into a container and then records the link.
 */
#include "wincrypt/certificate.h"

#include "backend_internal.h"

#include "crypto_core/crypto_registry.h"
#include "crypto_core/public_key.h"
#include "process/crypto_exception.h"
#include "session/session.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "shared/tools.h"
#include "wincrypt/message_tools.h"
#include "wincrypt/password_prompt.h"
#include "wincrypt/provider.h"
#include "wincrypt/public_key.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

namespace korvo::plugin::wincrypt {
namespace {

// The CSP whose maker a sign tool of the certificate names and that serves the key's algorithm, among the
// installed ones; the last such row of the provider table wins.
boost::shared_ptr<crypto::IProvider> searchProvider(const Certificate& certificate, const crypto::PublicKey& key) {
    // A standard exception anywhere in the search is logged and gives an empty result, so a caller
    // cannot tell a failed search from one without a match.
    try {
        const auto subjectTool = certificate.subjectSignTool();
        const auto issuerTool = certificate.issuerSignTool();
        if (!subjectTool && !issuerTool) {
            return {};
        }
        const crypto::CryptoRegistry registry{boost::weak_ptr<Session>()};
        boost::shared_ptr<crypto::IProvider> found;
        for (const auto& row : internal::providerRows()) {
            // Rows of any other kind are left out here, although providers() goes through them as
            // well.
            if (row->kind != 0) {
                continue;
            }
            for (const std::wstring& vendor : row->vendors) {
                // The vendor may stand anywhere in the text, but upper and lower case must agree,
                // unlike in providers(). Either of the two tools is enough.
                const bool named = (subjectTool && subjectTool->find(vendor) != std::wstring::npos) ||
                                   (issuerTool && issuerTool->find(vendor) != std::wstring::npos);
                if (!named) {
                    continue;
                }
                auto candidate = boost::make_shared<Provider>(row->type, row->name);
                // The registry must list the key's algorithm for this provider first; only then is
                // the provider itself asked, and an empty list of algorithms rules it out.
                if (registry.algorithms(*candidate).count(key.algObjId()) != 0 && !candidate->algorithms().empty()) {
                    found = candidate;
                }
            }
        }
        return found;
    } catch (const std::exception& e) {
        // The serial number as people read it: the library stores its least significant byte first.
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: search provider metadata in certificate "
                                   << hex::encode(certificate.serialNumber(), "", true)
                                   << " failed, reason: " << e.what();
        return {};
    }
}

}  // namespace

// Never returns null: when no key is found it throws, so callers need no test.
boost::shared_ptr<crypto::IPrivateKey> Certificate::privateKey() const {
    {
        const std::lock_guard<std::mutex> lock(cacheMutex_);
        if (privateKey_) {
            return privateKey_;
        }
    }
    // The key keeps its certificate: a second object over its own reference, so the key outlives this one. Built
    // outside the lock, since it may prompt for the container's password.
    boost::shared_ptr<crypto::IPrivateKey> key;
    if (!context_.empty()) {
        key = tools::privateKey(
            boost::make_shared<Certificate>(CertDuplicateCertificateContext(context_.get()), prompt_));
    }
    const std::lock_guard<std::mutex> lock(cacheMutex_);
    // Another thread may have stored a key since the first check. Keeping that one lets both
    // callers share a single object.
    if (!privateKey_) {
        privateKey_ = key;
    }
    if (!privateKey_) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::PrivateKeyNotFound));
    }
    return privateKey_;
}

// The cache does not record how a provider was found, so after a successful call with search set,
// a call without it returns the same provider.
boost::shared_ptr<crypto::IProvider> Certificate::provider(bool search) const {
    {
        const std::lock_guard<std::mutex> lock(cacheMutex_);
        if (provider_) {
            return provider_;
        }
    }
    boost::shared_ptr<crypto::IProvider> found;
    // A failure to read the link does not end the call: it is logged, and the search by sign tool
    // may still find a provider.
    try {
        if (!context_.empty()) {
            const Buffer property = CertGetCertificateContextPropertyEx(context_.get(), CERT_KEY_PROV_INFO_PROP_ID);
            const auto* link = property.as<CRYPT_KEY_PROV_INFO>();
            if (link != nullptr && property.holdsText(link->provider) && link->provider[0] != L'\0') {
                found = boost::make_shared<Provider>(static_cast<crypto::IProvider::Type>(link->providerType),
                                                     std::wstring(link->provider), boost::none, prompt_);
            }
        }
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: search provider metadata in certificate failed, reason: " << e.what();
    }
    if (!found && search && publicKey_) {
        found = searchProvider(*this, *publicKey_);
    }
    const std::lock_guard<std::mutex> lock(cacheMutex_);
    // An empty result does not count as cached, so the next call looks again.
    if (!provider_) {
        provider_ = found;
    }
    return provider_;
}

// A provider known from the link or the search is the only answer. Without one, the rows whose
// vendor occurs in the subject's sign tool become candidates; the issuer's tool is not consulted
// for these.
std::set<boost::shared_ptr<crypto::IProvider>> Certificate::providers(const boost::weak_ptr<Session>&) const {
    if (auto holder = provider(true)) {
        return {holder};
    }
    std::set<boost::shared_ptr<crypto::IProvider>> candidates;
    const auto tool = subjectSignTool();
    if (!tool) {
        return candidates;
    }
    const std::wstring lowered = plugin::tools::lowered(*tool);
    for (const auto& row : internal::providerRows()) {
        for (const std::wstring& vendor : row->vendors) {
            if (lowered.find(plugin::tools::lowered(vendor)) != std::wstring::npos) {
                candidates.insert(boost::make_shared<Provider>(row->type, row->name, boost::none, prompt_));
            }
        }
    }
    return candidates;
}

// The link is recorded last, so a failure to open or unlock the container, or to store the
// certificate in it, leaves the existing link as it was.
bool Certificate::install(const crypto::IProvider& provider, boost::wstring_view container) const {
    if (container.empty() || context_.empty()) {
        return false;
    }
    const std::wstring containerName(container);
    const Provider named(provider.type(), provider.name(), containerName);
    // Flags of 0 open an existing container; none is created here.
    const HCRYPTPROV context(named.name(), containerName, provider.type(), 0, nullptr);
    if (context.empty()) {
        return false;
    }
    // A container with a password takes the certificate only once its password has been given to this context.
    ::HCRYPTPROV handle = context.get();
    if (!unlockContainer(prompt_,
                         {Session::instance(), this, handle, plugin::converter::utf16_to_utf8(containerName)})) {
        raiseLastError("CryptSetProvParam", BOOST_CURRENT_LOCATION);
    }
    HCRYPTKEY key;
    KORVO_WINCRYPT_CHECK(CryptGetUserKey, context.get(), AT_KEYEXCHANGE, key.put());
    // Only a pointer is passed, without a length, because the DER encoding states its own length.
    KORVO_WINCRYPT_CHECK(CryptSetKeyParam, key.get(), KP_CERTIFICATE, context_.get()->encoded, 0);
    // If this gives false, the certificate is already in the container and only the link is
    // missing.
    return link(provider, container);
}

}  // namespace korvo::plugin::wincrypt
