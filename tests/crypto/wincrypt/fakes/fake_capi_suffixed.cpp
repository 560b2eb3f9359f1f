// A CryptoAPI library that exports some functions only under the name with "A" appended, as some builds of the
// provider library do. Each function answers a mark of its own, so a test sees which symbol served a call.
#include <wincrypt_abi/capi_abi.h>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
char systemStoreMark;
}  // namespace

FAKE_EXPORT BOOL CryptSignHashA(HCRYPTHASH, DWORD, const char*, DWORD, BYTE*, DWORD* length) {
    *length = 0xA;
    return 1;
}

FAKE_EXPORT HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY, const char*) {
    return &systemStoreMark;
}

// Never serves CryptAcquireContextW: the second name tried for it is CryptAcquireContextWA.
FAKE_EXPORT BOOL CryptAcquireContextA(HCRYPTPROV* provider, const char*, const char*, DWORD, DWORD) {
    *provider = 0xBAD;
    return 1;
}

// Both names: the plain one is tried first.
FAKE_EXPORT BOOL CryptVerifySignature(HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, const char*, DWORD) {
    return 1;
}

FAKE_EXPORT BOOL CryptVerifySignatureA(HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, const char*, DWORD) {
    return 2;
}
