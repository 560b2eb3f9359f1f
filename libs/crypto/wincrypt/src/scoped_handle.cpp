/*
 * Gives CryptoAPI handles owners that release them with the matching call. Each constructor hands
 * the scoped_handle base a function that creates the handle, one that releases it, or both.
 * Objects without a create function are filled by callers through put(). The provider constructors
 * that take a name lead to acquire, which reports a failed call through a zero handle.
 */
#include "wincrypt/scoped_handle.h"

#include "backend_internal.h"

#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "wincrypt/wincrypt_api.h"

#include <boost/log/trivial.hpp>

namespace korvo::plugin::wincrypt {
namespace {

// Opens a provider without a persistent key container and without letting it show windows.
constexpr unsigned long verifyContext = CRYPT_VERIFYCONTEXT | CRYPT_SILENT;

void releaseContext(::HCRYPTPROV& handle) {
    CryptReleaseContext(handle, 0);
}

// The create operation of the named forms: a failure is reported only through the zero handle, the stored error
// and the log line; each caller decides what to raise.
scoped_handle<::HCRYPTPROV>::handle_type acquire(const std::wstring& provider, const std::wstring& container,
                                                 crypto::IProvider::Type type, unsigned long flags,
                                                 unsigned int* lastError) {
    if (provider.empty()) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::ProviderNameNotSpecified));
    }
    ::HCRYPTPROV handle = 0;
    // A null container name asks the provider for its default container, so an empty string is
    // never passed on as a name.
    const BOOL acquired = CryptAcquireContextW(&handle, container.empty() ? nullptr : container.c_str(),
                                               provider.c_str(), static_cast<DWORD>(type), static_cast<DWORD>(flags));
    // Read before the conversion and logging below, which could overwrite it. It is stored after a
    // success as well, so callers must judge by the handle and not by lastError.
    const DWORD error = GetLastErrorEx();
    if (!acquired) {
        handle = 0;
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: acquire context failed, provider: "
                                   << converter::utf16_to_utf8(provider) << ", reason: " << error;
    }
    if (lastError != nullptr) {
        *lastError = error;
    }
    return handle;
}

std::wstring containerOf(const crypto::IProvider& provider) {
    return provider.container().value_or(std::wstring());
}

}  // namespace

HCRYPTPROV::HCRYPTPROV() : scoped_handle(nullptr, &releaseContext) {}

// Borrows the handle: with no release function, the caller remains its owner and must keep it open
// while this object is used.
HCRYPTPROV::HCRYPTPROV(const unsigned long& handle)
    : scoped_handle([handle](::HCRYPTPROV& value) { value = handle; }, nullptr) {}

// The names are captured by value, but lastError is captured as a pointer and must stay valid
// until the create function has run.
HCRYPTPROV::HCRYPTPROV(const std::wstring& provider, const std::wstring& container, const crypto::IProvider::Type& type,
                       unsigned long flags, unsigned int* lastError)
    : scoped_handle([provider, container, type, flags,
                     lastError](::HCRYPTPROV& value) { value = acquire(provider, container, type, flags, lastError); },
                    &releaseContext) {}

HCRYPTPROV::HCRYPTPROV(const crypto::IProvider& provider, unsigned long flags, unsigned int* lastError)
    : HCRYPTPROV(provider.name(), containerOf(provider), provider.type(), flags, lastError) {}

// Without a container no stored key is needed, hence verifyContext. A container that is present
// but empty still gives flags 0, and acquire then asks for the default one.
HCRYPTPROV::HCRYPTPROV(const crypto::IProvider& provider, unsigned int* lastError)
    : HCRYPTPROV(provider, provider.container() ? 0UL : verifyContext, lastError) {}

HCRYPTKEY::HCRYPTKEY() : scoped_handle(nullptr, [](::HCRYPTKEY& key) { CryptDestroyKey(key); }) {}

HCRYPTHASH::HCRYPTHASH() : scoped_handle(nullptr, [](::HCRYPTHASH& hash) { CryptDestroyHash(hash); }) {}

HCRYPTMSG::HCRYPTMSG() : scoped_handle(nullptr, [](::HCRYPTMSG& message) { CryptMsgClose(message); }) {}

// Opens the certificates carried inside a message as a store. The message handle is only borrowed
// and must be open when the create function runs.
HCERTSTORE::HCERTSTORE(::HCRYPTMSG message)
    : scoped_handle(
          [message](::HCERTSTORE& store) {
              store = CertOpenStore(CERT_STORE_PROV_MSG, internal::standardEncoding, 0, 0, message);
          },
          [](::HCERTSTORE& store) { CertCloseStore(store, 0); }) {}

HCERTSTORE::HCERTSTORE() : scoped_handle(nullptr, [](::HCERTSTORE& store) { CertCloseStore(store, 0); }) {}

// Takes over the caller's reference and frees it; a caller that goes on using the context needs a
// duplicate.
CertificateContext::CertificateContext(PCCERT_CONTEXT context)
    : scoped_handle([context](PCCERT_CONTEXT& value) { value = context; },
                    [](PCCERT_CONTEXT& value) { CertFreeCertificateContext(value); }) {}

}  // namespace korvo::plugin::wincrypt
