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

BOOL CertGetCertificateChain(HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD, void*,
                             PCCERT_CHAIN_CONTEXT* chain) {
    if (chain != nullptr) {
        *chain = nullptr;
    }
    return unbuilt("CertGetCertificateChain", BOOL(0));
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT) {}
