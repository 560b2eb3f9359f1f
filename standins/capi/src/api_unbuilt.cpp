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
