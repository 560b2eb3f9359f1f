#pragma once

#include "crypto_core/i_provider.h"
#include "shared/scoped_handle.h"

#include <wincrypt_abi/capi_abi.h>

#include <string>

// Owners of the handles the CryptoAPI library hands out, each released exactly once when its owner leaves scope.
// The classes carry the names of the library's handle types; inside this namespace the raw values are spelt with
// the global qualifier (`::HCRYPTPROV`). An owner without a create operation starts empty and is filled through
// put() by the library call that makes the handle; it tests that call's result, not the owner.
namespace korvo::plugin::wincrypt {

// A provider context.
class HCRYPTPROV : public scoped_handle<::HCRYPTPROV> {
public:
    // Empty, for CryptAcquireCertificatePrivateKey to fill; released with CryptReleaseContext.
    HCRYPTPROV();
    // Wraps a context that another object owns: never released here.
    explicit HCRYPTPROV(const unsigned long& handle);
    // Acquires a context of the named provider (CryptoException 30030 for an empty name, before any library call);
    // an empty container opens no container. A failed acquisition leaves the handle 0 and logs a warning. The
    // library's last error after the call, success or not, goes to *lastError when it is given.
    HCRYPTPROV(const std::wstring& provider, const std::wstring& container, const crypto::IProvider::Type& type,
               unsigned long flags, unsigned int* lastError);
    // The same with the provider's name, container and type.
    HCRYPTPROV(const crypto::IProvider& provider, unsigned long flags, unsigned int* lastError);
    // A provider with a container opens it with flags 0 (the library may prompt); one without opens a silent
    // verification context, which never shows a dialog.
    HCRYPTPROV(const crypto::IProvider& provider, unsigned int* lastError);
};

// A key; filled by CryptGenKey, CryptGetUserKey or CryptImportPublicKeyInfo.
class HCRYPTKEY : public scoped_handle<::HCRYPTKEY> {
public:
    HCRYPTKEY();
};

// A hash object; filled by CryptCreateHash.
class HCRYPTHASH : public scoped_handle<::HCRYPTHASH> {
public:
    HCRYPTHASH();
};

// A cryptographic message; filled by CryptMsgOpenToEncode or CryptMsgOpenToDecode.
class HCRYPTMSG : public scoped_handle<::HCRYPTMSG> {
public:
    HCRYPTMSG();
};

// A certificate store.
class HCERTSTORE : public scoped_handle<::HCERTSTORE> {
public:
    // The certificates of an open message; empty when the library refuses (the caller raises).
    explicit HCERTSTORE(::HCRYPTMSG message);
    // Empty, for a library call that opens a store (a system or memory store) to fill through put().
    HCERTSTORE();
};

// One reference to a certificate context, given back with CertFreeCertificateContext.
class CertificateContext : public scoped_handle<PCCERT_CONTEXT> {
public:
    // Takes the reference over: pass a duplicate (CertDuplicateCertificateContext) of a context kept elsewhere.
    explicit CertificateContext(PCCERT_CONTEXT context);
};

}  // namespace korvo::plugin::wincrypt
