// Functions whose increments are not built yet: exported so that the product binds all 57 names, failing with
// ERROR_NOT_SUPPORTED (forced-failure rules apply to them as to the rest). Release calls given nothing succeed.
#include "boundary.h"
#include "exports.h"

using namespace capi_standin;

namespace {

template <typename Result>
Result unbuilt(const char* function, Result failure) {
    return guarded(function, std::string(), failure, [&]() -> Result { fail(ERROR_NOT_SUPPORTED, function); });
}

}  // namespace

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT, DWORD, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* out, DWORD*,
                                       BOOL*) {
    if (out != nullptr) {
        *out = 0;
    }
    return unbuilt("CryptAcquireCertificatePrivateKey", BOOL(0));
}

BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, const char*, const void*,
                                   CRYPT_ALGORITHM_IDENTIFIER*, const void*, BYTE*, DWORD*) {
    return unbuilt("CryptSignAndEncodeCertificate", BOOL(0));
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD, const BYTE*, DWORD) {
    return unbuilt("CertCreateCertificateContext", PCCERT_CONTEXT(nullptr));
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT) {
    return unbuilt("CertDuplicateCertificateContext", PCCERT_CONTEXT(nullptr));
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate) {
    return certificate == nullptr ? BOOL(1) : unbuilt("CertFreeCertificateContext", BOOL(0));
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT, DWORD, void*, DWORD*) {
    return unbuilt("CertGetCertificateContextProperty", BOOL(0));
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT, DWORD, DWORD, const void*) {
    return unbuilt("CertSetCertificateContextProperty", BOOL(0));
}

DWORD CertGetNameStringW(PCCERT_CONTEXT, DWORD, DWORD, void*, wchar_t*, DWORD) {
    return unbuilt("CertGetNameStringW", DWORD(0));
}

DWORD CertNameToStrW(DWORD, CERT_NAME_BLOB*, DWORD, wchar_t*, DWORD) {
    return unbuilt("CertNameToStrW", DWORD(0));
}

CERT_EXTENSION* CertFindExtension(const char*, DWORD, CERT_EXTENSION*) {
    return unbuilt("CertFindExtension", static_cast<CERT_EXTENSION*>(nullptr));
}

BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT, DWORD, CERT_ENHKEY_USAGE*, DWORD*) {
    return unbuilt("CertGetEnhancedKeyUsage", BOOL(0));
}

HCERTSTORE CertOpenSystemStore(HCRYPTPROV_LEGACY, const char*) {
    return unbuilt("CertOpenSystemStore", HCERTSTORE(nullptr));
}

HCERTSTORE CertOpenStore(const char*, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*) {
    return unbuilt("CertOpenStore", HCERTSTORE(nullptr));
}

BOOL CertCloseStore(HCERTSTORE store, DWORD) {
    return store == nullptr ? BOOL(1) : unbuilt("CertCloseStore", BOOL(0));
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE, PCCERT_CONTEXT) {
    return unbuilt("CertEnumCertificatesInStore", PCCERT_CONTEXT(nullptr));
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT) {
    return unbuilt("CertFindCertificateInStore", PCCERT_CONTEXT(nullptr));
}

BOOL CertAddCertificateContextToStore(HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*) {
    return unbuilt("CertAddCertificateContextToStore", BOOL(0));
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT) {
    return unbuilt("CertDeleteCertificateFromStore", BOOL(0));
}

PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE, DWORD, CERT_INFO*) {
    return unbuilt("CertGetSubjectCertificateFromStore", PCCERT_CONTEXT(nullptr));
}

HCRYPTMSG CryptMsgOpenToEncode(DWORD, DWORD, DWORD, const void*, char*, CMSG_STREAM_INFO*) {
    return unbuilt("CryptMsgOpenToEncode", HCRYPTMSG(nullptr));
}

BOOL CryptMsgUpdate(HCRYPTMSG, const BYTE*, DWORD, BOOL) {
    return unbuilt("CryptMsgUpdate", BOOL(0));
}

HCRYPTMSG CryptMsgOpenToDecode(DWORD, DWORD, DWORD, HCRYPTPROV_LEGACY, CERT_INFO*, CMSG_STREAM_INFO*) {
    return unbuilt("CryptMsgOpenToDecode", HCRYPTMSG(nullptr));
}

BOOL CryptMsgGetParam(HCRYPTMSG, DWORD, DWORD, void*, DWORD*) {
    return unbuilt("CryptMsgGetParam", BOOL(0));
}

BOOL CryptMsgControl(HCRYPTMSG, DWORD, DWORD, const void*) {
    return unbuilt("CryptMsgControl", BOOL(0));
}

BOOL CryptMsgClose(HCRYPTMSG message) {
    return message == nullptr ? BOOL(1) : unbuilt("CryptMsgClose", BOOL(0));
}

BOOL CertGetCertificateChain(HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD, void*,
                             PCCERT_CHAIN_CONTEXT* chain) {
    if (chain != nullptr) {
        *chain = nullptr;
    }
    return unbuilt("CertGetCertificateChain", BOOL(0));
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT) {}
