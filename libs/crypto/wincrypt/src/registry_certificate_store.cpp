/*
 * Reads and changes one certificate store, either a named system store or one that lives in
 * memory. handle() opens the store on first need and keeps it in store_, which the other methods
 * share. Searches and deletions treat a store that can't be opened as having no match, while
 * adding raises an error. Both changing methods call refuseReadOnly before anything else, and a
 * certificate without a wincrypt context is answered with false or an empty pointer.
 */
#include "wincrypt/registry_certificate_store.h"

#include "backend_internal.h"

#include "crypto_core/crypto_constants.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "wincrypt/certificate.h"
#include "wincrypt/wincrypt_api.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::wincrypt {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// Changes only A to Z, whatever the locale, so "My" becomes "my" and the bytes of non-ASCII UTF-8
// letters stay as they are.
std::string asciiLowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

[[noreturn]] void raiseWithName(CryptoErrors code, const std::string& name) {
    CryptoException failure(code);
    exception::setValue(failure, name);
    KORVO_THROW(failure << exception::Message_(name));
}

// The context of the store's copy, or null; the caller frees it.
PCCERT_CONTEXT findExisting(::HCERTSTORE store, PCCERT_CONTEXT context) {
    return CertFindCertificateInStore(store, internal::standardEncoding, 0, CERT_FIND_EXISTING, context, nullptr);
}

}  // namespace

namespace internal {

// The folded name is returned, not the caller's spelling, and it is this form that the callers
// open.
boost::optional<std::string> knownStore(boost::string_view name) {
    std::string folded = asciiLowered(std::string(name));
    if (crypto::constant::registry_stores.count(folded) == 0) {
        return boost::none;
    }
    return folded;
}

}  // namespace internal

RegistryCertificateStore::RegistryCertificateStore(boost::string_view name, Type type,
                                                   const crypto::ContainerPasswordPrompt* prompt)
    : name_(name), type_(type), prompt_(prompt) {}

RegistryCertificateStore::~RegistryCertificateStore() = default;

const std::string& RegistryCertificateStore::name() const {
    return name_;
}

crypto::ICertificateStore::Type RegistryCertificateStore::type() const {
    return type_;
}

::HCERTSTORE RegistryCertificateStore::handle() const {
    // The open store must be reused: certificates added to a memory store exist only behind this
    // handle, and a second open would give an empty store.
    if (!store_.empty()) {
        return store_.get();
    }
    // An unknown registry name raises nothing here and leaves the handle null; addCertificate
    // calls knownStore again to tell this case from a failed open.
    if (type_ == Type::Registry) {
        if (const auto known = internal::knownStore(name_)) {
            *store_.put() = CertOpenSystemStore(0, known->c_str());
        }
    } else {
        *store_.put() = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    }
    return store_.get();
}

std::set<boost::shared_ptr<crypto::ICertificate>> RegistryCertificateStore::certificates() const {
    // The set orders the shared pointers, not the certificates' contents, so it does not merge
    // equal certificates.
    std::set<boost::shared_ptr<crypto::ICertificate>> result;
    const ::HCERTSTORE store = handle();
    if (store == nullptr) {
        return result;
    }
    // Each step gives back the previous context's reference; the certificates keep references of their own.
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context != nullptr;
         context = CertEnumCertificatesInStore(store, context)) {
        result.insert(boost::make_shared<Certificate>(CertDuplicateCertificateContext(context), prompt_));
    }
    return result;
}

boost::shared_ptr<crypto::ICertificate> RegistryCertificateStore::findCertificate(
    const crypto::ICertificate& certificate) const {
    const Certificate* own = certificate.asWincrypt();
    if (own == nullptr || own->context() == nullptr || own->context()->info == nullptr) {
        return {};
    }
    const ::HCERTSTORE store = handle();
    if (store == nullptr) {
        return {};
    }
    // CryptoAPI matches by issuer and serial number here, which is why info had to be present. The
    // store's copy can carry other properties than the given context.
    const PCCERT_CONTEXT found =
        CertGetSubjectCertificateFromStore(store, internal::standardEncoding, own->context()->info);
    if (found == nullptr) {
        return {};
    }
    // No duplicate is made, unlike in the enumeration: the search already returned a reference of
    // its own, which the new Certificate takes over.
    return boost::make_shared<Certificate>(found, prompt_);
}

bool RegistryCertificateStore::addCertificate(const crypto::ICertificate& certificate) const {
    refuseReadOnly();
    const Certificate* own = certificate.asWincrypt();
    if (own == nullptr || own->context() == nullptr) {
        return false;
    }
    const ::HCERTSTORE store = handle();
    if (store == nullptr) {
        // A null handle has two causes, told apart here: a name outside the known stores, or a
        // failed call to open the store.
        if (type_ == Type::Registry && !internal::knownStore(name_)) {
            raiseWithName(CryptoErrors::StoreNotFound, name_);
        }
        raiseLastError(type_ == Type::Registry ? "CertOpenSystemStore" : "CertOpenStore", BOOST_CURRENT_LOCATION);
    }
    // Replacing lets the same certificate be added twice without an error. The store keeps its own
    // copy, so the caller's context stays with the caller.
    KORVO_WINCRYPT_CHECK(CertAddCertificateContextToStore, store, own->context(), CERT_STORE_ADD_REPLACE_EXISTING,
                         nullptr);
    return true;
}

bool RegistryCertificateStore::deleteCertificate(const crypto::ICertificate& certificate) const {
    refuseReadOnly();
    const Certificate* own = certificate.asWincrypt();
    if (own == nullptr || own->context() == nullptr) {
        return false;
    }
    const ::HCERTSTORE store = handle();
    if (store == nullptr) {
        return false;
    }
    // The deletion removes the certificate from the store its context belongs to, so the store's
    // own copy has to be found first; the caller's context may come from elsewhere.
    const PCCERT_CONTEXT found = findExisting(store, own->context());
    if (found == nullptr) {
        return false;
    }
    // The deletion frees the found context, whether it succeeds or not.
    KORVO_WINCRYPT_CHECK(CertDeleteCertificateFromStore, found);
    // A second search confirms that the certificate is gone; the wrapper frees a copy that is
    // still found, even when the error is raised.
    const CertificateContext remaining(findExisting(store, own->context()));
    if (!remaining.empty()) {
        raiseLastError("CertDeleteCertificateFromStore", BOOST_CURRENT_LOCATION);
    }
    return true;
}

// Memory stores pass whatever their name is. Registry names are compared in lower case, so the
// spelling can't get round the list.
void RegistryCertificateStore::refuseReadOnly() const {
    if (type_ == Type::Registry && crypto::constant::read_only_stores.count(asciiLowered(name_)) != 0) {
        raiseWithName(CryptoErrors::StoreReadOnly, name_);
    }
}

}  // namespace korvo::plugin::wincrypt
