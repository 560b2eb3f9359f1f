#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <boost/assert/source_location.hpp>

#include <cstdarg>

// The CryptoAPI functions as the back end calls them. Each one first checks that the provider library may be
// used (CryptoException 30004 while its file is absent), then calls the function through this deliverable's
// loader with the arguments unchanged. A function the library lacks answers 0, null or nothing without a call.
namespace korvo::plugin::wincrypt {

// Providers, contexts and keys. The five release functions answer 1 for a null handle without the library.
BOOL CryptAcquireContextW(::HCRYPTPROV* provider, const wchar_t* container, const wchar_t* name, DWORD type,
                          DWORD flags);
BOOL CryptReleaseContext(::HCRYPTPROV provider, DWORD flags);
BOOL CryptContextAddRef(::HCRYPTPROV provider, DWORD* reserved, DWORD flags);
BOOL CryptGetProvParam(::HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptSetProvParam(::HCRYPTPROV provider, DWORD param, BYTE* data, DWORD flags);
BOOL CryptGetUserKey(::HCRYPTPROV provider, DWORD keySpec, ::HCRYPTKEY* key);
BOOL CryptGenKey(::HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, ::HCRYPTKEY* key);
BOOL CryptDestroyKey(::HCRYPTKEY key);
BOOL CryptGetKeyParam(::HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptSetKeyParam(::HCRYPTKEY key, DWORD param, BYTE* data, DWORD flags);
BOOL CryptImportPublicKeyInfo(::HCRYPTPROV provider, DWORD encoding, CERT_PUBLIC_KEY_INFO* info, ::HCRYPTKEY* key);
BOOL CryptExportPublicKeyInfo(::HCRYPTPROV provider, DWORD keySpec, DWORD encoding, CERT_PUBLIC_KEY_INFO* info,
                              DWORD* length);
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* parameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec, BOOL* callerFree);

// Hashes and signatures. The description arguments and the Base64 text are narrow.
BOOL CryptCreateHash(::HCRYPTPROV provider, ALG_ID algorithm, ::HCRYPTKEY key, DWORD flags, ::HCRYPTHASH* hash);
BOOL CryptHashData(::HCRYPTHASH hash, BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(::HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(::HCRYPTHASH hash);
BOOL CryptSignHashW(::HCRYPTHASH hash, DWORD keySpec, const char* description, DWORD flags, BYTE* signature,
                    DWORD* length);
BOOL CryptVerifySignatureW(::HCRYPTHASH hash, const BYTE* signature, DWORD length, ::HCRYPTKEY publicKey,
                           const char* description, DWORD flags);
BOOL CryptHashCertificate(HCRYPTPROV_LEGACY provider, ALG_ID algorithm, DWORD flags, const BYTE* data, DWORD length,
                          BYTE* hash, DWORD* hashLength);
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key, DWORD keySpec, DWORD encoding,
                                   const char* structType, const void* structInfo,
                                   CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, const void* reserved, BYTE* encoded,
                                   DWORD* encodedLength);

// Encoding and object identifiers.
BOOL CryptEncodeObject(DWORD encoding, const char* structType, const void* structInfo, BYTE* encoded,
                       DWORD* encodedLength);
BOOL CryptDecodeObject(DWORD encoding, const char* structType, const BYTE* encoded, DWORD encodedLength, DWORD flags,
                       void* structInfo, DWORD* structLength);
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId);
BOOL CryptBinaryToStringW(const BYTE* data, DWORD length, DWORD flags, char* text, DWORD* textLength);

// Certificates. Name texts are wide.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD length);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT certificate);
// Answers 1 for a null context without the library.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate);
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, void* data, DWORD* length);
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD propertyId, DWORD flags, const void* data);
DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara, wchar_t* name,
                         DWORD length);
DWORD CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, wchar_t* text, DWORD length);
CERT_EXTENSION* CertFindExtension(const char* oid, DWORD count, CERT_EXTENSION* extensions);
BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT certificate, DWORD flags, CERT_ENHKEY_USAGE* usage, DWORD* length);

// Stores. The system store's name is narrow.
::HCERTSTORE CertOpenStore(const char* storeProvider, DWORD encoding, HCRYPTPROV_LEGACY provider, DWORD flags,
                           const void* parameter);
::HCERTSTORE CertOpenSystemStore(HCRYPTPROV_LEGACY provider, const char* name);
BOOL CertCloseStore(::HCERTSTORE store, DWORD flags);
PCCERT_CONTEXT CertEnumCertificatesInStore(::HCERTSTORE store, PCCERT_CONTEXT previous);
PCCERT_CONTEXT CertFindCertificateInStore(::HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous);
BOOL CertAddCertificateContextToStore(::HCERTSTORE store, PCCERT_CONTEXT certificate, DWORD disposition,
                                      PCCERT_CONTEXT* added);
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate);
PCCERT_CONTEXT CertGetSubjectCertificateFromStore(::HCERTSTORE store, DWORD encoding, CERT_INFO* info);

// Chains. Freeing a null chain does nothing, without the library.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, FILETIME* time,
                             ::HCERTSTORE additionalStore, CERT_CHAIN_PARA* chainPara, DWORD flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);

// Messages.
::HCRYPTMSG CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD messageType, const void* encodeInfo,
                                 char* innerContentOid, CMSG_STREAM_INFO* streamInfo);
::HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD messageType, HCRYPTPROV_LEGACY provider,
                                 CERT_INFO* recipient, CMSG_STREAM_INFO* streamInfo);
BOOL CryptMsgUpdate(::HCRYPTMSG message, const BYTE* data, DWORD length, BOOL final);
BOOL CryptMsgGetParam(::HCRYPTMSG message, DWORD paramType, DWORD index, void* data, DWORD* length);
BOOL CryptMsgControl(::HCRYPTMSG message, DWORD flags, DWORD controlType, const void* controlPara);
BOOL CryptMsgClose(::HCRYPTMSG message);

// System. The message text comes back narrow (CP1251) in a buffer that LocalFree gives back.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);
void GetSystemTime(SYSTEMTIME* time);
BOOL SystemTimeToFileTime(SYSTEMTIME* systemTime, FILETIME* fileTime);

// The library's last error on this thread; 0 until the library has been found in this process. Never fails.
DWORD GetLastErrorEx();
// Sets the library's last error; nothing until the library has been found.
void SetLastErrorEx(DWORD code);

// Platform stubs: they never reach the library.
DWORD GetLastError();
void SetLastError(DWORD code);
long CoInitialize(void* reserved);
void CoUninitialize();
long CoInitializeEx(DWORD flags);

// Throws SystemException, with the library's last error and the function's name, for a call that has just failed.
[[noreturn]] void raiseLastError(const char* function, const boost::source_location& where);

// A CryptoAPI result that means success: a non-null pointer or handle, or a non-zero number.
template <class R>
R checked(R result, const char* function, const boost::source_location& where) {
    if (!result) {
        raiseLastError(function, where);
    }
    return result;
}

}  // namespace korvo::plugin::wincrypt

// Calls a CryptoAPI function of the back end and throws SystemException, naming the function, when it fails.
#define KORVO_WINCRYPT_CHECK(function, ...)                                                         \
    ::korvo::plugin::wincrypt::checked(::korvo::plugin::wincrypt::function(__VA_ARGS__), #function, \
                                       ::boost::source_location(__FILE__, __LINE__, __func__))
