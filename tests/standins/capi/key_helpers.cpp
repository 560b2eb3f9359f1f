/*
 * Fetches a key's public part as one buffer that holds both the structure and the data it points
 * to, checks that layout, and encodes the structure as DER for comparison with files and for
 * openssl. The pointers lead into the buffer itself, so it must stay alive and unchanged while a
 * structure read from it is in use.
 */
#include "key_helpers.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

namespace korvo::plugin::capi_test {

void expectFlat(const Bytes& buffer, const std::vector<const void*>& pointers) {
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(buffer.back(), 0) << "a zero byte ends a flat result";
    const auto* begin = buffer.data();
    for (const void* pointer : pointers) {
        const auto* at = static_cast<const std::uint8_t*>(pointer);
        EXPECT_TRUE(at >= begin && at < begin + buffer.size()) << "pointer outside the buffer";
        // The offset counts from the start of the buffer: 40 passes, while 44 fails with a
        // remainder of 4.
        EXPECT_EQ((at - begin) % 8, 0) << "item not 8-byte aligned";
    }
}

Bytes exportPublicKey(HCRYPTPROV provider, DWORD spec, DWORD encoding) {
    return CapiTest::sized([&](BYTE* data, DWORD* size) {
        return capi().CryptExportPublicKeyInfo(provider, spec, encoding, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(data),
                                               size);
    });
}

const CERT_PUBLIC_KEY_INFO& publicKeyInfo(const Bytes& flat) {
    return *reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(flat.data());
}

Bytes encodeInfo(const CERT_PUBLIC_KEY_INFO& info) {
    X509_PUBKEY* key = X509_PUBKEY_new();
    // The 1 makes OpenSSL accept dotted numbers only, not names.
    ASN1_OBJECT* oid = OBJ_txt2obj(info.algorithm.oid, 1);
    ASN1_STRING* parameters = nullptr;
    int parameterType = V_ASN1_UNDEF;
    if (info.algorithm.parameters.length > 0) {
        // GOST key parameters are a SEQUENCE, which OpenSSL keeps as its whole encoding.
        EXPECT_EQ(info.algorithm.parameters.data[0], 0x30);
        parameters = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
        ASN1_STRING_set(parameters, info.algorithm.parameters.data, static_cast<int>(info.algorithm.parameters.length));
        parameterType = V_ASN1_SEQUENCE;
    }
    auto* bits = static_cast<unsigned char*>(OPENSSL_malloc(info.publicKey.length));
    std::memcpy(bits, info.publicKey.data, info.publicKey.length);
    // The key takes over oid, parameters and bits, so only the key is freed below; bits has to
    // come from OPENSSL_malloc for that reason.
    X509_PUBKEY_set0_param(key, oid, parameterType, parameters, bits, static_cast<int>(info.publicKey.length));
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(key, &der);
    // A negative length means that encoding failed, and gives an empty result.
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    X509_PUBKEY_free(key);
    return out;
}

}  // namespace korvo::plugin::capi_test
