/*
 * Declares the C entry points a caller binds to: contexts, keys, hashes, encoding, certificates,
 * stores, messages and chains, a few system calls and one control entry for tests. Provider, key
 * and hash handles are ids issued by the Handles tables, so a caller acquires a context before it
 * creates a key or hash on it, and ends each handle with its matching call. The CryptoAPI calls
 * report failure by a false, zero or null result, and the code is then read with GetLastError on
 * the same thread, before another call there can replace it.
 */
#pragma once

// The 57 functions the back end binds by name, in the signatures it declares for them, plus the control entry.
#include <wincrypt_abi/capi_abi.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// C linkage keeps the names unmangled, which a lookup by name needs, and default visibility keeps
// the symbols exported even in a build with hidden visibility. C linkage also rules out overloads,
// so two signatures cannot share a name.
#define CAPI_EXPORT extern "C" __attribute__((visibility("default")))

// Providers and contexts
CAPI_EXPORT BOOL CryptEnumProviders(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, char* name, DWORD* size);
// The names here are wide strings. On Linux wchar_t is four bytes by default, so the caller has to
// be built with the same width as the library.
CAPI_EXPORT BOOL CryptAcquireContextW(HCRYPTPROV* out, const wchar_t* container, const wchar_t* provider, DWORD type,
                                      DWORD flags);
CAPI_EXPORT BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// Adds a reference to the same context and makes no second one: after one acquisition and one
// added reference, two releases are needed. Both holders share the PIN state and the enumeration
// cursors.
CAPI_EXPORT BOOL CryptContextAddRef(HCRYPTPROV provider, DWORD* reserved, DWORD flags);
// By CryptoAPI convention, size carries the capacity of the buffer in and the length of the value
// out, so a caller can ask with null data first and allocate what was reported.
CAPI_EXPORT BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* size, DWORD flags);
CAPI_EXPORT BOOL CryptSetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD flags);
// Keys
CAPI_EXPORT BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID spec, DWORD flags, HCRYPTKEY* out);
CAPI_EXPORT BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD spec, HCRYPTKEY* out);
CAPI_EXPORT BOOL CryptDestroyKey(HCRYPTKEY key);
CAPI_EXPORT BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD flags);
CAPI_EXPORT BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD flags);
CAPI_EXPORT BOOL CryptExportPublicKeyInfo(HCRYPTPROV provider, DWORD spec, DWORD encoding, CERT_PUBLIC_KEY_INFO* out,
                                          DWORD* size);
CAPI_EXPORT BOOL CryptImportPublicKeyInfo(HCRYPTPROV provider, DWORD encoding, CERT_PUBLIC_KEY_INFO* info,
                                          HCRYPTKEY* out);
// By CryptoAPI convention, callerFree says who owns the returned handle: when true the caller
// releases it, when false it belongs to the certificate context and must be left alone.
CAPI_EXPORT BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* parameters,
                                                   HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* out, DWORD* spec, BOOL* callerFree);
// Hashes, raw signatures, OID information
CAPI_EXPORT BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* out);
CAPI_EXPORT BOOL CryptHashData(HCRYPTHASH hash, BYTE* data, DWORD length, DWORD flags);
// Reading the value ends the running hash, because HashObject then holds the value; all data has
// to go through CryptHashData before that.
CAPI_EXPORT BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* size, DWORD flags);
CAPI_EXPORT BOOL CryptDestroyHash(HCRYPTHASH hash);
CAPI_EXPORT BOOL CryptSignHash(HCRYPTHASH hash, DWORD spec, const char* description, DWORD flags, BYTE* signature,
                               DWORD* size);
CAPI_EXPORT BOOL CryptVerifySignature(HCRYPTHASH hash, const BYTE* signature, DWORD length, HCRYPTKEY key,
                                      const char* description, DWORD flags);
CAPI_EXPORT BOOL CryptHashCertificate(HCRYPTPROV_LEGACY provider, ALG_ID algorithm, DWORD flags, const BYTE* data,
                                      DWORD length, BYTE* out, DWORD* size);
// The key is untyped because keyType decides how it is read, for example as OID text or as a
// pointer to an algorithm number. The caller does not free the result.
CAPI_EXPORT PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD keyType, void* key, DWORD group);
// Encoding and decoding
CAPI_EXPORT BOOL CryptEncodeObject(DWORD encoding, const char* type, const void* info, BYTE* out, DWORD* size);
// The decoded structure is flat: its pointers lead into the same output buffer, so copying only
// the leading struct leaves pointers that die with that buffer.
CAPI_EXPORT BOOL CryptDecodeObject(DWORD encoding, const char* type, const BYTE* data, DWORD length, DWORD flags,
                                   void* out, DWORD* size);
CAPI_EXPORT BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider, DWORD spec, DWORD encoding,
                                               const char* type, const void* info,
                                               CRYPT_ALGORITHM_IDENTIFIER* algorithm, const void* aux, BYTE* out,
                                               DWORD* size);
CAPI_EXPORT BOOL CryptBinaryToString(const BYTE* data, DWORD length, DWORD flags, char* out, DWORD* size);
// Certificate contexts
CAPI_EXPORT PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* data, DWORD length);
CAPI_EXPORT PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT certificate);
CAPI_EXPORT BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate);
CAPI_EXPORT BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD id, void* out, DWORD* size);
CAPI_EXPORT BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD id, DWORD flags, const void* data);
// Here characters counts wchar_t units, unlike the byte sizes of the calls with a DWORD* size: an
// array of 64 wide characters is passed as 64, not 256. By convention the returned count includes
// the terminating null.
CAPI_EXPORT DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* parameter, wchar_t* out,
                                     DWORD characters);
CAPI_EXPORT DWORD CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD flags, wchar_t* out, DWORD characters);
// The result points into the caller's own array, so it lives as long as that array and is not
// freed separately.
CAPI_EXPORT CERT_EXTENSION* CertFindExtension(const char* oid, DWORD count, CERT_EXTENSION* extensions);
CAPI_EXPORT BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT certificate, DWORD flags, CERT_ENHKEY_USAGE* out, DWORD* size);
// Stores
CAPI_EXPORT HCERTSTORE CertOpenSystemStore(HCRYPTPROV_LEGACY provider, const char* name);
CAPI_EXPORT HCERTSTORE CertOpenStore(const char* storeProvider, DWORD encoding, HCRYPTPROV_LEGACY provider, DWORD flags,
                                     const void* parameter);
CAPI_EXPORT BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
// By CryptoAPI convention the call frees previous, so a loop that runs to the null result frees
// nothing itself, while one that stops early must free the context it still holds.
CAPI_EXPORT PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
CAPI_EXPORT PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                                      const void* parameter, PCCERT_CONTEXT previous);
CAPI_EXPORT BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT certificate, DWORD disposition,
                                                  PCCERT_CONTEXT* added);
// By CryptoAPI convention this consumes the caller's reference; duplicate the context first if it
// is needed afterwards.
CAPI_EXPORT BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate);
CAPI_EXPORT PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding, CERT_INFO* identity);
// Messages
CAPI_EXPORT HCRYPTMSG CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD type, const void* info,
                                           char* innerContentOid, CMSG_STREAM_INFO* stream);
CAPI_EXPORT BOOL CryptMsgUpdate(HCRYPTMSG message, const BYTE* data, DWORD length, BOOL final);
CAPI_EXPORT HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD type, HCRYPTPROV_LEGACY provider,
                                           CERT_INFO* recipient, CMSG_STREAM_INFO* stream);
CAPI_EXPORT BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD param, DWORD index, void* out, DWORD* size);
CAPI_EXPORT BOOL CryptMsgControl(HCRYPTMSG message, DWORD flags, DWORD control, const void* parameter);
CAPI_EXPORT BOOL CryptMsgClose(HCRYPTMSG message);
// Chains
CAPI_EXPORT BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, FILETIME* time,
                                         HCERTSTORE additional, CERT_CHAIN_PARA* parameters, DWORD flags,
                                         void* reserved, PCCERT_CHAIN_CONTEXT* chain);
CAPI_EXPORT void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
// System
CAPI_EXPORT DWORD GetLastError(void);
CAPI_EXPORT void SetLastError(DWORD code);
CAPI_EXPORT DWORD FormatMessage(DWORD flags, const void* source, DWORD code, DWORD language, char* buffer, DWORD size,
                                va_list* arguments);
CAPI_EXPORT HLOCAL LocalFree(HLOCAL memory);
CAPI_EXPORT void GetSystemTime(SYSTEMTIME* time);
CAPI_EXPORT BOOL SystemTimeToFileTime(SYSTEMTIME* time, FILETIME* out);
// Test control
CAPI_EXPORT std::uint32_t capi_standin_control(const char* command, const void* input, std::size_t inputLength,
                                               void* output, std::size_t* outputLength);
