// CMS SignedData messages: encoded with a container's key and decoded, both streamed through the caller's
// callback in updates.
#include "boundary.h"
#include "certificate_der.h"
#include "cms_oids.h"
#include "der.h"
#include "exports.h"
#include "messages.h"
#include "objects.h"

#include <algorithm>

using namespace capi_standin;

namespace {

void checkEncoding(DWORD encoding) {
    if ((encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
        fail(E_INVALIDARG, "unknown encoding type");
    }
}

Bytes blobBytes(const CRYPTOAPI_BLOB& blob) {
    // A null pointer is acceptable only with length zero, which gives empty bytes; callers that
    // need content, such as serialContent, test for that themselves.
    if (blob.length > 0 && blob.data == nullptr) {
        fail(E_INVALIDARG, "blob without bytes");
    }
    return Bytes(blob.data, blob.data + blob.length);
}

// INTEGER content octets of a little-endian serial: reversed, without redundant leading zero octets, with a
// zero octet in front when the top bit would make it negative.
Bytes serialContent(const CRYPT_INTEGER_BLOB& littleEndian) {
    Bytes serial = blobBytes(littleEndian);
    if (serial.empty()) {
        fail(E_INVALIDARG, "empty serial number");
    }
    std::reverse(serial.begin(), serial.end());
    // A zero is dropped only while the next octet has its top bit clear. Little-endian 80 00 00
    // reverses to 00 00 80, loses one zero and stays 00 80. The size test keeps a serial of zero
    // as the single octet 00.
    while (serial.size() > 1 && serial[0] == 0 && (serial[1] & 0x80) == 0) {
        serial.erase(serial.begin());
    }
    // Little-endian 34 F2 reverses to F2 34, which would read as negative, so it becomes 00 F2 34.
    if ((serial[0] & 0x80) != 0) {
        serial.insert(serial.begin(), 0x00);
    }
    return serial;
}

// A signed attribute as given: its values, each one complete element, as a DER SET.
Bytes signedAttribute(const CRYPT_ATTRIBUTE& attribute) {
    if (attribute.oid == nullptr || (attribute.valueCount > 0 && attribute.values == nullptr)) {
        fail(E_INVALIDARG, "malformed attribute");
    }
    const std::string oid = attribute.oid;
    // Adding these from the caller as well would put a second, possibly contradicting, copy beside
    // the ones the message makes.
    if (oid == kOidContentType || oid == kOidMessageDigest) {
        fail(ERROR_NOT_SUPPORTED, "the content type and digest attributes are the message's own");
    }
    std::vector<Bytes> values;
    for (DWORD i = 0; i < attribute.valueCount; ++i) {
        const Bytes value = blobBytes(attribute.values[i]);
        // Called only for its check: the result is dropped, and a value that is not exactly one
        // element fails here, before it can break the structure of the SET.
        singleTlv(value.data(), value.size());
        values.push_back(value);
    }
    // SEQUENCE (0x30) of the OID (0x06) and the SET of values. An attribute without values gets an
    // empty SET.
    return derElement(0x30, concat({derElement(0x06, oidContent(oid)), derSetOf(std::move(values))}));
}

// The signer's certificate among those given, else the one stored with the container's key; it must be of
// that very key.
void checkSignerCertificate(const CERT_INFO& identity, const std::vector<Bytes>& certificates, DWORD spec,
                            ProviderContext& context, const SigningKey& key, const Bytes& serial) {
    const Bytes issuer = blobBytes(identity.issuer);
    const auto matches = [&](const CertificateParts& parts) {
        // The issuer is compared as encoded bytes and the serial as INTEGER content, so the serial
        // passed in must already have gone through serialContent; the caller's little-endian bytes
        // would not match.
        return parts.issuer.bytes() == issuer && parts.serial.value() == serial;
    };
    std::optional<Bytes> publicKey;
    for (const Bytes& certificate : certificates) {
        const CertificateParts parts = parseCertificate(certificate.data(), certificate.size());
        if (matches(parts)) {
            publicKey = parts.publicKeyInfo.bytes();
            break;
        }
    }
    // The stored certificate is tried only if none of the given ones has the issuer and serial. A
    // given certificate that matches but belongs to another key is not replaced by the stored one;
    // it fails in the last test.
    if (!publicKey) {
        const auto stored = context.store().file(context.container(), "cert" + std::to_string(spec) + ".der");
        if (stored) {
            const CertificateParts parts = parseCertificate(stored->data(), stored->size());
            if (matches(parts)) {
                publicKey = parts.publicKeyInfo.bytes();
            }
        }
    }
    if (!publicKey) {
        fail(CRYPT_E_SIGNER_NOT_FOUND, "no certificate of the signer's issuer and serial");
    }
    // Without this test a message could name a certificate whose public key does not verify its
    // signature, and only the recipient would notice.
    if (*publicKey != key.publicKeyInfo) {
        fail(NTE_BAD_PUBLIC_KEY, "the signer's certificate is not of the signing key");
    }
}

// The result shares ownership, so the message stays alive for the length of a call even if another
// thread closes it meanwhile. Looking up the base type lets the functions below serve encoded and
// decoded messages alike.
std::shared_ptr<MessageObject> liveMessage(HCRYPTMSG message) {
    return LiveObjects::instance().find<MessageObject>(message, ObjectKind::Message);
}

HCRYPTMSG handOutMessage(std::shared_ptr<MessageObject> message) {
    // Taken before the move empties message. The address of the MessageObject base is both the
    // registry key and the caller's handle, so liveMessage must be given this same pointer.
    MessageObject* pointer = message.get();
    LiveObjects::instance().retain(pointer, ObjectKind::Message, std::move(message));
    return pointer;
}

}  // namespace

HCRYPTMSG CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD type, const void* info, char* innerContentOid,
                               CMSG_STREAM_INFO* stream) {
    return guarded("CryptMsgOpenToEncode", std::string(), HCRYPTMSG(nullptr), [&] {
        checkEncoding(encoding);
        if (type != CMSG_SIGNED) {
            fail(CRYPT_E_INVALID_MSG_TYPE, "only signed messages");
        }
        if ((flags & ~CMSG_DETACHED_FLAG) != 0) {
            fail(NTE_BAD_FLAGS);
        }
        if (innerContentOid != nullptr) {
            fail(ERROR_NOT_SUPPORTED, "only data content");
        }
        const auto* message = static_cast<const CMSG_SIGNED_ENCODE_INFO*>(info);
        // The order of the tests matters: the size is checked before later members are read, and
        // the signers pointer before signers[0]. Exactly one signer is required, so the rest of
        // the function works with that one alone.
        if (message == nullptr || message->size < sizeof(CMSG_SIGNED_ENCODE_INFO) || message->signerCount != 1 ||
            message->signers == nullptr || message->signers[0].size < sizeof(CMSG_SIGNER_ENCODE_INFO) ||
            message->signers[0].certInfo == nullptr || (message->certCount > 0 && message->certs == nullptr)) {
            fail(E_INVALIDARG, "malformed signed-message description");
        }
        const CMSG_SIGNER_ENCODE_INFO& signer = message->signers[0];
        // These are refused and not skipped, since the caller would otherwise get a message that
        // silently lacks what was asked for.
        if (message->crlCount > 0 || signer.hashAuxInfo != nullptr || signer.unauthAttrCount > 0) {
            fail(ERROR_NOT_SUPPORTED, "CRLs, hash auxiliary information or unsigned attributes");
        }
        if (signer.authAttrCount > 0 && signer.authAttrs == nullptr) {
            fail(E_INVALIDARG, "attributes missing");
        }
        const auto context = Handles::instance().provider(signer.provider);
        const SigningKey key = signingKey(*context, signer.keySpec);
        // A null OID skips the lookup and ends, like an unknown one, in NTE_BAD_ALGID below.
        const HashInfo* hash = signer.hashAlgorithm.oid == nullptr ? nullptr : hashInfoByOid(signer.hashAlgorithm.oid);
        if (hash == nullptr || !hashFitsKey(hash->id, key.family)) {
            fail(NTE_BAD_ALGID, "the hash algorithm does not fit the key");
        }
        SignerSetup setup;
        for (DWORD i = 0; i < message->certCount; ++i) {
            setup.certificates.push_back(blobBytes(message->certs[i]));
        }
        setup.serial = serialContent(signer.certInfo->serialNumber);
        // Needs the certificates and the serial already in setup: it searches the first and
        // compares with the second.
        checkSignerCertificate(*signer.certInfo, setup.certificates, signer.keySpec, *context, key, setup.serial);
        setup.issuer = blobBytes(signer.certInfo->issuer);
        setup.hash = hash;
        const FamilyInfo& family = familyInfo(key.family);
        setup.keyOid = family.keyOid;
        setup.signatureSize = family.signatureSize;
        for (DWORD i = 0; i < signer.authAttrCount; ++i) {
            setup.attributes.push_back(signedAttribute(signer.authAttrs[i]));
        }
        // The private key is fetched last, so a description refused by one of the checks above
        // does not reach it.
        setup.key = privateKey(*context, signer.keySpec);
        return handOutMessage(
            std::make_shared<EncodedMessage>(context, std::move(setup), (flags & CMSG_DETACHED_FLAG) != 0, stream));
    });
}

BOOL CryptMsgUpdate(HCRYPTMSG message, const BYTE* data, DWORD length, BOOL final) {
    // The selector tells the closing update apart from the others.
    return guarded("CryptMsgUpdate", std::string(final ? "final" : ""), BOOL(0), [&] {
        liveMessage(message)->update(data, length, final != 0);
        return BOOL(1);
    });
}

HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD type, HCRYPTPROV_LEGACY /*provider*/,
                               CERT_INFO* recipient, CMSG_STREAM_INFO* stream) {
    return guarded("CryptMsgOpenToDecode", std::string(), HCRYPTMSG(nullptr), [&] {
        checkEncoding(encoding);
        if ((flags & ~CMSG_DETACHED_FLAG) != 0) {
            fail(NTE_BAD_FLAGS);
        }
        // Type 0 is let through as well as CMSG_SIGNED, and both lead to the same kind of object;
        // the type is not passed on.
        if (type != 0 && type != CMSG_SIGNED) {
            fail(CRYPT_E_INVALID_MSG_TYPE, "only signed messages");
        }
        if (recipient != nullptr) {
            fail(ERROR_NOT_SUPPORTED, "recipients of enveloped messages");
        }
        return handOutMessage(std::make_shared<DecodedMessage>((flags & CMSG_DETACHED_FLAG) != 0, stream));
    });
}

BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD param, DWORD index, void* out, DWORD* size) {
    return guarded("CryptMsgGetParam", selectorOf(param), BOOL(0), [&] {
        // Which parameters exist, and whether they can be read yet, is left to the message object;
        // this function only finds it and passes the arguments on.
        liveMessage(message)->param(param, index, out, size);
        return BOOL(1);
    });
}

BOOL CryptMsgControl(HCRYPTMSG message, DWORD flags, DWORD control, const void* parameter) {
    return guarded("CryptMsgControl", selectorOf(control), BOOL(0), [&] {
        // The handle is looked up before the flags are tested, so a handle that is not live is
        // reported first.
        const auto object = liveMessage(message);
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        object->control(control, parameter);
        return BOOL(1);
    });
}

BOOL CryptMsgClose(HCRYPTMSG message) {
    return guarded("CryptMsgClose", std::string(), BOOL(0), [&] {
        // Closing null succeeds and does nothing. A pointer that is not registered as a message,
        // such as one already closed, is an error here, whereas CertFreeCertificateChain has no
        // result to report it with.
        if (message != nullptr && !LiveObjects::instance().release(message, ObjectKind::Message)) {
            fail(ERROR_INVALID_HANDLE, "not a live message");
        }
        return BOOL(1);
    });
}
