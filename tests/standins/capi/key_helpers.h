#pragma once

#include "capi_fixture.h"

namespace korvo::plugin::capi_test {

// A flat result checked the way the back end relies on it: every pointer into the buffer and 8-byte aligned,
// and a zero byte at the end.
void expectFlat(const Bytes& buffer, const std::vector<const void*>& pointers);

// The exported public key of a context's key, as a flat CERT_PUBLIC_KEY_INFO.
Bytes exportPublicKey(HCRYPTPROV provider, DWORD spec, DWORD encoding = 0x10001);
const CERT_PUBLIC_KEY_INFO& publicKeyInfo(const Bytes& flat);
// SubjectPublicKeyInfo DER re-encoded from the structure with OpenSSL's own encoders.
Bytes encodeInfo(const CERT_PUBLIC_KEY_INFO& info);

}  // namespace korvo::plugin::capi_test
