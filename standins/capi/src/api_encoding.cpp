// Encoding and decoding of structures, and Base64.
#include "boundary.h"
#include "encoding.h"
#include "exports.h"

#include <openssl/evp.h>

using namespace capi_standin;

namespace {

void checkEncoding(DWORD encoding) {
    // One of the two bits is enough, and other bits are ignored; only a value with neither is
    // refused.
    if ((encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
        fail(E_INVALIDARG, "unknown encoding type");
    }
}

std::string base64(const BYTE* data, DWORD length) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. Four bytes need 4 * ((4 + 2) / 3) + 1 = 9, of which 8 are text; the
    // resize below cuts the NUL off again.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

BOOL CryptEncodeObject(DWORD encoding, const char* type, const void* info, BYTE* out, DWORD* size) {
    // Resolved ahead of guarded, since the selector is one of the arguments guarded is called
    // with.
    const StructureType structure = StructureType::of(type);
    return guarded("CryptEncodeObject", structure.selector(), BOOL(0), [&] {
        checkEncoding(encoding);
        deliver(encodeStructure(structure, info), out, size);
        return BOOL(1);
    });
}

BOOL CryptDecodeObject(DWORD encoding, const char* type, const BYTE* data, DWORD length, DWORD flags, void* out,
                       DWORD* size) {
    const StructureType structure = StructureType::of(type);
    return guarded("CryptDecodeObject", structure.selector(), BOOL(0), [&] {
        checkEncoding(encoding);
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        // The type is checked before the bytes, so that an unknown type reads as such whatever the input.
        if (!structure.oid.empty() || structure.number != 0) {
            decodeStructure(structure, singleTlv(data, length)).deliver(out, size);
        } else {
            fail(ERROR_FILE_NOT_FOUND, "structure type 0");
        }
        return BOOL(1);
    });
}

BOOL CryptBinaryToString(const BYTE* data, DWORD length, DWORD flags, char* out, DWORD* size) {
    return guarded("CryptBinaryToString", std::string(), BOOL(0), [&] {
        if (data == nullptr && length > 0) {
            fail(E_INVALIDARG);
        }
        const std::string encoded = base64(data, length);
        std::string text;
        // The flags are compared whole, not bit by bit, so a known format combined with a further
        // flag ends in the error branch.
        if (flags == (CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF)) {
            text = encoded;
        } else if (flags == CRYPT_STRING_BASE64) {
            // Every line gets a CRLF, the last one too. 75 bytes encode to 100 characters, which
            // become 64 + 2 + 36 + 2 = 104. Empty input skips the loop and gives empty text
            // without a line break.
            for (std::size_t at = 0; at < encoded.size(); at += 64) {
                text += encoded.substr(at, 64) + "\r\n";
            }
        } else {
            fail(ERROR_INVALID_PARAMETER, "only Base64");
        }
        deliverText(text, out, size);
        return BOOL(1);
    });
}
