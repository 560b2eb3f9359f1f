// PKCS#10 certificate requests signed with a container's key.
#include "boundary.h"
#include "der.h"
#include "encoding.h"
#include "exports.h"
#include "handles.h"

using namespace capi_standin;

namespace {

// Builds PKCS#10 certificate requests and signs them with a key of a provider context. The
// exported function checks its arguments, encodes the request information and the algorithm
// identifier, works out the final size, and signs only if the caller's buffer can hold the result.
// The helpers turn the caller's structures into DER and refuse null pointers that come with a
// nonzero count. This table pairs each accepted signature algorithm with the hash it needs, and
// everything outside it is refused.
const char* const kSignatureHashes[][2] = {
    {"1.2.643.2.2.3", "1.2.643.2.2.9"},          // GOST R 34.10-2001 with GOST R 34.11-94
    {"1.2.643.7.1.1.3.2", "1.2.643.7.1.1.2.2"},  // GOST R 34.10-2012 with the 256-bit hash
    {"1.2.643.7.1.1.3.3", "1.2.643.7.1.1.2.3"},  // GOST R 34.10-2012 with the 512-bit hash
};

// Compares the OID as text, so only the dotted spelling in the table matches. The looked-up hash
// is dereferenced without a test, so each hash in the table must be known to hashInfoByOid.
const HashInfo& signatureHash(const char* signatureOid) {
    for (const auto& [signature, hash] : kSignatureHashes) {
        if (std::string(signature) == signatureOid) {
            return *hashInfoByOid(hash);
        }
    }
    fail(NTE_BAD_ALGID, "not a GOST signature algorithm");
}

// A length of 0 gives empty bytes even with a null pointer; only a null pointer with a nonzero
// length is refused.
Bytes blobBytes(const CRYPTOAPI_BLOB& blob) {
    if (blob.length > 0 && blob.data == nullptr) {
        fail(E_INVALIDARG, "blob without bytes");
    }
    return Bytes(blob.data, blob.data + blob.length);
}

// An attribute's value blobs as given: each holds one or more complete elements, all of which become values,
// in the caller's order (the back end puts several name-value pairs in one blob).
Bytes attribute(const CRYPT_ATTRIBUTE& attribute) {
    if (attribute.oid == nullptr || (attribute.valueCount > 0 && attribute.values == nullptr)) {
        fail(E_INVALIDARG, "malformed attribute");
    }
    Bytes values;
    for (DWORD i = 0; i < attribute.valueCount; ++i) {
        const Bytes value = blobBytes(attribute.values[i]);
        // Called for its check alone: the elements it returns are not used, and the blob's bytes
        // join the set unchanged.
        elementsOf(value.data(), value.size());
        values.insert(values.end(), value.begin(), value.end());
    }
    // The tags are SEQUENCE (0x30), OBJECT IDENTIFIER (0x06) and SET (0x31). An attribute without
    // values gets an empty set, 31 00.
    return derElement(0x30, concat({derElement(0x06, oidContent(attribute.oid)), derElement(0x31, values)}));
}

// CertificationRequestInfo: the subject and the attributes exactly as given, neither sorted.
Bytes requestInfo(const CERT_REQUEST_INFO& info) {
    // The field counts from 0, so 0 stands for version 1; the same 0 is written below as the
    // INTEGER 02 01 00.
    if (info.version != 0) {
        fail(ERROR_NOT_SUPPORTED, "only version 1 requests");
    }
    Bytes subject = blobBytes(info.subject);
    if (subject.empty()) {
        // An empty SEQUENCE is a Name without parts, so a request without a subject still has the
        // element that the structure requires.
        subject = {0x30, 0x00};
    } else if (singleTlv(subject.data(), subject.size()).tag != 0x30) {
        fail(CRYPT_E_ASN1_BADTAG, "the subject is not a Name");
    }
    const CERT_PUBLIC_KEY_INFO& key = info.subjectPublicKeyInfo;
    // The last byte of a BIT STRING can leave at most 7 bits unused. The limit also makes the cast
    // to one byte below lossless.
    if (key.algorithm.oid == nullptr || key.publicKey.unusedBits > 7) {
        fail(E_INVALIDARG, "malformed public key");
    }
    PublicKeyInfo parts;
    parts.oid = key.algorithm.oid;
    parts.parameters = blobBytes(key.algorithm.parameters);
    parts.key = blobBytes(CRYPTOAPI_BLOB{key.publicKey.length, key.publicKey.data});
    parts.unusedBits = static_cast<std::uint8_t>(key.publicKey.unusedBits);
    if (info.attributeCount > 0 && info.attributes == nullptr) {
        fail(E_INVALIDARG, "attributes missing");
    }
    std::vector<Bytes> attributes;
    for (DWORD i = 0; i < info.attributeCount; ++i) {
        attributes.push_back(attribute(info.attributes[i]));
    }
    // The attributes sit under the context tag 0xA0, which is written even when there are none,
    // then as A0 00.
    return derElement(0x30, concat({Bytes{0x02, 0x01, 0x00}, subject, encodePublicKeyInfo(parts),
                                    derElement(0xA0, concat(attributes))}));
}

// The leading 0x00 says that no bits of the last byte are unused. It makes the content one byte
// longer than the input, which the size calculation in CryptSignAndEncodeCertificate has to count.
Bytes bitString(const Bytes& bytes) {
    Bytes content{0x00};
    content.insert(content.end(), bytes.begin(), bytes.end());
    return derElement(0x03, content);
}

}  // namespace

BOOL CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider, DWORD spec, DWORD encoding,
                                   const char* type, const void* info, CRYPT_ALGORITHM_IDENTIFIER* algorithm,
                                   const void* aux, BYTE* out, DWORD* size) {
    const StructureType structure = StructureType::of(type);
    return guarded("CryptSignAndEncodeCertificate", std::string(), BOOL(0), [&] {
        const auto context = Handles::instance().provider(provider);
        if ((encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
            fail(E_INVALIDARG, "unknown encoding type");
        }
        // Only the numeric type 4 passes; a type given as OID text is refused whatever it names.
        if (!structure.oid.empty() || structure.number != 4) {
            fail(ERROR_FILE_NOT_FOUND, "only certificate requests are signed");
        }
        if (info == nullptr || algorithm == nullptr || algorithm->oid == nullptr) {
            fail(E_INVALIDARG);
        }
        if (aux != nullptr) {
            fail(ERROR_NOT_SUPPORTED, "auxiliary signing information");
        }
        const HashInfo& hash = signatureHash(algorithm->oid);
        const SigningKey key = signingKey(*context, spec);
        // The algorithm comes from the caller and the key from the container. Without this test
        // the request could name an algorithm that is not the key's.
        if (!hashFitsKey(hash.id, key.family)) {
            fail(NTE_BAD_ALGID, "the signature algorithm does not fit the key");
        }
        const Bytes toBeSigned = requestInfo(*static_cast<const CERT_REQUEST_INFO*>(info));
        Bytes algorithmContent = derElement(0x06, oidContent(algorithm->oid));
        // Absent parameters add nothing, so the SEQUENCE then holds the OID alone, without a NULL.
        const Bytes parameters = blobBytes(algorithm->parameters);
        algorithmContent.insert(algorithmContent.end(), parameters.begin(), parameters.end());
        const Bytes algorithmDer = derElement(0x30, algorithmContent);
        // GOST signatures have a fixed length, so the size is known without signing.
        const std::size_t signatureSize = familyInfo(key.family).signatureSize;
        // The added 1 is the unused-bits byte. A 64-byte signature gives 65 bytes of content
        // behind a 2-byte header, 67 in all; a 128-byte one gives 129 behind a 3-byte header, 132
        // in all.
        const std::size_t bitsSize = derHeader(0x03, signatureSize + 1).size() + signatureSize + 1;
        const std::size_t contentSize = toBeSigned.size() + algorithmDer.size() + bitsSize;
        const std::size_t total = derHeader(0x30, contentSize).size() + contentSize;
        // A missing buffer, a missing size and a size that is too small all take this path, which
        // passes on the needed total and returns before the private key is fetched.
        if (out == nullptr || size == nullptr || *size < total) {
            deliver(nullptr, total, out, size);
            return BOOL(1);
        }
        const Pkey signer = privateKey(*context, spec);
        const Bytes signature = signHash(signer.get(), digestOf(hash, toBeSigned.data(), toBeSigned.size()));
        const Bytes request = derElement(0x30, concat({toBeSigned, algorithmDer, bitString(signature)}));
        // The buffer was judged by the calculated total, so a request of another length must not
        // be delivered.
        if (request.size() != total) {
            fail(NTE_FAIL, "unexpected signature length");
        }
        deliver(request, out, size);
        return BOOL(1);
    });
}
