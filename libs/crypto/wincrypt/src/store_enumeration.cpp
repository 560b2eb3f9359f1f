/*
 * Lists the certificates of a named system store, opening it for this one call and closing it on
 * return. An empty name gives an empty set, while a name outside the known stores raises
 * StoreNotFound.
 */
#include "backend_internal.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "wincrypt/certificate.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::wincrypt {

std::set<boost::shared_ptr<crypto::ICertificate>> CertEnumCertificatesInStoreEx(
    boost::string_view storeName, const crypto::ContainerPasswordPrompt* prompt) {
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates;
    if (storeName.empty()) {
        return certificates;
    }
    const auto known = internal::knownStore(storeName);
    if (!known) {
        // The error carries the name as the caller wrote it, not in its folded form.
        crypto::exception::CryptoException failure(crypto::exception::CryptoErrors::StoreNotFound);
        exception::setValue(failure, std::string(storeName));
        KORVO_THROW(failure << exception::Message_(std::string(storeName)));
    }
    // Closing with flags 0 leaves duplicated contexts valid, so the returned certificates can
    // outlive this handle.
    HCERTSTORE store;
    *store.put() = KORVO_WINCRYPT_CHECK(CertOpenSystemStore, 0, known->c_str());
    // Each step gives back the previous context's reference; the certificates keep references of their own.
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store.get(), nullptr); context != nullptr;
         context = CertEnumCertificatesInStore(store.get(), context)) {
        certificates.insert(boost::make_shared<Certificate>(CertDuplicateCertificateContext(context), prompt));
    }
    return certificates;
}

}  // namespace korvo::plugin::wincrypt
