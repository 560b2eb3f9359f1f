/*
 * Offers CryptoAPI operations as free functions that forward to one shared WincryptLoader. The
 * local call first asks Handler::get() whether the library is installed, which throws
 * ProviderNotFound if it is not, and then runs the loader's member with the same arguments.
 * Functions that close handles or free contexts and chains treat a zero handle as already released
 * and leave the library alone. GetLastErrorEx and SetLastErrorEx go round the throwing check, and
 * raiseLastError turns a failed call into an exception. A few functions, such as CoInitialize, do
 * no work and give a fixed result.
 */
#include "wincrypt/wincrypt_api.h"

#include "process/crypto_exception.h"
#include "wincrypt/wincrypt_handler.h"
#include "wincrypt/wincrypt_loader.h"

#include <boost/exception/info.hpp>

namespace korvo::plugin::wincrypt {
namespace {

using internal::Handler;

// Checks that the library may be used, then calls the loader's operation; the loader is held for this call only.
template <typename Operation, typename... Arguments>
auto call(Operation operation, Arguments... arguments) {
    // The inner get() runs first and either names the library or throws, so this path never asks
    // for a loader while the library is absent.
    const auto loader = Handler::get(Handler::get());
    // A function that the library does not export causes no exception here: the loader gives the
    // zero value of the result type. A BOOL then reads 0 and a handle reads null, just as after an
    // ordinary failure.
    return ((*loader).*operation)(arguments...);
}

}  // namespace

// On success the caller owns the handle in provider and gives it back with CryptReleaseContext.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, const wchar_t* container, const wchar_t* name, DWORD type,
                          DWORD flags) {
    return call(&WincryptLoader::CryptAcquireContextW, provider, container, name, type, flags);
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
    // Zero stands for a context that was never acquired. Answering 1 without going through call
    // lets clean-up code run where the library is not installed, since call would throw there.
    return provider == 0 ? 1 : call(&WincryptLoader::CryptReleaseContext, provider, flags);
}

// Each added reference needs a CryptReleaseContext of its own; the context lives until the last
// one is given back.
BOOL CryptContextAddRef(HCRYPTPROV provider, DWORD* reserved, DWORD flags) {
    return call(&WincryptLoader::CryptContextAddRef, provider, reserved, flags);
}

// A null data pointer asks for the size in bytes through length; a second call with a buffer of
// that size reads the value. CryptGetProvParamEx makes both calls and returns the result as a
// Buffer.
BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
    return call(&WincryptLoader::CryptGetProvParam, provider, param, data, length, flags);
}

BOOL CryptSetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD flags) {
    return call(&WincryptLoader::CryptSetProvParam, provider, param, data, flags);
}

BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key) {
    return call(&WincryptLoader::CryptGetUserKey, provider, keySpec, key);
}

BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key) {
    return call(&WincryptLoader::CryptGenKey, provider, algorithm, flags, key);
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    // As with contexts, a zero key counts as destroyed, so a key variable can start at 0 and be
    // cleaned up on every path.
    return key == 0 ? 1 : call(&WincryptLoader::CryptDestroyKey, key);
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
    return call(&WincryptLoader::CryptGetKeyParam, key, param, data, length, flags);
}

BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD flags) {
    return call(&WincryptLoader::CryptSetKeyParam, key, param, data, flags);
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV provider, DWORD encoding, CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key) {
    return call(&WincryptLoader::CryptImportPublicKeyInfo, provider, encoding, info, key);
}

BOOL CryptExportPublicKeyInfo(HCRYPTPROV provider, DWORD keySpec, DWORD encoding, CERT_PUBLIC_KEY_INFO* info,
                              DWORD* length) {
    return call(&WincryptLoader::CryptExportPublicKeyInfo, provider, keySpec, encoding, info, length);
}

// The callerFree result decides ownership: only when it is set may the caller release the key
// handle. Otherwise the handle belongs to the certificate context, and releasing it would take it
// from other users.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* parameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec, BOOL* callerFree) {
    return call(&WincryptLoader::CryptAcquireCertificatePrivateKey, certificate, flags, parameters, key, keySpec,
                callerFree);
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
    return call(&WincryptLoader::CryptCreateHash, provider, algorithm, key, flags, hash);
}

BOOL CryptHashData(HCRYPTHASH hash, BYTE* data, DWORD length, DWORD flags) {
    return call(&WincryptLoader::CryptHashData, hash, data, length, flags);
}

// Reading the hash value finishes the hash object, so all CryptHashData calls must come before it.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
    return call(&WincryptLoader::CryptGetHashParam, hash, param, data, length, flags);
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    // Zero is the state before CryptCreateHash has succeeded, and there is nothing to destroy
    // then.
    return hash == 0 ? 1 : call(&WincryptLoader::CryptDestroyHash, hash);
}

// Despite the W, description is narrow text: the loader binds this operation to the export name
// without the suffix.
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, const char* description, DWORD flags, BYTE* signature,
                    DWORD* length) {
    return call(&WincryptLoader::CryptSignHashW, hash, keySpec, description, flags, signature, length);
}

BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD length, HCRYPTKEY publicKey,
                           const char* description, DWORD flags) {
    return call(&WincryptLoader::CryptVerifySignatureW, hash, signature, length, publicKey, description, flags);
}

BOOL CryptHashCertificate(HCRYPTPROV_LEGACY provider, ALG_ID algorithm, DWORD flags, const BYTE* data, DWORD length,
                          BYTE* hash, DWORD* hashLength) {
    return call(&WincryptLoader::CryptHashCertificate, provider, algorithm, flags, data, length, hash, hashLength);
}

BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key, DWORD keySpec, DWORD encoding,
                                   const char* structType, const void* structInfo,
                                   CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, const void* reserved, BYTE* encoded,
                                   DWORD* encodedLength) {
    return call(&WincryptLoader::CryptSignAndEncodeCertificate, key, keySpec, encoding, structType, structInfo,
                signatureAlgorithm, reserved, encoded, encodedLength);
}

// The caller manages the size query and the buffer itself here and must test the result.
// CryptEncodeObjectEx does both steps and raises on failure.
BOOL CryptEncodeObject(DWORD encoding, const char* structType, const void* structInfo, BYTE* encoded,
                       DWORD* encodedLength) {
    return call(&WincryptLoader::CryptEncodeObject, encoding, structType, structInfo, encoded, encodedLength);
}

BOOL CryptDecodeObject(DWORD encoding, const char* structType, const BYTE* encoded, DWORD encodedLength, DWORD flags,
                       void* structInfo, DWORD* structLength) {
    return call(&WincryptLoader::CryptDecodeObject, encoding, structType, encoded, encodedLength, flags, structInfo,
                structLength);
}

// The entry found stays the library's property: it must not be freed, and null means no match.
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId) {
    return call(&WincryptLoader::CryptFindOIDInfo, keyType, key, groupId);
}

BOOL CryptBinaryToStringW(const BYTE* data, DWORD length, DWORD flags, char* text, DWORD* textLength) {
    return call(&WincryptLoader::CryptBinaryToStringW, data, length, flags, text, textLength);
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD length) {
    return call(&WincryptLoader::CertCreateCertificateContext, encoding, encoded, length);
}

// Raises the reference count and does not copy the certificate, so the result needs its own
// CertFreeCertificateContext.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT certificate) {
    return call(&WincryptLoader::CertDuplicateCertificateContext, certificate);
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate) {
    // A null context is what a failed create or search leaves behind, so it is accepted here as
    // already freed.
    return certificate == nullptr ? 1 : call(&WincryptLoader::CertFreeCertificateContext, certificate);
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, void* data, DWORD* length) {
    return call(&WincryptLoader::CertGetCertificateContextProperty, certificate, propertyId, data, length);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, DWORD flags, const void* data) {
    return call(&WincryptLoader::CertSetCertificateContextProperty, certificate, propertyId, flags, data);
}

// The result counts characters with the terminating one included, so a name of 4 characters gives
// 5. CertGetNameStringWEx takes that last one off again, and treats 0 as no name.
DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara, wchar_t* name,
                         DWORD length) {
    return call(&WincryptLoader::CertGetNameStringW, certificate, type, flags, typePara, name, length);
}

DWORD CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, wchar_t* text, DWORD length) {
    return call(&WincryptLoader::CertNameToStrW, encoding, name, strType, text, length);
}

// The result points into the extensions array that was passed in, so it lives only as long as that
// array and is not freed by itself.
CERT_EXTENSION* CertFindExtension(const char* oid, DWORD count, CERT_EXTENSION* extensions) {
    return call(&WincryptLoader::CertFindExtension, oid, count, extensions);
}

BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT certificate, DWORD flags, CERT_ENHKEY_USAGE* usage, DWORD* length) {
    return call(&WincryptLoader::CertGetEnhancedKeyUsage, certificate, flags, usage, length);
}

HCERTSTORE CertOpenStore(const char* storeProvider, DWORD encoding, HCRYPTPROV_LEGACY provider, DWORD flags,
                         const void* parameter) {
    return call(&WincryptLoader::CertOpenStore, storeProvider, encoding, provider, flags, parameter);
}

HCERTSTORE CertOpenSystemStore(HCRYPTPROV_LEGACY provider, const char* name) {
    return call(&WincryptLoader::CertOpenSystemStore, provider, name);
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags) {
    // A store that was never opened counts as closed; other handles are closed with the flags
    // given.
    return store == nullptr ? 1 : call(&WincryptLoader::CertCloseStore, store, flags);
}

// Start with a null previous and pass each result back in. The library frees the previous context
// on each step, so a caller that leaves the loop early must free the last one itself, and one that
// keeps a certificate must duplicate it first.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    return call(&WincryptLoader::CertEnumCertificatesInStore, store, previous);
}

// Follows the same ownership rule as the enumeration: the context given as previous is used up by
// the search and must not be freed again.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous) {
    return call(&WincryptLoader::CertFindCertificateInStore, store, encoding, findFlags, findType, findPara, previous);
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT certificate, DWORD disposition,
                                      PCCERT_CONTEXT* added) {
    return call(&WincryptLoader::CertAddCertificateContextToStore, store, certificate, disposition, added);
}

// The library frees the certificate context whether or not the deletion succeeds. Duplicate it
// first if it is still needed afterwards.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) {
    return call(&WincryptLoader::CertDeleteCertificateFromStore, certificate);
}

PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding, CERT_INFO* info) {
    return call(&WincryptLoader::CertGetSubjectCertificateFromStore, store, encoding, info);
}

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, FILETIME* time,
                             HCERTSTORE additionalStore, CERT_CHAIN_PARA* chainPara, DWORD flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* chain) {
    return call(&WincryptLoader::CertGetCertificateChain, engine, certificate, time, additionalStore, chainPara, flags,
                reserved, chain);
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
    // An if is used here, not the conditional expression of the other release functions, because
    // the loader's operation has no result to pair with a 1.
    if (chain != nullptr) {
        call(&WincryptLoader::CertFreeCertificateChain, chain);
    }
}

HCRYPTMSG CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD messageType, const void* encodeInfo,
                               char* innerContentOid, CMSG_STREAM_INFO* streamInfo) {
    return call(&WincryptLoader::CryptMsgOpenToEncode, encoding, flags, messageType, encodeInfo, innerContentOid,
                streamInfo);
}

HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD messageType, HCRYPTPROV_LEGACY provider,
                               CERT_INFO* recipient, CMSG_STREAM_INFO* streamInfo) {
    return call(&WincryptLoader::CryptMsgOpenToDecode, encoding, flags, messageType, provider, recipient, streamInfo);
}

// Data may come in several pieces; final must be nonzero on the last piece only, and no more can
// be added after it.
BOOL CryptMsgUpdate(HCRYPTMSG message, const BYTE* data, DWORD length, BOOL final) {
    return call(&WincryptLoader::CryptMsgUpdate, message, data, length, final);
}

BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD paramType, DWORD index, void* data, DWORD* length) {
    return call(&WincryptLoader::CryptMsgGetParam, message, paramType, index, data, length);
}

BOOL CryptMsgControl(HCRYPTMSG message, DWORD flags, DWORD controlType, const void* controlPara) {
    return call(&WincryptLoader::CryptMsgControl, message, flags, controlType, controlPara);
}

BOOL CryptMsgClose(HCRYPTMSG message) {
    // A message that failed to open is null and needs no closing.
    return message == nullptr ? 1 : call(&WincryptLoader::CryptMsgClose, message);
}

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     va_list* arguments) {
    return call(&WincryptLoader::FormatMessageW, flags, source, messageId, languageId, buffer, size, arguments);
}

// Unlike the closing functions above, this passes null on as well, so even a null pointer goes
// through the installation check and can throw.
HLOCAL LocalFree(HLOCAL memory) {
    return call(&WincryptLoader::LocalFree, memory);
}

// There is no result to test. If the library lacks the function, time keeps whatever it held
// before the call.
void GetSystemTime(SYSTEMTIME* time) {
    call(&WincryptLoader::GetSystemTime, time);
}

BOOL SystemTimeToFileTime(SYSTEMTIME* systemTime, FILETIME* fileTime) {
    return call(&WincryptLoader::SystemTimeToFileTime, systemTime, fileTime);
}

// Gives 0 until a Handler::get() check has succeeded. EnumProvidersEx uses the loader without that
// check, so an error it meets reads as 0 here if nothing else has resolved the library.
DWORD GetLastErrorEx() {
    try {
        return Handler::resolved() ? Handler::get(Handler::Type::CryptoPro)->GetLastError() : 0;
    } catch (...) {
        // Failure reports read this while they are being made: it must not throw in their place.
        return 0;
    }
}

// Does nothing before the library is resolved. An exception from getting the loader is passed on
// here, unlike in GetLastErrorEx.
void SetLastErrorEx(DWORD code) {
    if (Handler::resolved()) {
        Handler::get(Handler::Type::CryptoPro)->SetLastError(code);
    }
}

// Carries no information: the library's own error code is read with GetLastErrorEx.
DWORD GetLastError() {
    return 0;
}

void SetLastError(DWORD) {}

// No COM state is set up, so calls need no matching CoUninitialize.
long CoInitialize(void*) {
    return 0;
}

void CoUninitialize() {}

long CoInitializeEx(DWORD) {
    return 1;
}

// Call this directly after the failing call, before another library call can replace the last
// error. It does not return. The function name goes into the exception as its message, which
// matters because fetch in wincrypt_ex passes its own location for every operation it serves.
void raiseLastError(const char* function, const boost::source_location& where) {
    crypto::exception::SystemException failure;
    boost::throw_exception(failure << exception::Message_(function), where);
}

}  // namespace korvo::plugin::wincrypt
