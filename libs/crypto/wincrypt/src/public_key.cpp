/*
 * Turns the public key structure that CryptoAPI writes into a buffer into a crypto::PublicKey.
 * exportedPublicKeyInfo accepts the structure only when its inner pointers stay within the buffer
 * and gives null otherwise. toPublicKey copies the fields into strings and maps null to a default
 * PublicKey, so the two can be chained.
 */
#include "wincrypt/public_key.h"

#include "wincrypt/buffer.h"

namespace korvo::plugin::wincrypt {
namespace {

std::string bytes(const BYTE* data, DWORD length) {
    return data != nullptr && length != 0 ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

// An empty blob points nowhere; any other lies within the result.
bool heldBlob(const Buffer& result, const BYTE* data, DWORD length) {
    return length == 0 || result.holds(data, length);
}

}  // namespace

// The result points into the exported buffer and must not be used after it is gone. A null OID is
// accepted.
const CERT_PUBLIC_KEY_INFO* exportedPublicKeyInfo(const Buffer& exported) {
    const auto* info = exported.as<CERT_PUBLIC_KEY_INFO>();
    if (info == nullptr || (info->algorithm.oid != nullptr && !exported.holdsText(info->algorithm.oid)) ||
        !heldBlob(exported, info->algorithm.parameters.data, info->algorithm.parameters.length) ||
        !heldBlob(exported, info->publicKey.data, info->publicKey.length)) {
        return nullptr;
    }
    return info;
}

crypto::PublicKey toPublicKey(const CERT_PUBLIC_KEY_INFO* info) {
    if (info == nullptr) {
        return {};
    }
    return crypto::PublicKey(bytes(info->publicKey.data, info->publicKey.length),
                             info->algorithm.oid != nullptr ? std::string(info->algorithm.oid) : std::string(),
                             bytes(info->algorithm.parameters.data, info->algorithm.parameters.length));
}

}  // namespace korvo::plugin::wincrypt
