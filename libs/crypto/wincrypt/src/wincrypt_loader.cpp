/*
 * Opens one or more dynamic libraries and calls their CryptoAPI functions through addresses looked
 * up by name. Each operation has a Slot, which picks both its export name in symbolNames and its
 * cached address in slots_. A call goes from the public member to invoke, which gets the address
 * from bound and casts it to the function type the member states. The first successful lookup
 * fills the slot, and later calls reuse it. A library that does not open or a function that is not
 * found raises no exception here: the operation gives the zero value of its result type. Addresses
 * stay valid only while the loader lives, because its destructor closes the libraries.
 */
#include "wincrypt/wincrypt_loader.h"

#include "shared/platform.h"

#include <boost/log/trivial.hpp>

#include <utility>

namespace korvo::plugin::wincrypt {
namespace {

using Slot = WincryptLoader::Slot;

// Looked up first by these names; the W of four operations is ours, the library exports them without it.
const char* const symbolNames[] = {
    "CryptEnumProviders",
    "CryptAcquireContextW",
    "CryptReleaseContext",
    "CryptMsgClose",
    "CryptDestroyKey",
    "CryptDestroyHash",
    "CryptEncodeObject",
    "CertOpenStore",
    "CertCloseStore",
    "CertGetEnhancedKeyUsage",
    "CryptAcquireCertificatePrivateKey",
    "CryptContextAddRef",
    "CryptMsgOpenToEncode",
    "CryptDecodeObject",
    "CryptMsgUpdate",
    "CryptFindOIDInfo",
    "CryptExportPublicKeyInfo",
    "CryptGetProvParam",
    "CryptCreateHash",
    "CryptGetUserKey",
    "CertGetSubjectCertificateFromStore",
    "CryptGenKey",
    "CryptGetHashParam",
    "CryptGetKeyParam",
    "CryptMsgGetParam",
    "CryptHashData",
    "CryptHashCertificate",
    "CryptMsgOpenToDecode",
    "CryptImportPublicKeyInfo",
    "CryptMsgControl",
    "CryptSetKeyParam",
    "CryptSetProvParam",
    "CryptSignAndEncodeCertificate",
    "CryptSignHash",
    "CryptVerifySignature",
    "CertFindExtension",
    "CertNameToStrW",
    "CertGetCertificateContextProperty",
    "CryptBinaryToString",
    "CertGetNameStringW",
    "CertOpenSystemStore",
    "CertEnumCertificatesInStore",
    "CertDuplicateCertificateContext",
    "CertAddCertificateContextToStore",
    "CertFindCertificateInStore",
    "CertCreateCertificateContext",
    "CertDeleteCertificateFromStore",
    "CertGetCertificateChain",
    "CertFreeCertificateChain",
    "CertFreeCertificateContext",
    "CertSetCertificateContextProperty",
    "GetSystemTime",
    "SystemTimeToFileTime",
    "GetLastError",
    "SetLastError",
    "FormatMessage",
    "LocalFree",
};
// This checks the number of names, not their order. A new operation needs its name at the same
// position as its Slot value; two swapped names would still compile, and each would be called with
// the other's signature.
static_assert(sizeof(symbolNames) / sizeof(symbolNames[0]) == static_cast<unsigned>(Slot::Count), "one name per slot");

}  // namespace

// Null means that this one library has no such name; findSymbol then goes on to the next
// candidate.
void* procAddress(void* handle, const std::string& name) {
    return platform::librarySymbol(handle, name);
}

std::string lastError() {
    return platform::libraryError();
}

// The order of the paths is the search order, with path first. Construction succeeds even if no
// library opens; every operation then behaves as a missing function.
WincryptLoader::WincryptLoader(boost::string_view path, const std::vector<std::string>& paths) {
    appendLibrary(path);
    for (const std::string& further : paths) {
        appendLibrary(further);
    }
}

// Every address cached in slots_ is invalid after this, so a caller must hold the loader for as
// long as a call runs. handles_ has no null entries, because appendLibrary stores a handle only
// after a successful open.
WincryptLoader::~WincryptLoader() {
    for (void* handle : handles_) {
        platform::closeLibrary(handle);
    }
}

void WincryptLoader::appendLibrary(boost::string_view path) {
    // A view need not end in a terminating character, so the path is copied once and the copy
    // serves both the open and the warning.
    const std::string file(path);
    if (void* handle = platform::openLibrary(file)) {
        handles_.push_back(handle);
        return;
    }
    // The failure is only logged. The remaining paths are still tried, and the missing library
    // shows up later as functions that are not found.
    BOOST_LOG_TRIVIAL(warning) << "Append lib '" << file << "' failed: " << lastError() << "\n";
}

// There is no range check: slot must be a real operation. Slot::Count itself would read one past
// the end of the table.
const char* WincryptLoader::symbolName(Slot slot) {
    return symbolNames[static_cast<unsigned>(slot)];
}

// Gives the first match, or null if there is none. With two libraries and the name CryptSignHash
// the order is: CryptSignHash in the first, CryptSignHashA in the first, CryptSignHash in the
// second, CryptSignHashA in the second.
void* WincryptLoader::findSymbol(const std::string& name) const {
    // The "A" name of an earlier library wins over the plain name of a later one.
    for (void* handle : handles_) {
        if (void* address = procAddress(handle, name)) {
            return address;
        }
        // The narrow variant is a fitting fallback for operations that take char text, such as
        // CryptSignHash. For a name that already ends in W it just looks for a name ending in WA.
        if (void* address = procAddress(handle, name + "A")) {
            return address;
        }
    }
    // With no library open nothing is logged here, since appendLibrary has already warned about
    // each path that failed.
    if (!handles_.empty() && !lastError().empty()) {
        // "0" is the found flag, written as a number.
        BOOST_LOG_TRIVIAL(info) << "0, function=" << name;
    }
    return nullptr;
}

// Works without a lock. Two threads that find the slot empty both do the lookup and store what
// they found; they search the same libraries in the same order, so either store may come last.
void* WincryptLoader::bound(Slot slot) const {
    // A const member can write here because the slots are only a cache; filling one does not
    // change what the loader does.
    std::atomic<void*>& cell = slots_[static_cast<unsigned>(slot)];
    // The usual path: once a slot is filled, a call costs one atomic load and no name lookup.
    if (void* address = cell.load(std::memory_order_acquire)) {
        return address;
    }
    // A missing function is looked up again on its next call: the slot stays empty.
    void* address = getFunction<void*>(symbolName(slot));
    // After a failed lookup this stores null, which is the same as the empty state and so causes
    // the next attempt.
    cell.store(address, std::memory_order_release);
    // Reached only when the slot was empty. A library that has the function therefore logs 1 about
    // once, while one that lacks it logs 0 on every call.
    if (slot == Slot::CryptEnumProviders) {
        BOOST_LOG_TRIVIAL(info) << "cryptEnumProvidersFunction_ =" << (address != nullptr ? 1 : 0);
    }
    return address;
}

// Function is named by the caller, and the argument types are deduced. The compiler cannot check
// Function against the real export, so the slot and the signature in each member below must be
// changed together; a wrong signature corrupts the call instead of failing to compile.
template <typename Function, typename... Arguments>
auto WincryptLoader::invoke(Slot slot, Arguments... arguments) const {
    using Result = decltype(std::declval<Function>()(arguments...));
    // The address is read once into a local, so the null test and the call use the same value even
    // if another thread fills the slot in between.
    void* address = bound(slot);
    if (address == nullptr) {
        // Result() is 0 for BOOL and DWORD, null for pointers, and also valid when Result is void,
        // so one template serves all operations. The library's last error is not set by this path.
        return Result();
    }
    return reinterpret_cast<Function>(address)(arguments...);
}

// EnumProvidersEx calls this on the loader directly and without an installation check. If the
// function is missing, index 0 already gives 0, which ends its loop with an empty list. The name
// comes back as narrow text, which that caller converts from code page 1251.
BOOL WincryptLoader::CryptEnumProviders(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, char* name,
                                        DWORD* count) const {
    return invoke<BOOL (*)(DWORD, DWORD*, DWORD, DWORD*, char*, DWORD*)>(Slot::CryptEnumProviders, index, reserved,
                                                                         flags, type, name, count);
}

// The container and provider names are wide text, and the export name itself carries the W. If the
// function is missing, provider is left unwritten.
BOOL WincryptLoader::CryptAcquireContextW(HCRYPTPROV* provider, const wchar_t* container, const wchar_t* name,
                                          DWORD type, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTPROV*, const wchar_t*, const wchar_t*, DWORD, DWORD)>(
        Slot::CryptAcquireContextW, provider, container, name, type, flags);
}

// No zero test is made here or in the other release members. The free functions in wincrypt_api
// filter zero handles out; code that uses the loader directly must do so itself.
BOOL WincryptLoader::CryptReleaseContext(HCRYPTPROV provider, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTPROV, DWORD)>(Slot::CryptReleaseContext, provider, flags);
}

BOOL WincryptLoader::CryptMsgClose(HCRYPTMSG message) const {
    return invoke<BOOL (*)(HCRYPTMSG)>(Slot::CryptMsgClose, message);
}

BOOL WincryptLoader::CryptDestroyKey(HCRYPTKEY key) const {
    return invoke<BOOL (*)(HCRYPTKEY)>(Slot::CryptDestroyKey, key);
}

BOOL WincryptLoader::CryptDestroyHash(HCRYPTHASH hash) const {
    return invoke<BOOL (*)(HCRYPTHASH)>(Slot::CryptDestroyHash, hash);
}

// CryptEncodeObjectEx calls this twice, first with a null buffer for the size. A missing function
// gives 0 on that first call, so it is raised there as a failed encoding.
BOOL WincryptLoader::CryptEncodeObject(DWORD encoding, const char* structType, const void* structInfo, BYTE* encoded,
                                       DWORD* encodedLength) const {
    return invoke<BOOL (*)(DWORD, const char*, const void*, BYTE*, DWORD*)>(
        Slot::CryptEncodeObject, encoding, structType, structInfo, encoded, encodedLength);
}

// storeProvider may be a small number cast to a pointer, so it is passed on without being read as
// text.
HCERTSTORE WincryptLoader::CertOpenStore(const char* storeProvider, DWORD encoding, HCRYPTPROV_LEGACY provider,
                                         DWORD flags, const void* parameter) const {
    return invoke<HCERTSTORE (*)(const char*, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*)>(
        Slot::CertOpenStore, storeProvider, encoding, provider, flags, parameter);
}

BOOL WincryptLoader::CertCloseStore(HCERTSTORE store, DWORD flags) const {
    return invoke<BOOL (*)(HCERTSTORE, DWORD)>(Slot::CertCloseStore, store, flags);
}

BOOL WincryptLoader::CertGetEnhancedKeyUsage(PCCERT_CONTEXT certificate, DWORD flags, CERT_ENHKEY_USAGE* usage,
                                             DWORD* length) const {
    return invoke<BOOL (*)(PCCERT_CONTEXT, DWORD, CERT_ENHKEY_USAGE*, DWORD*)>(Slot::CertGetEnhancedKeyUsage,
                                                                               certificate, flags, usage, length);
}

// A result of 0 may also mean that the function is missing, and then key, keySpec and callerFree
// are unwritten. They should be read only after a nonzero result.
BOOL WincryptLoader::CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* parameters,
                                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec,
                                                       BOOL* callerFree) const {
    return invoke<BOOL (*)(PCCERT_CONTEXT, DWORD, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE*, DWORD*, BOOL*)>(
        Slot::CryptAcquireCertificatePrivateKey, certificate, flags, parameters, key, keySpec, callerFree);
}

BOOL WincryptLoader::CryptContextAddRef(HCRYPTPROV provider, DWORD* reserved, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTPROV, DWORD*, DWORD)>(Slot::CryptContextAddRef, provider, reserved, flags);
}

HCRYPTMSG WincryptLoader::CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD messageType, const void* encodeInfo,
                                               char* innerContentOid, CMSG_STREAM_INFO* streamInfo) const {
    return invoke<HCRYPTMSG (*)(DWORD, DWORD, DWORD, const void*, char*, CMSG_STREAM_INFO*)>(
        Slot::CryptMsgOpenToEncode, encoding, flags, messageType, encodeInfo, innerContentOid, streamInfo);
}

// CryptDecodeObjectEx treats failure as an empty result, so a missing function looks there like
// data that could not be decoded.
BOOL WincryptLoader::CryptDecodeObject(DWORD encoding, const char* structType, const BYTE* encoded, DWORD encodedLength,
                                       DWORD flags, void* structInfo, DWORD* structLength) const {
    return invoke<BOOL (*)(DWORD, const char*, const BYTE*, DWORD, DWORD, void*, DWORD*)>(
        Slot::CryptDecodeObject, encoding, structType, encoded, encodedLength, flags, structInfo, structLength);
}

// The data is passed on as it is; the caller keeps ownership of the buffer.
BOOL WincryptLoader::CryptMsgUpdate(HCRYPTMSG message, const BYTE* data, DWORD length, BOOL final) const {
    return invoke<BOOL (*)(HCRYPTMSG, const BYTE*, DWORD, BOOL)>(Slot::CryptMsgUpdate, message, data, length, final);
}

PCCRYPT_OID_INFO WincryptLoader::CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId) const {
    return invoke<PCCRYPT_OID_INFO (*)(DWORD, void*, DWORD)>(Slot::CryptFindOIDInfo, keyType, key, groupId);
}

// The length covers the structure and the data its pointers refer to, which the library places
// behind it. A buffer of sizeof(CERT_PUBLIC_KEY_INFO) is therefore too small; take the size from a
// query with a null info.
BOOL WincryptLoader::CryptExportPublicKeyInfo(HCRYPTPROV provider, DWORD keySpec, DWORD encoding,
                                              CERT_PUBLIC_KEY_INFO* info, DWORD* length) const {
    return invoke<BOOL (*)(HCRYPTPROV, DWORD, DWORD, CERT_PUBLIC_KEY_INFO*, DWORD*)>(
        Slot::CryptExportPublicKeyInfo, provider, keySpec, encoding, info, length);
}

// The length is in bytes and counts the terminating character of text values: a name of 10
// characters reports 11. CryptGetProvParamEx drops that last byte from its result.
BOOL WincryptLoader::CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* length, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD)>(Slot::CryptGetProvParam, provider, param, data,
                                                                     length, flags);
}

// A key of 0 is passed for algorithms without a key. On success the hash belongs to the caller
// until CryptDestroyHash.
BOOL WincryptLoader::CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                                     HCRYPTHASH* hash) const {
    return invoke<BOOL (*)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*)>(Slot::CryptCreateHash, provider,
                                                                               algorithm, key, flags, hash);
}

BOOL WincryptLoader::CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key) const {
    return invoke<BOOL (*)(HCRYPTPROV, DWORD, HCRYPTKEY*)>(Slot::CryptGetUserKey, provider, keySpec, key);
}

// A null result means either that no certificate matches the issuer and serial number in info or
// that the function is missing. A found certificate is a new reference for the caller to free.
PCCERT_CONTEXT WincryptLoader::CertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding,
                                                                  CERT_INFO* info) const {
    return invoke<PCCERT_CONTEXT (*)(HCERTSTORE, DWORD, CERT_INFO*)>(Slot::CertGetSubjectCertificateFromStore, store,
                                                                     encoding, info);
}

BOOL WincryptLoader::CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key) const {
    return invoke<BOOL (*)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*)>(Slot::CryptGenKey, provider, algorithm, flags, key);
}

BOOL WincryptLoader::CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD)>(Slot::CryptGetHashParam, hash, param, data, length,
                                                                     flags);
}

// CryptGetKeyParamEx takes a reported length of 0 as an empty result and keeps all bytes of other
// values, since it asks for no terminator to be dropped.
BOOL WincryptLoader::CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTKEY, DWORD, BYTE*, DWORD*, DWORD)>(Slot::CryptGetKeyParam, key, param, data, length,
                                                                    flags);
}

// A length of 0 can be a valid answer, such as a message without content. CryptMsgGetParamEx
// therefore goes on to the second call even with a buffer of no bytes.
BOOL WincryptLoader::CryptMsgGetParam(HCRYPTMSG message, DWORD paramType, DWORD index, void* data,
                                      DWORD* length) const {
    return invoke<BOOL (*)(HCRYPTMSG, DWORD, DWORD, void*, DWORD*)>(Slot::CryptMsgGetParam, message, paramType, index,
                                                                    data, length);
}

BOOL WincryptLoader::CryptHashData(HCRYPTHASH hash, BYTE* data, DWORD length, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTHASH, BYTE*, DWORD, DWORD)>(Slot::CryptHashData, hash, data, length, flags);
}

// Hashes raw encoded bytes in a single call, so there is no hash object to create or destroy.
BOOL WincryptLoader::CryptHashCertificate(HCRYPTPROV_LEGACY provider, ALG_ID algorithm, DWORD flags, const BYTE* data,
                                          DWORD length, BYTE* hash, DWORD* hashLength) const {
    return invoke<BOOL (*)(HCRYPTPROV_LEGACY, ALG_ID, DWORD, const BYTE*, DWORD, BYTE*, DWORD*)>(
        Slot::CryptHashCertificate, provider, algorithm, flags, data, length, hash, hashLength);
}

// Null means that the message was not opened; otherwise the handle is closed with CryptMsgClose.
HCRYPTMSG WincryptLoader::CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD messageType,
                                               HCRYPTPROV_LEGACY provider, CERT_INFO* recipient,
                                               CMSG_STREAM_INFO* streamInfo) const {
    return invoke<HCRYPTMSG (*)(DWORD, DWORD, DWORD, HCRYPTPROV_LEGACY, CERT_INFO*, CMSG_STREAM_INFO*)>(
        Slot::CryptMsgOpenToDecode, encoding, flags, messageType, provider, recipient, streamInfo);
}

// The imported key is a handle of its own, to be destroyed separately from the provider context it
// was imported into.
BOOL WincryptLoader::CryptImportPublicKeyInfo(HCRYPTPROV provider, DWORD encoding, CERT_PUBLIC_KEY_INFO* info,
                                              HCRYPTKEY* key) const {
    return invoke<BOOL (*)(HCRYPTPROV, DWORD, CERT_PUBLIC_KEY_INFO*, HCRYPTKEY*)>(Slot::CryptImportPublicKeyInfo,
                                                                                  provider, encoding, info, key);
}

BOOL WincryptLoader::CryptMsgControl(HCRYPTMSG message, DWORD flags, DWORD controlType, const void* controlPara) const {
    return invoke<BOOL (*)(HCRYPTMSG, DWORD, DWORD, const void*)>(Slot::CryptMsgControl, message, flags, controlType,
                                                                  controlPara);
}

BOOL WincryptLoader::CryptSetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTKEY, DWORD, BYTE*, DWORD)>(Slot::CryptSetKeyParam, key, param, data, flags);
}

BOOL WincryptLoader::CryptSetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTPROV, DWORD, BYTE*, DWORD)>(Slot::CryptSetProvParam, provider, param, data, flags);
}

BOOL WincryptLoader::CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key, DWORD keySpec, DWORD encoding,
                                                   const char* structType, const void* structInfo,
                                                   CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, const void* reserved,
                                                   BYTE* encoded, DWORD* encodedLength) const {
    return invoke<BOOL (*)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, const char*, const void*,
                           CRYPT_ALGORITHM_IDENTIFIER*, const void*, BYTE*, DWORD*)>(
        Slot::CryptSignAndEncodeCertificate, key, keySpec, encoding, structType, structInfo, signatureAlgorithm,
        reserved, encoded, encodedLength);
}

// The slot has a W but its table entry is CryptSignHash, so the lookup finds the plain name or
// CryptSignHashA. That is why description is char here and must not be changed to wchar_t on its
// own.
BOOL WincryptLoader::CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, const char* description, DWORD flags,
                                    BYTE* signature, DWORD* length) const {
    return invoke<BOOL (*)(HCRYPTHASH, DWORD, const char*, DWORD, BYTE*, DWORD*)>(
        Slot::CryptSignHashW, hash, keySpec, description, flags, signature, length);
}

// A bad signature and a missing function both give 0, so a signature never counts as verified
// without the library having said so. The export name has no W here either.
BOOL WincryptLoader::CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD length, HCRYPTKEY publicKey,
                                           const char* description, DWORD flags) const {
    return invoke<BOOL (*)(HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, const char*, DWORD)>(
        Slot::CryptVerifySignatureW, hash, signature, length, publicKey, description, flags);
}

// Null covers three cases alike: no such extension, an empty array and a missing function.
CERT_EXTENSION* WincryptLoader::CertFindExtension(const char* oid, DWORD count, CERT_EXTENSION* extensions) const {
    return invoke<CERT_EXTENSION* (*)(const char*, DWORD, CERT_EXTENSION*)>(Slot::CertFindExtension, oid, count,
                                                                            extensions);
}

// The length counts wide characters, not bytes. The result is a character count too, and 0 if the
// function is missing.
DWORD WincryptLoader::CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, wchar_t* text,
                                     DWORD length) const {
    return invoke<DWORD (*)(DWORD, CERT_NAME_BLOB*, DWORD, wchar_t*, DWORD)>(Slot::CertNameToStrW, encoding, name,
                                                                             strType, text, length);
}

// CertGetCertificateContextPropertyEx reads only lengths that check_bounds accepts, from 2 to
// maxResultLength. A property of 1 byte therefore comes back empty there, although this member can
// read it.
BOOL WincryptLoader::CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, void* data,
                                                       DWORD* length) const {
    return invoke<BOOL (*)(PCCERT_CONTEXT, DWORD, void*, DWORD*)>(Slot::CertGetCertificateContextProperty, certificate,
                                                                  propertyId, data, length);
}

// Writes char text in spite of the W: the table holds CryptBinaryToString, so the plain or the A
// export is used, and textLength counts char.
BOOL WincryptLoader::CryptBinaryToStringW(const BYTE* data, DWORD length, DWORD flags, char* text,
                                          DWORD* textLength) const {
    return invoke<BOOL (*)(const BYTE*, DWORD, DWORD, char*, DWORD*)>(Slot::CryptBinaryToStringW, data, length, flags,
                                                                      text, textLength);
}

// There is no separate failure flag, only the count. A missing function gives 0, which
// CertGetNameStringWEx turns into an empty name.
DWORD WincryptLoader::CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara,
                                         wchar_t* name, DWORD length) const {
    return invoke<DWORD (*)(PCCERT_CONTEXT, DWORD, DWORD, void*, wchar_t*, DWORD)>(
        Slot::CertGetNameStringW, certificate, type, flags, typePara, name, length);
}

// The store name is narrow text, which suits both the plain name and the A name that the lookup
// tries after it.
HCERTSTORE WincryptLoader::CertOpenSystemStore(HCRYPTPROV_LEGACY provider, const char* name) const {
    return invoke<HCERTSTORE (*)(HCRYPTPROV_LEGACY, const char*)>(Slot::CertOpenSystemStore, provider, name);
}

// A missing function gives null, which a loop reads as the end of the store. In that case previous
// has not been freed, since the library was never called.
PCCERT_CONTEXT WincryptLoader::CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) const {
    return invoke<PCCERT_CONTEXT (*)(HCERTSTORE, PCCERT_CONTEXT)>(Slot::CertEnumCertificatesInStore, store, previous);
}

PCCERT_CONTEXT WincryptLoader::CertDuplicateCertificateContext(PCCERT_CONTEXT certificate) const {
    return invoke<PCCERT_CONTEXT (*)(PCCERT_CONTEXT)>(Slot::CertDuplicateCertificateContext, certificate);
}

// The store keeps its own reference, so the caller still frees certificate. added may be null; if
// it is not, the context written there must be freed as well.
BOOL WincryptLoader::CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT certificate, DWORD disposition,
                                                      PCCERT_CONTEXT* added) const {
    return invoke<BOOL (*)(HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*)>(Slot::CertAddCertificateContextToStore,
                                                                                store, certificate, disposition, added);
}

PCCERT_CONTEXT WincryptLoader::CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags,
                                                          DWORD findType, const void* findPara,
                                                          PCCERT_CONTEXT previous) const {
    return invoke<PCCERT_CONTEXT (*)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT)>(
        Slot::CertFindCertificateInStore, store, encoding, findFlags, findType, findPara, previous);
}

// The library copies the encoded bytes into the new context, so the buffer may be freed once this
// returns.
PCCERT_CONTEXT WincryptLoader::CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD length) const {
    return invoke<PCCERT_CONTEXT (*)(DWORD, const BYTE*, DWORD)>(Slot::CertCreateCertificateContext, encoding, encoded,
                                                                 length);
}

BOOL WincryptLoader::CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) const {
    return invoke<BOOL (*)(PCCERT_CONTEXT)>(Slot::CertDeleteCertificateFromStore, certificate);
}

// Success means that a chain was built, not that it is trusted: the verdict is in the trust status
// of the chain context. That context is freed with CertFreeCertificateChain.
BOOL WincryptLoader::CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, FILETIME* time,
                                             HCERTSTORE additionalStore, CERT_CHAIN_PARA* chainPara, DWORD flags,
                                             void* reserved, PCCERT_CHAIN_CONTEXT* chain) const {
    return invoke<BOOL (*)(HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD, void*,
                           PCCERT_CHAIN_CONTEXT*)>(Slot::CertGetCertificateChain, engine, certificate, time,
                                                   additionalStore, chainPara, flags, reserved, chain);
}

// With no result to return, a missing function goes unnoticed here apart from the log entry of the
// lookup.
void WincryptLoader::CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) const {
    invoke<void (*)(PCCERT_CHAIN_CONTEXT)>(Slot::CertFreeCertificateChain, chain);
}

BOOL WincryptLoader::CertFreeCertificateContext(PCCERT_CONTEXT certificate) const {
    return invoke<BOOL (*)(PCCERT_CONTEXT)>(Slot::CertFreeCertificateContext, certificate);
}

BOOL WincryptLoader::CertSetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, DWORD flags,
                                                       const void* data) const {
    return invoke<BOOL (*)(PCCERT_CONTEXT, DWORD, DWORD, const void*)>(Slot::CertSetCertificateContextProperty,
                                                                       certificate, propertyId, flags, data);
}

void WincryptLoader::GetSystemTime(SYSTEMTIME* time) const {
    invoke<void (*)(SYSTEMTIME*)>(Slot::GetSystemTime, time);
}

BOOL WincryptLoader::SystemTimeToFileTime(SYSTEMTIME* systemTime, FILETIME* fileTime) const {
    return invoke<BOOL (*)(SYSTEMTIME*, FILETIME*)>(Slot::SystemTimeToFileTime, systemTime, fileTime);
}

// Reads the library's own error code, so it must come before any other library call that may
// change it. If the function is missing the result is 0, the same as no error.
DWORD WincryptLoader::GetLastError() const {
    return invoke<DWORD (*)()>(Slot::GetLastError);
}

void WincryptLoader::SetLastError(DWORD code) const {
    invoke<void (*)(DWORD)>(Slot::SetLastError, code);
}

// Bound to the name FormatMessage, so buffer receives char text and size counts char. A result of
// 0 means that no text was written.
DWORD WincryptLoader::FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer,
                                     DWORD size, va_list* arguments) const {
    return invoke<DWORD (*)(DWORD, const void*, DWORD, DWORD, char*, DWORD, va_list*)>(
        Slot::FormatMessageW, flags, source, messageId, languageId, buffer, size, arguments);
}

// Null is the library's answer for memory that was freed, and also what a missing function gives,
// so the result alone does not tell the two apart.
HLOCAL WincryptLoader::LocalFree(HLOCAL memory) const {
    return invoke<HLOCAL (*)(HLOCAL)>(Slot::LocalFree, memory);
}

}  // namespace korvo::plugin::wincrypt
