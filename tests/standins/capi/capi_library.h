#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <boost/filesystem/path.hpp>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::plugin::capi_test {

using Bytes = std::vector<std::uint8_t>;

// The functions of libcapi20 as the product binds them: by name from the file beside the executable.
struct CapiFunctions {
    // Members must stay plain function pointers in the order of boundNames(): the loader writes
    // them by position and checks only the total size. A signature here is not checked against the
    // library, so a wrong one shows up only when the function is called.
    BOOL (*CryptEnumProviders)(DWORD, DWORD*, DWORD, DWORD*, char*, DWORD*);
    BOOL (*CryptAcquireContextW)(HCRYPTPROV*, const wchar_t*, const wchar_t*, DWORD, DWORD);
    BOOL (*CryptReleaseContext)(HCRYPTPROV, DWORD);
    BOOL (*CryptContextAddRef)(HCRYPTPROV, DWORD*, DWORD);
    // Like the other calls with a BYTE* and DWORD* pair, this is used in two steps: a null buffer
    // asks for the size, then a second call fills a buffer of that size.
    BOOL (*CryptGetProvParam)(HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD);
    BOOL (*CryptSetProvParam)(HCRYPTPROV, DWORD, BYTE*, DWORD);
    BOOL (*CryptGenKey)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*);
    BOOL (*CryptGetUserKey)(HCRYPTPROV, DWORD, HCRYPTKEY*);
    BOOL (*CryptDestroyKey)(HCRYPTKEY);
    BOOL (*CryptGetKeyParam)(HCRYPTKEY, DWORD, BYTE*, DWORD*, DWORD);
    BOOL (*CryptSetKeyParam)(HCRYPTKEY, DWORD, BYTE*, DWORD);
    BOOL (*CryptExportPublicKeyInfo)(HCRYPTPROV, DWORD, DWORD, CERT_PUBLIC_KEY_INFO*, DWORD*);
    BOOL (*CryptImportPublicKeyInfo)(HCRYPTPROV, DWORD, CERT_PUBLIC_KEY_INFO*, HCRYPTKEY*);
    BOOL(*CryptAcquireCertificatePrivateKey)
    (PCCERT_CONTEXT, DWORD, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE*, DWORD*, BOOL*);
    BOOL (*CryptCreateHash)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
    BOOL (*CryptHashData)(HCRYPTHASH, BYTE*, DWORD, DWORD);
    BOOL (*CryptGetHashParam)(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD);
    BOOL (*CryptDestroyHash)(HCRYPTHASH);
    BOOL (*CryptSignHash)(HCRYPTHASH, DWORD, const char*, DWORD, BYTE*, DWORD*);
    BOOL (*CryptVerifySignature)(HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, const char*, DWORD);
    BOOL (*CryptHashCertificate)(HCRYPTPROV_LEGACY, ALG_ID, DWORD, const BYTE*, DWORD, BYTE*, DWORD*);
    PCCRYPT_OID_INFO (*CryptFindOIDInfo)(DWORD, void*, DWORD);
    BOOL (*CryptEncodeObject)(DWORD, const char*, const void*, BYTE*, DWORD*);
    BOOL (*CryptDecodeObject)(DWORD, const char*, const BYTE*, DWORD, DWORD, void*, DWORD*);
    BOOL(*CryptSignAndEncodeCertificate)
    (HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, const char*, const void*, CRYPT_ALGORITHM_IDENTIFIER*, const void*,
     BYTE*, DWORD*);
    BOOL (*CryptBinaryToString)(const BYTE*, DWORD, DWORD, char*, DWORD*);
    PCCERT_CONTEXT (*CertCreateCertificateContext)(DWORD, const BYTE*, DWORD);
    // Returns the same pointer and adds one reference, so each successful duplicate needs its own
    // free.
    PCCERT_CONTEXT (*CertDuplicateCertificateContext)(PCCERT_CONTEXT);
    BOOL (*CertFreeCertificateContext)(PCCERT_CONTEXT);
    BOOL (*CertGetCertificateContextProperty)(PCCERT_CONTEXT, DWORD, void*, DWORD*);
    BOOL (*CertSetCertificateContextProperty)(PCCERT_CONTEXT, DWORD, DWORD, const void*);
    // Returns a count of characters that includes the terminator. A missing attribute therefore
    // gives 1, and "Имя" gives 4.
    DWORD (*CertGetNameStringW)(PCCERT_CONTEXT, DWORD, DWORD, void*, wchar_t*, DWORD);
    DWORD (*CertNameToStrW)(DWORD, CERT_NAME_BLOB*, DWORD, wchar_t*, DWORD);
    // Searches the array it is given and returns a pointer to an extension, or null with
    // CRYPT_E_NOT_FOUND as the last error.
    CERT_EXTENSION* (*CertFindExtension)(const char*, DWORD, CERT_EXTENSION*);
    // An absent extension is a success with count 0 and CRYPT_E_NOT_FOUND as the last error, so
    // the return value alone does not tell the cases apart.
    BOOL (*CertGetEnhancedKeyUsage)(PCCERT_CONTEXT, DWORD, CERT_ENHKEY_USAGE*, DWORD*);
    HCERTSTORE (*CertOpenSystemStore)(HCRYPTPROV_LEGACY, const char*);
    HCERTSTORE (*CertOpenStore)(const char*, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
    BOOL (*CertCloseStore)(HCERTSTORE, DWORD);
    PCCERT_CONTEXT (*CertEnumCertificatesInStore)(HCERTSTORE, PCCERT_CONTEXT);
    PCCERT_CONTEXT (*CertFindCertificateInStore)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT);
    BOOL (*CertAddCertificateContextToStore)(HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*);
    BOOL (*CertDeleteCertificateFromStore)(PCCERT_CONTEXT);
    PCCERT_CONTEXT (*CertGetSubjectCertificateFromStore)(HCERTSTORE, DWORD, CERT_INFO*);
    HCRYPTMSG (*CryptMsgOpenToEncode)(DWORD, DWORD, DWORD, const void*, char*, CMSG_STREAM_INFO*);
    BOOL (*CryptMsgUpdate)(HCRYPTMSG, const BYTE*, DWORD, BOOL);
    HCRYPTMSG (*CryptMsgOpenToDecode)(DWORD, DWORD, DWORD, HCRYPTPROV_LEGACY, CERT_INFO*, CMSG_STREAM_INFO*);
    BOOL (*CryptMsgGetParam)(HCRYPTMSG, DWORD, DWORD, void*, DWORD*);
    BOOL (*CryptMsgControl)(HCRYPTMSG, DWORD, DWORD, const void*);
    BOOL (*CryptMsgClose)(HCRYPTMSG);
    BOOL(*CertGetCertificateChain)
    (HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD, void*, PCCERT_CHAIN_CONTEXT*);
    void (*CertFreeCertificateChain)(PCCERT_CHAIN_CONTEXT);
    // The error state is reached through the library, so it has to be read before another call can
    // replace it.
    DWORD (*GetLastError)();
    void (*SetLastError)(DWORD);
    DWORD (*FormatMessage)(DWORD, const void*, DWORD, DWORD, char*, DWORD, va_list*);
    HLOCAL (*LocalFree)(HLOCAL);
    void (*GetSystemTime)(SYSTEMTIME*);
    BOOL (*SystemTimeToFileTime)(SYSTEMTIME*, FILETIME*);
};

// The 57 names the product binds, in the order of CapiFunctions.
const std::vector<std::string>& boundNames();

// libcapi20 beside the test executable, opened once per process (one mapped copy, one state) and bound.
const CapiFunctions& capi();
// Depends on where the test executable lies, not on the current folder. Throws if the executable's
// path cannot be read.
boost::filesystem::path libraryPath();

// One control command's outcome.
struct ControlResult {
    // 0 means success; with another code the output is used as the text of the failure message.
    std::uint32_t code = 0;
    std::string output;
};

// Reports a failed command in the result and leaves the judgement to the caller, which suits tests
// that expect a refusal. Throws only if the library cannot be loaded or bound.
ControlResult control(const std::string& command, const std::string& input = {});
// A control command that must succeed (the test fails otherwise); its output.
std::string controlOk(const std::string& command, const std::string& input = {});

// Expects valid UTF-8 and gives one element per code point, so "Имя" has length 3.
std::wstring wide(const std::string& utf8);
// Copies bytes one to one without any check of the encoding; zero bytes are kept.
std::string toString(const Bytes& bytes);
Bytes toBytes(const std::string& text);
// Upper case, first byte first. Little-endian values such as serial numbers have to be reversed
// before the call.
std::string hex(const Bytes& bytes);

}  // namespace korvo::plugin::capi_test
