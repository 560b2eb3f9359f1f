// Certificate contexts, their properties and names, and certificates' private keys.
#include "boundary.h"
#include "certificates.h"
#include "exports.h"
#include "gost_engine.h"
#include "handles.h"
#include "names.h"
#include "objects.h"
#include "output.h"
#include "stores.h"

#include <cstring>

using namespace capi_standin;

namespace {

// Either bit is enough, and any further bits are ignored.
void checkEncoding(DWORD encoding) {
    if ((encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
        fail(E_INVALIDARG, "unknown encoding type");
    }
}

// The count convention of the name functions: the characters with the NUL; with room for fewer, as many as fit
// and the NUL.
DWORD deliverWide(const std::u32string& text, wchar_t* out, DWORD characters) {
    // This test also protects the subtraction below: characters is unsigned, so 0 minus 1 would
    // wrap to a huge count. A text of 5 characters is reported as 6.
    if (out == nullptr || characters == 0) {
        return static_cast<DWORD>(text.size() + 1);
    }
    // With 5 characters of text and room for 4, count is 3: three characters and the NUL are
    // written and 4 is returned.
    const std::size_t count = std::min<std::size_t>(text.size(), characters - 1);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<wchar_t>(text[i]);
    }
    out[count] = L'\0';
    return static_cast<DWORD>(count + 1);
}

// Takes the first attribute with that OID in the order of the encoded name, from the issuer or the
// subject; a name without one gives an empty text.
std::u32string attributeText(const Certificate& certificate, bool issuer, const char* oid) {
    const Tlv& name = issuer ? certificate.parts().issuer : certificate.parts().subject;
    for (const Rdn& rdn : parseName(name.start, name.total)) {
        for (const NameAttribute& attribute : rdn) {
            if (attribute.oid == oid) {
                return valueText(attribute.value);
            }
        }
    }
    return std::u32string();
}

// Deliver the OIDs of an extended key usage extension as a flat CERT_ENHKEY_USAGE.
void deliverUsages(const std::vector<std::string>& oids, CERT_ENHKEY_USAGE* out, DWORD* size) {
    // The structure comes first, then the pointer array, then the strings. Positions are offsets,
    // and string i belongs to the slot at array + i * sizeof(char*), so with 8-byte pointers the
    // second OID uses array + 8. With no OIDs the count is 0 and no array is reserved.
    FlatBuilder flat(sizeof(CERT_ENHKEY_USAGE));
    flat.set<DWORD>(offsetof(CERT_ENHKEY_USAGE, count), static_cast<DWORD>(oids.size()));
    if (!oids.empty()) {
        const std::size_t array = flat.reserve(oids.size() * sizeof(char*));
        flat.pointTo(offsetof(CERT_ENHKEY_USAGE, oids), array);
        for (std::size_t i = 0; i < oids.size(); ++i) {
            flat.text(array + i * sizeof(char*), oids[i]);
        }
    }
    flat.deliver(out, size);
}

}  // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* data, DWORD length) {
    return guarded("CertCreateCertificateContext", std::string(), PCCERT_CONTEXT(nullptr), [&] {
        checkEncoding(encoding);
        if (data == nullptr || length == 0) {
            fail(E_INVALIDARG, "no certificate bytes");
        }
        return handOut(std::make_shared<Certificate>(data, length));
    });
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT certificate) {
    return guarded("CertDuplicateCertificateContext", std::string(), PCCERT_CONTEXT(nullptr), [&] {
        // Null is answered with null and is not a failure; any other context must be live, and its
        // object is handed out again without parsing the bytes anew.
        if (certificate == nullptr) {
            return PCCERT_CONTEXT(nullptr);
        }
        return handOut(liveCertificate(certificate));
    });
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate) {
    return guarded("CertFreeCertificateContext", std::string(), BOOL(0), [&] {
        // Null succeeds without a look-up. For any other pointer release must find a live
        // certificate, otherwise the call fails with ERROR_INVALID_HANDLE.
        if (certificate != nullptr && !LiveObjects::instance().release(certificate, ObjectKind::Certificate)) {
            fail(ERROR_INVALID_HANDLE, "not a live certificate context");
        }
        return BOOL(1);
    });
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD id, void* out, DWORD* size) {
    return guarded("CertGetCertificateContextProperty", selectorOf(id), BOOL(0), [&] {
        const auto object = liveCertificate(certificate);
        // The thumbprint comes from the certificate object, not from the property set, so it is
        // answered before the set is read.
        if (id == CERT_SHA1_HASH_PROP_ID) {
            deliver(object->thumbprint(), out, size);
            return BOOL(1);
        }
        // A local copy, so what is delivered below does not change if another call updates the
        // properties meanwhile.
        const PropertySet properties = object->properties();
        if (id == CERT_KEY_PROV_INFO_PROP_ID) {
            if (!properties.keyProv) {
                fail(CRYPT_E_NOT_FOUND);
            }
            deliverKeyProvInfo(*properties.keyProv, out, size);
            return BOOL(1);
        }
        const auto found = properties.values.find(id);
        if (found == properties.values.end()) {
            fail(CRYPT_E_NOT_FOUND);
        }
        deliver(found->second, out, size);
        return BOOL(1);
    });
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD id, DWORD /*flags*/, const void* data) {
    return guarded("CertSetCertificateContextProperty", selectorOf(id), BOOL(0), [&] {
        const auto object = liveCertificate(certificate);
        if (id == CERT_SHA1_HASH_PROP_ID) {
            fail(E_INVALIDARG, "the thumbprint is computed");
        }
        // The caller's structure is copied before anything changes, so a malformed one changes nothing.
        std::optional<KeyProvInfo> link;
        Bytes bytes;
        if (id == CERT_KEY_PROV_INFO_PROP_ID && data != nullptr) {
            link = copyKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(data));
        } else if (data != nullptr) {
            // Any other property arrives as a blob. Length 0 is allowed, even with a null pointer,
            // and stores an empty value. That differs from null data, which removes the property,
            // so that a later read fails with CRYPT_E_NOT_FOUND.
            const auto& blob = *static_cast<const CRYPTOAPI_BLOB*>(data);
            if (blob.length > 0 && blob.data == nullptr) {
                fail(E_INVALIDARG, "blob without bytes");
            }
            bytes.assign(blob.data, blob.data + blob.length);
        }
        // With null data link is still empty, so assigning it removes the key link just as erase
        // removes another value; removing what was never set succeeds too.
        object->updateProperties([&](PropertySet& properties) {
            if (id == CERT_KEY_PROV_INFO_PROP_ID) {
                properties.keyProv = link;
            } else if (data == nullptr) {
                properties.values.erase(id);
            } else {
                properties.values[id] = bytes;
            }
        });
        return BOOL(1);
    });
}

DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* parameter, wchar_t* out,
                         DWORD characters) {
    return guarded("CertGetNameStringW", std::string(), DWORD(0), [&] {
        const auto object = liveCertificate(certificate);
        std::u32string text;
        // Only a look-up by attribute OID yields text. Another type or a null parameter is not an
        // error: the text stays empty and the result is 1, for the NUL alone.
        if (type == CERT_NAME_ATTR_TYPE && parameter != nullptr) {
            text = attributeText(*object, (flags & CERT_NAME_ISSUER_FLAG) != 0, static_cast<const char*>(parameter));
        }
        return deliverWide(text, out, characters);
    });
}

DWORD CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD flags, wchar_t* out, DWORD characters) {
    return guarded("CertNameToStrW", std::string(), DWORD(0), [&] {
        checkEncoding(encoding);
        // A blob of length 0 may carry a null pointer; it passes on to the parser and ends as the
        // empty text.
        if (name == nullptr || (name->length > 0 && name->data == nullptr)) {
            fail(E_INVALIDARG);
        }
        // Only the low 16 bits choose the form of the name; flags above them pass this test and
        // change nothing.
        if ((flags & 0xFFFF) != CERT_OID_NAME_STR) {
            fail(ERROR_NOT_SUPPORTED, "only the OID form of names");
        }
        std::u32string text;
        try {
            text = nameText(parseName(name->data, name->length));
        } catch (const Failure&) {
            // An empty or undecodable name reads as the empty text.
        }
        return deliverWide(text, out, characters);
    });
}

// The result points into the caller's own array, so it lives as long as that array and is not to
// be freed. Entries without an OID are skipped, and the first match wins.
CERT_EXTENSION* CertFindExtension(const char* oid, DWORD count, CERT_EXTENSION* extensions) {
    return guarded("CertFindExtension", std::string(), static_cast<CERT_EXTENSION*>(nullptr), [&] {
        if (oid == nullptr || (count > 0 && extensions == nullptr)) {
            fail(E_INVALIDARG);
        }
        for (DWORD i = 0; i < count; ++i) {
            if (extensions[i].oid != nullptr && std::strcmp(extensions[i].oid, oid) == 0) {
                return &extensions[i];
            }
        }
        fail(CRYPT_E_NOT_FOUND);
    });
}

BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT certificate, DWORD /*flags*/, CERT_ENHKEY_USAGE* out, DWORD* size) {
    return guarded("CertGetEnhancedKeyUsage", std::string(), BOOL(0), [&] {
        const auto object = liveCertificate(certificate);
        for (const Tlv& extension : object->parts().extensions) {
            DerReader fields(extension);
            if (oidText(fields.next(0x06)) != "2.5.29.37") {
                continue;
            }
            // The critical flag is optional, as DER omits it when false. Without this step an
            // extension that carries it would not get past the next read, which wants tag 0x04.
            if (fields.peek(0x01)) {
                fields.next();
            }
            const Tlv value = fields.next(0x04);
            // The OCTET STRING wraps a DER value of its own, so its content is parsed afresh: a
            // SEQUENCE whose members are the usage OIDs.
            const Tlv sequence = singleTlv(value.content, value.length);
            if (sequence.tag != 0x30) {
                fail(CRYPT_E_ASN1_BADTAG, "not a SEQUENCE of OIDs");
            }
            std::vector<std::string> oids;
            DerReader usages(sequence);
            while (!usages.atEnd()) {
                oids.push_back(oidText(usages.next(0x06)));
            }
            deliverUsages(oids, out, size);
            return BOOL(1);
        }
        // No extension means any usage: the documented answer sets the last error on success.
        deliverUsages({}, out, size);
        // Set after the delivery, so a delivery that fails reports its own error instead.
        lastError() = CRYPT_E_NOT_FOUND;
        return BOOL(1);
    });
}

// Follows the certificate's key link to a provider and container, and checks that a public key is
// stored there and that the certificate's key suits the provider. The handle is registered only
// after these checks, so a refused call leaves none behind.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* /*parameters*/,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* out, DWORD* spec, BOOL* callerFree) {
    return guarded(
        "CryptAcquireCertificatePrivateKey", std::string(), BOOL(0),
        [&] {
            if (out == nullptr) {
                fail(E_INVALIDARG);
            }
            *out = 0;
            const auto object = liveCertificate(certificate);
            const PropertySet properties = object->properties();
            if (!properties.keyProv) {
                fail(CRYPT_E_NO_KEY_PROPERTY);
            }
            // Refers into the local copy of the properties, which must stay alive as long as link
            // is used.
            const KeyProvInfo& link = *properties.keyProv;
            const Provider provider = Providers::instance().resolve(link.provider, link.type);
            auto context = openContainer(provider, link.container);
            const ContainerStore store = context->store();
            const auto keyOf = [&](DWORD keySpec) {
                return store.file(context->container(), "pub" + std::to_string(keySpec) + ".der");
            };
            // The other key slot is tried when the linked one has no file: for AT_KEYEXCHANGE,
            // which is 1, pub1.der is read first and then pub2.der. Any other spec falls back to
            // AT_KEYEXCHANGE.
            const DWORD other = link.keySpec == AT_KEYEXCHANGE ? AT_SIGNATURE : AT_KEYEXCHANGE;
            auto key = keyOf(link.keySpec);
            if (!key) {
                key = keyOf(other);
            }
            if (!key) {
                fail(NTE_NO_KEY, "the container holds no key");
            }
            // An RSA certificate has no GOST family and fails here, as does a 2012-512 certificate
            // linked to a 2012-256 provider.
            const auto family = familyOfKeyOid(parsePublicKeyInfo(object->parts().publicKeyInfo).oid);
            if (!family || *family != provider.family) {
                fail(NTE_BAD_PROV_TYPE, "the certificate's key is not of the provider's family");
            }
            // Compares the whole encoded public key info byte for byte, and only when the caller
            // asks for it with the flag.
            if ((flags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) != 0 && object->parts().publicKeyInfo.bytes() != *key) {
                fail(NTE_BAD_PUBLIC_KEY, "the certificate is not of the container's key");
            }
            *out = Handles::instance().addProvider(std::move(context));
            if (spec != nullptr) {
                *spec = link.keySpec;
            }
            // Each successful call adds a handle of its own, so the caller is told to release it.
            if (callerFree != nullptr) {
                *callerFree = 1;
            }
            return BOOL(1);
        },
        [&] {
            // out is tested again because a null out is itself one of the failures of this call.
            if (out != nullptr) {
                *out = 0;
            }
        });
}
