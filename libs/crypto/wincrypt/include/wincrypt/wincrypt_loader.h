/*
 * Opens a list of shared libraries at run time and forwards CryptoAPI calls to the functions found
 * in them. Each operation names its Slot and goes through `invoke`, which takes the address from
 * `bound`; that in turn fills an empty entry of `slots_` by looking up the slot's `symbolName` in
 * the opened `handles_`. A missing function and a failed call can give the caller the same 0 or
 * null, so a result alone does not tell them apart. The free functions of the same names in
 * wincrypt_api.h put the library check in front of these calls, and Handler supplies the one
 * loader they share.
 */
#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <boost/utility/string_view.hpp>

#include <array>
#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

namespace korvo::plugin::wincrypt {

// The address of a symbol in an opened library, or null.
void* procAddress(void* handle, const std::string& name);
// The dynamic loader's pending error text (empty when none), which reading clears.
std::string lastError();

// Binds the CryptoAPI provider library at run time: the product never links it. Each operation looks its function
// up by name on its first call (the plain name, then the name with "A" appended, library by library in opening
// order) and keeps the address; while a function cannot be found the operation answers 0, null or nothing without
// calling anything. Slots are atomic, so threads may make their first calls at once; they store the same address.
class WincryptLoader {
public:
    // Opens `path`, then each of `paths`; a library that does not open is logged and skipped.
    WincryptLoader(boost::string_view path, const std::vector<std::string>& paths);
    // Addresses kept in the slots or returned by `getFunction` point into the opened libraries, so
    // none may be called once the loader is gone.
    ~WincryptLoader();
    // The handles are raw pointers to opened libraries, so a copy would leave two objects in
    // charge of the same ones. Deleting the copies also leaves the class without move operations.
    WincryptLoader(const WincryptLoader&) = delete;
    WincryptLoader& operator=(const WincryptLoader&) = delete;

    // A library added here comes last in the search order, so it only supplies functions the
    // earlier ones lack. Slots already bound keep their address, while an empty slot can still
    // find its function here on its next call. The handle list is a plain vector, so add libraries
    // before other threads start making calls.
    void appendLibrary(boost::string_view path);

    // The first address found for `name` or `name` + "A"; null when no open library has either.
    template <typename Function>
    Function getFunction(const std::string& name) const {
        // Nothing checks the cast: `Function` must match the symbol's real signature and calling
        // convention, or calling it is undefined behaviour. This path does not use the slots, so
        // each call searches again; keep the pointer if it is needed often.
        return reinterpret_cast<Function>(findSymbol(name));
    }

    // The name is narrow here. If no library has the plain symbol, the search goes on to
    // "CryptEnumProvidersA".
    BOOL CryptEnumProviders(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, char* name, DWORD* count) const;
    BOOL CryptAcquireContextW(::HCRYPTPROV* provider, const wchar_t* container, const wchar_t* name, DWORD type,
                              DWORD flags) const;
    BOOL CryptReleaseContext(::HCRYPTPROV provider, DWORD flags) const;
    BOOL CryptMsgClose(::HCRYPTMSG message) const;
    BOOL CryptDestroyKey(::HCRYPTKEY key) const;
    BOOL CryptDestroyHash(::HCRYPTHASH hash) const;
    // With a null `encoded` the library only writes the needed size to `encodedLength`; a second
    // call passes a buffer and its size. The other operations with an output buffer and a `DWORD*`
    // length follow the same pattern.
    BOOL CryptEncodeObject(DWORD encoding, const char* structType, const void* structInfo, BYTE* encoded,
                           DWORD* encodedLength) const;
    ::HCERTSTORE CertOpenStore(const char* storeProvider, DWORD encoding, HCRYPTPROV_LEGACY provider, DWORD flags,
                               const void* parameter) const;
    BOOL CertCloseStore(::HCERTSTORE store, DWORD flags) const;
    BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT certificate, DWORD flags, CERT_ENHKEY_USAGE* usage,
                                 DWORD* length) const;
    // When `callerFree` comes back non-zero the caller owns the key handle and must release it;
    // otherwise it must leave the handle alone.
    BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* parameters,
                                           HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec,
                                           BOOL* callerFree) const;
    // Each successful call adds a reference that needs its own CryptReleaseContext.
    BOOL CryptContextAddRef(::HCRYPTPROV provider, DWORD* reserved, DWORD flags) const;
    ::HCRYPTMSG CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD messageType, const void* encodeInfo,
                                     char* innerContentOid, CMSG_STREAM_INFO* streamInfo) const;
    // The decoded structure's pointers refer to later bytes of the same buffer, so the reported
    // length can exceed the structure's size, and copying the structure alone leaves it pointing
    // into the old buffer.
    BOOL CryptDecodeObject(DWORD encoding, const char* structType, const BYTE* encoded, DWORD encodedLength,
                           DWORD flags, void* structInfo, DWORD* structLength) const;
    BOOL CryptMsgUpdate(::HCRYPTMSG message, const BYTE* data, DWORD length, BOOL final) const;
    // The result belongs to the library and must not be freed.
    PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId) const;
    BOOL CryptExportPublicKeyInfo(::HCRYPTPROV provider, DWORD keySpec, DWORD encoding, CERT_PUBLIC_KEY_INFO* info,
                                  DWORD* length) const;
    BOOL CryptGetProvParam(::HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* length, DWORD flags) const;
    BOOL CryptCreateHash(::HCRYPTPROV provider, ALG_ID algorithm, ::HCRYPTKEY key, DWORD flags,
                         ::HCRYPTHASH* hash) const;
    BOOL CryptGetUserKey(::HCRYPTPROV provider, DWORD keySpec, ::HCRYPTKEY* key) const;
    PCCERT_CONTEXT CertGetSubjectCertificateFromStore(::HCERTSTORE store, DWORD encoding, CERT_INFO* info) const;
    BOOL CryptGenKey(::HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, ::HCRYPTKEY* key) const;
    BOOL CryptGetHashParam(::HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) const;
    BOOL CryptGetKeyParam(::HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags) const;
    BOOL CryptMsgGetParam(::HCRYPTMSG message, DWORD paramType, DWORD index, void* data, DWORD* length) const;
    BOOL CryptHashData(::HCRYPTHASH hash, BYTE* data, DWORD length, DWORD flags) const;
    BOOL CryptHashCertificate(HCRYPTPROV_LEGACY provider, ALG_ID algorithm, DWORD flags, const BYTE* data, DWORD length,
                              BYTE* hash, DWORD* hashLength) const;
    ::HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD messageType, HCRYPTPROV_LEGACY provider,
                                     CERT_INFO* recipient, CMSG_STREAM_INFO* streamInfo) const;
    BOOL CryptImportPublicKeyInfo(::HCRYPTPROV provider, DWORD encoding, CERT_PUBLIC_KEY_INFO* info,
                                  ::HCRYPTKEY* key) const;
    BOOL CryptMsgControl(::HCRYPTMSG message, DWORD flags, DWORD controlType, const void* controlPara) const;
    BOOL CryptSetKeyParam(::HCRYPTKEY key, DWORD param, BYTE* data, DWORD flags) const;
    BOOL CryptSetProvParam(::HCRYPTPROV provider, DWORD param, BYTE* data, DWORD flags) const;
    BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key, DWORD keySpec, DWORD encoding,
                                       const char* structType, const void* structInfo,
                                       CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, const void* reserved,
                                       BYTE* encoded, DWORD* encodedLength) const;
    BOOL CryptSignHashW(::HCRYPTHASH hash, DWORD keySpec, const char* description, DWORD flags, BYTE* signature,
                        DWORD* length) const;
    BOOL CryptVerifySignatureW(::HCRYPTHASH hash, const BYTE* signature, DWORD length, ::HCRYPTKEY publicKey,
                               const char* description, DWORD flags) const;
    // The result points into the `extensions` array that was passed in, so it lives only as long
    // as that array.
    CERT_EXTENSION* CertFindExtension(const char* oid, DWORD count, CERT_EXTENSION* extensions) const;
    // Lengths count characters, including the terminating one.
    DWORD CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, wchar_t* text, DWORD length) const;
    BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, void* data,
                                           DWORD* length) const;
    BOOL CryptBinaryToStringW(const BYTE* data, DWORD length, DWORD flags, char* text, DWORD* textLength) const;
    DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara, wchar_t* name,
                             DWORD length) const;
    ::HCERTSTORE CertOpenSystemStore(HCRYPTPROV_LEGACY provider, const char* name) const;
    // The library frees `previous`, even when the call fails, so a loop passes each certificate
    // back once and must duplicate any it wants to keep.
    PCCERT_CONTEXT CertEnumCertificatesInStore(::HCERTSTORE store, PCCERT_CONTEXT previous) const;
    PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT certificate) const;
    BOOL CertAddCertificateContextToStore(::HCERTSTORE store, PCCERT_CONTEXT certificate, DWORD disposition,
                                          PCCERT_CONTEXT* added) const;
    // Frees `previous` in the same way as the enumeration.
    PCCERT_CONTEXT CertFindCertificateInStore(::HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                              const void* findPara, PCCERT_CONTEXT previous) const;
    PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD length) const;
    // Frees the certificate context even when the deletion fails, so the caller must not free it
    // again; duplicate it first if it is still needed.
    BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) const;
    BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, FILETIME* time,
                                 ::HCERTSTORE additionalStore, CERT_CHAIN_PARA* chainPara, DWORD flags, void* reserved,
                                 PCCERT_CHAIN_CONTEXT* chain) const;
    void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) const;
    BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate) const;
    BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, DWORD flags,
                                           const void* data) const;
    // While the function is missing `time` is left as it was, and the caller gets no sign of it.
    void GetSystemTime(SYSTEMTIME* time) const;
    BOOL SystemTimeToFileTime(SYSTEMTIME* systemTime, FILETIME* fileTime) const;
    // A 0 can also mean that the function is missing, not that the last call succeeded.
    DWORD GetLastError() const;
    void SetLastError(DWORD code) const;
    DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                         va_list* arguments) const;
    // Null is the library's answer for success, and also the answer while the function is missing.
    HLOCAL LocalFree(HLOCAL memory) const;

    // One slot per bound function, in this order.
    enum class Slot : unsigned {
        // Values start at 0 and serve as indexes into `slots_`: this one is 0,
        // CryptAcquireContextW is 1 and LocalFree is 56. A new function needs an entry before
        // Count and a matching name in `symbolName`.
        CryptEnumProviders,
        CryptAcquireContextW,
        CryptReleaseContext,
        CryptMsgClose,
        CryptDestroyKey,
        CryptDestroyHash,
        CryptEncodeObject,
        CertOpenStore,
        CertCloseStore,
        CertGetEnhancedKeyUsage,
        CryptAcquireCertificatePrivateKey,
        CryptContextAddRef,
        CryptMsgOpenToEncode,
        CryptDecodeObject,
        CryptMsgUpdate,
        CryptFindOIDInfo,
        CryptExportPublicKeyInfo,
        CryptGetProvParam,
        CryptCreateHash,
        CryptGetUserKey,
        CertGetSubjectCertificateFromStore,
        CryptGenKey,
        CryptGetHashParam,
        CryptGetKeyParam,
        CryptMsgGetParam,
        CryptHashData,
        CryptHashCertificate,
        CryptMsgOpenToDecode,
        CryptImportPublicKeyInfo,
        CryptMsgControl,
        CryptSetKeyParam,
        CryptSetProvParam,
        CryptSignAndEncodeCertificate,
        CryptSignHashW,
        CryptVerifySignatureW,
        CertFindExtension,
        CertNameToStrW,
        CertGetCertificateContextProperty,
        CryptBinaryToStringW,
        CertGetNameStringW,
        CertOpenSystemStore,
        CertEnumCertificatesInStore,
        CertDuplicateCertificateContext,
        CertAddCertificateContextToStore,
        CertFindCertificateInStore,
        CertCreateCertificateContext,
        CertDeleteCertificateFromStore,
        CertGetCertificateChain,
        CertFreeCertificateChain,
        CertFreeCertificateContext,
        CertSetCertificateContextProperty,
        GetSystemTime,
        SystemTimeToFileTime,
        GetLastError,
        SetLastError,
        FormatMessageW,
        LocalFree,
        // Not a function: its value, 57, is the number of entries above and sizes `slots_`, so it
        // must stay last.
        Count
    };

    // The name a slot's function is looked up by first.
    static const char* symbolName(Slot slot);

private:
    void* findSymbol(const std::string& name) const;
    // The slot's address, bound now when it is still empty; null while the library lacks the function.
    void* bound(Slot slot) const;

    // Calls the slot's function as `Function` (a function-pointer type); the unbound answer while it is missing.
    template <typename Function, typename... Arguments>
    auto invoke(Slot slot, Arguments... arguments) const;

    // Mutable because the const operations store an address on first use. The braces start each
    // entry as null, which means not bound yet; a function that is not found leaves its entry null
    // and is searched for again on the next call.
    mutable std::array<std::atomic<void*>, static_cast<unsigned>(Slot::Count)> slots_{};
    // Opened libraries in search order. With none open each lookup fails, and the operations give
    // their unbound answers.
    std::vector<void*> handles_;
};

}  // namespace korvo::plugin::wincrypt
