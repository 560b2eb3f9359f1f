/*
 * Reads public keys and certificates out of a CSP's key containers and links what it finds to the
 * container it came from. Each lookup opens a context for one container, lets internal::keySpec
 * choose the key and exports the key or its stored certificate. certificates() lists what the
 * provider's registry row serves, while certificatesImpl works across the provider's family and
 * can look for one given certificate. Failures are logged and give an empty result. The provider's
 * own public key is cached in publicKey_ under publicKeyMutex_.
 */
#include "wincrypt/provider.h"

#include "backend_internal.h"

#include "crypto_core/crypto_registry.h"
#include "crypto_core/oid.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "wincrypt/certificate.h"
#include "wincrypt/public_key.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

namespace korvo::plugin::wincrypt {
namespace {

constexpr DWORD keyEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Listing must not bring up dialogs of the CSP; a container that would need one fails instead.
constexpr DWORD listingFlags = CRYPT_SILENT;
constexpr DWORD deviceNotReady = NTE_DEVICE_NOT_READY;

std::string logName(const crypto::IProvider& provider) {
    return plugin::converter::utf16_to_utf8(provider.name());
}

// The public key of an acquired context's container; empty when the library exports none.
boost::shared_ptr<const crypto::PublicKey> exportKey(::HCRYPTPROV context) {
    // Held in a variable because the key info is read from this buffer until the conversion below
    // is done.
    const Buffer exported = CryptExportPublicKeyInfoEx(context, internal::keySpec(context), keyEncoding);
    const auto* info = exportedPublicKeyInfo(exported);
    if (info == nullptr) {
        return {};
    }
    return boost::make_shared<const crypto::PublicKey>(toPublicKey(info));
}

// The certificate stored with the key of an acquired context's container; empty when there is none.
boost::shared_ptr<Certificate> storedCertificate(::HCRYPTPROV context, const crypto::ContainerPasswordPrompt* prompt) {
    HCRYPTKEY key;
    if (!CryptGetUserKey(context, internal::keySpec(context), key.put())) {
        return {};
    }
    const std::string bytes = CryptGetKeyParamEx(key.get(), KP_CERTIFICATE).str();
    if (bytes.empty()) {
        return {};
    }
    return boost::make_shared<Certificate>(bytes, prompt);
}

// The container name a certificate found in container `found` is linked to: the context's unique name, when the
// library gives one.
std::wstring linkedContainer(::HCRYPTPROV context, const std::wstring& found) {
    const std::string unique = CryptGetProvParamEx(context, PP_UNIQUE_CONTAINER).str();
    return unique.empty() ? found : plugin::converter::utf8_to_utf16(unique);
}

// The key of a container (or of the provider's own, with an empty name), opened silently first: a device that is
// not ready may still answer when it may prompt. Any other failure is logged and ends the attempts.
boost::shared_ptr<const crypto::PublicKey> readPublicKey(const std::wstring& provider, const std::wstring& container,
                                                         crypto::IProvider::Type type) {
    // The first pass forbids prompts, the second allows them. An empty context or an export
    // without a result also moves on to the next pass, not just a device that is not ready.
    for (const unsigned long flags : {static_cast<unsigned long>(CRYPT_SILENT), 0UL}) {
        // Starts at zero in each pass and is set only when the export throws. A failure to open
        // the context therefore leaves it at zero and ends the attempts.
        DWORD error = 0;
        try {
            const HCRYPTPROV context(provider, container, type, flags, nullptr);
            if (context.empty()) {
                continue;
            }
            try {
                if (auto key = exportKey(context.get())) {
                    return key;
                }
            } catch (const std::exception&) {
                // Read while the context is still held: releasing it is a library call of its own.
                error = GetLastErrorEx();
                throw;
            }
        } catch (const std::exception&) {
            if (error == deviceNotReady) {
                continue;
            }
            BOOST_LOG_TRIVIAL(warning) << "wincrypt: get provider public key failed, provider: "
                                       << plugin::converter::utf16_to_utf8(provider);
            return {};
        }
    }
    return {};
}

// An empty string stands for a certificate whose public key cannot be had.
std::string algorithmOf(const crypto::ICertificate& certificate) {
    const auto key = certificate.publicKey();
    return key ? key->algObjId() : std::string();
}

}  // namespace

boost::shared_ptr<const crypto::PublicKey> Provider::publicKey() const {
    {
        // The lock covers only the look at the cache and is free while the CSP is asked, which may
        // take long. Two threads may then both read the key, and the later one stores its result.
        const std::lock_guard<std::mutex> lock(publicKeyMutex_);
        if (publicKey_) {
            return publicKey_;
        }
    }
    try {
        const HCRYPTPROV context(*this, listingFlags, nullptr);
        if (!context.empty()) {
            if (auto key = exportKey(context.get())) {
                const std::lock_guard<std::mutex> lock(publicKeyMutex_);
                publicKey_ = std::move(key);
            }
        }
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt:  get provider public key failed, provider: " << logName(*this);
    }
    // Returns what is cached by now, even if another thread stored it. A failed read leaves the
    // cache empty, so the next call tries again.
    const std::lock_guard<std::mutex> lock(publicKeyMutex_);
    return publicKey_;
}

// Not cached: each call opens the container anew. A provider without a container is read under an
// empty name.
boost::shared_ptr<const crypto::PublicKey> Provider::publicKey(const IProvider& provider) {
    return readPublicKey(provider.name(), provider.container().value_or(std::wstring()), provider.type());
}

// Finds the container that holds the given key by comparing public keys, and returns its unique
// name. The containers are tried in sorted order and the first match wins. Since readPublicKey has
// a second pass without CRYPT_SILENT, this search may prompt, unlike the listings below.
boost::optional<std::wstring> Provider::container(const boost::shared_ptr<const crypto::PublicKey>& key) const {
    if (!key || key->key().empty()) {
        return boost::none;
    }
    BOOST_LOG_TRIVIAL(info) << "wincrypt: try provider, name: " << logName(*this);
    for (const std::wstring& container : containers()) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: try container: " << internal::displayCp1251(container);
        // A container whose key cannot be read (one a failed request left behind) holds no match; the others may.
        const auto candidate = readPublicKey(name_, container, type_);
        if (!candidate) {
            continue;
        }
        BOOST_LOG_TRIVIAL(info) << "wincrypt: try container public key: " << hex::encode(candidate->key(), "", false);
        if (candidate->key() == key->key()) {
            BOOST_LOG_TRIVIAL(info) << "wincrypt: found certificate container: " << internal::displayCp1251(container);
            return container;
        }
    }
    return boost::none;
}

std::set<boost::shared_ptr<crypto::ICertificate>> Provider::certificates() const {
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates;
    try {
        const auto row = internal::providerRow(name_);
        // Without a row nothing is known to be served, and nothing is listed. The row's set is read through the
        // registry, which may be filling it for another request.
        std::set<std::string> served = row ? crypto::CryptoRegistry({}).rowAlgorithms(*row) : std::set<std::string>();
        // RSA is taken out even if the row names it, so a certificate with an RSA key is not
        // listed here.
        served.erase(oid::rsa);
        for (const std::wstring& container : containers()) {
            if (container.empty()) {
                continue;
            }
            const HCRYPTPROV context(name_, container, type_, listingFlags, nullptr);
            if (context.empty()) {
                continue;
            }
            const auto certificate = storedCertificate(context.get(), prompt_);
            if (!certificate) {
                continue;
            }
            // The algorithm is checked only when the certificate has a readable public key.
            if (certificate->publicKey() && served.count(algorithmOf(*certificate)) == 0) {
                continue;
            }
            // A certificate that already names a container keeps its link.
            if (!certificate->container()) {
                certificate->link(*this, linkedContainer(context.get(), container));
            }
            // The set compares pointers, so the same certificate stored in two containers appears
            // twice.
            certificates.insert(certificate);
        }
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: get provider certificates failed, provider: " << logName(*this);
        // What was collected before the failure is dropped, so a caller does not get a partial
        // list.
        return {};
    }
    return certificates;
}

std::set<boost::shared_ptr<crypto::ICertificate>> Provider::certificatesImpl(
    const boost::shared_ptr<crypto::ICertificate>& filter) const {
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates;
    try {
        const auto row = internal::providerRow(name_);
        // A provider without a row is treated as one of family 3.
        const Family family = row ? row->family : 3;
        std::map<Type, std::wstring> namesByType;
        for (const auto& candidate : internal::providerRows()) {
            if (candidate->family == family) {
                // emplace keeps the first row of each type, so that row gives the name used for
                // the link.
                namesByType.emplace(candidate->type, candidate->name);
            }
        }
        const auto& algorithmTypes = internal::categoryAlgorithmToProviderTypes();
        const auto familyTypes = algorithmTypes.find(family);

        std::set<std::wstring> searched;
        // A filter that knows its container saves the enumeration: only that container is opened.
        // Otherwise all containers are searched.
        const auto own = filter ? filter->container() : boost::none;
        if (own) {
            searched.insert(*own);
        } else {
            searched = containers();
        }
        for (const std::wstring& container : searched) {
            if (container.empty()) {
                continue;
            }
            const HCRYPTPROV context(name_, container, type_, listingFlags, nullptr);
            if (context.empty()) {
                continue;
            }
            const auto certificate = storedCertificate(context.get(), prompt_);
            if (!certificate) {
                continue;
            }
            const std::string algorithm = algorithmOf(*certificate);
            if (algorithm == oid::rsa) {
                continue;
            }
            // The filter is compared by serial number, and the first certificate that passes ends
            // the search.
            if (filter && certificate->serialNumber() != filter->serialNumber()) {
                continue;
            }
            if (!certificate->container()) {
                // The type is settled in three steps, each overriding the one before: this
                // provider's type, the type the context reports, and the type the family's table
                // gives for the algorithm. With 75 here, 80 reported and 81 in the table, the
                // certificate is linked with type 81.
                Type type = type_;
                if (const DWORD reported = tools::param(context.get(), PP_PROVTYPE)) {
                    type = static_cast<Type>(reported);
                }
                if (!algorithm.empty() && familyTypes != algorithmTypes.end()) {
                    const auto served = familyTypes->second.find(algorithm);
                    if (served != familyTypes->second.end()) {
                        type = served->second;
                    }
                }
                const auto named = namesByType.find(type);
                // The name must suit the chosen type, so it comes from the family's row of that
                // type; this provider's own name stands in when there is none.
                const Provider holder(type, named != namesByType.end() ? named->second : name_);
                certificate->link(holder, linkedContainer(context.get(), container));
            }
            certificates.insert(certificate);
            if (filter) {
                break;
            }
        }
    } catch (const std::exception&) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: get provider certificates failed, provider: " << logName(*this);
        return {};
    }
    return certificates;
}

// With a certificate given, the set holds at most one element. Without one, certificatesImpl
// collects all it finds, and the element taken is simply the first in pointer order.
boost::shared_ptr<crypto::ICertificate> Provider::certificate(
    const boost::shared_ptr<crypto::ICertificate>& certificate) const {
    const auto found = certificatesImpl(certificate);
    return found.empty() ? boost::shared_ptr<crypto::ICertificate>() : *found.begin();
}

}  // namespace korvo::plugin::wincrypt
