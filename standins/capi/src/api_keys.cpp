// Keys of containers and imported public keys.
#include "boundary.h"
#include "certificate_der.h"
#include "der.h"
#include "exports.h"
#include "gost_engine.h"
#include "handles.h"
#include "output.h"

using namespace capi_standin;

namespace {

// Largest certificate CryptSetKeyParam accepts; its length comes from the DER header alone.
constexpr std::size_t kCertificateLimit = 1 << 20;

// Gives names such as pub1.der or cert2.der. CryptVerifySignature and checkSignerCertificate put
// the same names together themselves, so a change of the scheme must be made there too.
std::string fileOf(const char* kind, DWORD spec) {
    return std::string(kind) + std::to_string(spec) + ".der";
}

// Tested before a spec from the caller becomes part of a file name, so that other numbers do not
// reach the container's store.
bool knownSpec(DWORD spec) {
    return spec == AT_KEYEXCHANGE || spec == AT_SIGNATURE;
}

// The encoding and message functions have their own copies of this test in unnamed namespaces, so
// a change here does not reach them.
void checkEncoding(DWORD encoding) {
    if ((encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
        fail(E_INVALIDARG, "unknown encoding type");
    }
}

// The SubjectPublicKeyInfo of a key handle.
Bytes publicKeyOf(const KeyObject& key) {
    // An imported handle holds the whole key, while a container handle holds only context and spec
    // and reads the file on each call. The file can therefore be missing although the handle is
    // live, which is the error below.
    if (key.imported()) {
        return key.publicKeyInfo;
    }
    auto bytes = key.context->store().file(key.context->container(), fileOf("pub", key.spec));
    if (!bytes) {
        fail(NTE_NO_KEY, "the key is gone from its container");
    }
    return std::move(*bytes);
}

ALG_ID keyAlgorithm(const Bytes& publicKeyInfo) {
    // The algorithm is derived from the OID inside the key itself, so it is right for an imported
    // key whose family differs from the provider's.
    const PublicKeyInfo info = parsePublicKeyInfo(singleTlv(publicKeyInfo.data(), publicKeyInfo.size()));
    const auto family = familyOfKeyOid(info.oid);
    if (!family) {
        fail(NTE_BAD_ALGID, "not a GOST key");
    }
    return familyInfo(*family).keyAlgId;
}

void storeCertificate(const KeyObject& key, const BYTE* data) {
    if (key.imported()) {
        fail(NTE_BAD_KEY, "an imported key has no container");
    }
    if (data == nullptr) {
        fail(E_INVALIDARG);
    }
    // CryptSetKeyParam has no length argument, so the extent is taken from the certificate's own
    // header, and the caller's buffer must really hold that many bytes. The limit bounds a wrong
    // header at 1048576 bytes.
    const std::size_t length = claimedLength(data, kCertificateLimit);
    const CertificateParts certificate = parseCertificate(data, length);
    ProviderContext& context = *key.context;
    const std::string& container = context.container();
    const ContainerStore store = context.store();
    const auto publicKey = store.file(container, fileOf("pub", key.spec));
    // The two encodings are compared byte for byte, so the same key with differently encoded
    // parameters does not match. A missing public key file is reported with the same error.
    if (!publicKey || certificate.publicKeyInfo.bytes() != *publicKey) {
        fail(NTE_BAD_PUBLIC_KEY, "the certificate is not of this key");
    }
    // A context without a PIN is stopped only if the container has one; a container without a PIN
    // accepts the write.
    const bool locked = context.withPin([](const std::string* pin) { return pin == nullptr; });
    if (locked && store.meta(container).pin) {
        fail(SCARD_W_CARD_NOT_AUTHENTICATED, "the container's PIN was not presented");
    }
    // KP_CERTIFICATE reads this file back, and opening a message to encode falls back to it when
    // the caller supplies no matching certificate.
    store.writeFile(container, fileOf("cert", key.spec), Bytes(data, data + length));
}

}  // namespace

BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID spec, DWORD flags, HCRYPTKEY* out) {
    return guarded(
        "CryptGenKey", selectorOf(spec), BOOL(0),
        [&] {
            if (out == nullptr) {
                fail(E_INVALIDARG);
            }
            *out = 0;
            const auto context = Handles::instance().provider(provider);
            // The parameter is typed as an algorithm, but only the two key specs are accepted; the
            // algorithm itself follows from the provider's family.
            if (!knownSpec(spec)) {
                fail(NTE_BAD_ALGID, "unknown key spec");
            }
            // The upper half of the flags is a key size, which the family fixes anyway.
            if ((flags & 0xFFFF & ~CRYPT_EXPORTABLE) != 0) {
                fail(NTE_BAD_FLAGS);
            }
            if (context->verification()) {
                fail(NTE_PERM, "a verification context makes no keys");
            }
            const FamilyInfo& family = familyInfo(context->provider().family);
            // A null keyOid marks a family that has hashes but no key type of its own.
            if (family.keyOid == nullptr) {
                fail(NTE_BAD_ALGID, "the provider makes no keys");
            }
            gostEngine();
            const std::string& container = context->container();
            const ContainerStore store = context->store();
            // The PIN is settled before generateKey runs, so a refused call neither generates a
            // key nor changes the container.
            const bool locked = context->withPin([](const std::string* pin) { return pin == nullptr; });
            if (locked && store.meta(container).pin) {
                fail(SCARD_W_CARD_NOT_AUTHENTICATED, "the container's PIN was not presented");
            }
            // A parameter set chosen on the context takes precedence over the family's default.
            // The same value goes to generateKey and storeKey, so the stored description agrees
            // with the key.
            const std::string paramSet = context->paramSet().value_or(family.defaultParamSet);
            const Pkey key = generateKey(family, paramSet);
            // Storing happens inside the callback because that is where the PIN is available. The
            // pointer can be null here, but after the test above only for a container that has no
            // PIN.
            context->withPin([&](const std::string* pin) {
                store.storeKey(container, spec, key.get(), pin, (flags & CRYPT_EXPORTABLE) != 0, family.keyOid,
                               paramSet);
            });
            // The handle gets no key material, only context and spec; later calls fetch what they
            // need from the container.
            auto handle = std::make_shared<KeyObject>();
            handle->context = context;
            handle->spec = spec;
            *out = Handles::instance().addKey(std::move(handle));
            return BOOL(1);
        },
        [&] {
            if (out != nullptr) {
                *out = 0;
            }
        });
}

BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD spec, HCRYPTKEY* out) {
    return guarded(
        "CryptGetUserKey", selectorOf(spec), BOOL(0),
        [&] {
            if (out == nullptr) {
                fail(E_INVALIDARG);
            }
            *out = 0;
            const auto context = Handles::instance().provider(provider);
            // The order of the tests matters: the file is looked up only when the context is not
            // for verification and the spec is known. All three cases give the same NTE_NO_KEY.
            if (context->verification() || !knownSpec(spec) ||
                !context->store().file(context->container(), fileOf("pub", spec))) {
                fail(NTE_NO_KEY);
            }
            auto handle = std::make_shared<KeyObject>();
            handle->context = context;
            handle->spec = spec;
            *out = Handles::instance().addKey(std::move(handle));
            return BOOL(1);
        },
        [&] {
            if (out != nullptr) {
                *out = 0;
            }
        });
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    return guarded("CryptDestroyKey", std::string(), BOOL(0), [&] {
        Handles::instance().destroyKey(key);
        return BOOL(1);
    });
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD flags) {
    return guarded("CryptGetKeyParam", selectorOf(param), BOOL(0), [&] {
        const auto object = Handles::instance().key(key);
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        if (param == KP_CERTIFICATE) {
            // An imported key does have a context, but its spec was not set at import, so looking
            // in that context's container could not find its certificate. It is answered as having
            // none.
            const auto certificate = object->imported() ? std::nullopt
                                                        : object->context->store().file(object->context->container(),
                                                                                        fileOf("cert", object->spec));
            if (!certificate) {
                fail(SCARD_E_NO_SUCH_CERTIFICATE);
            }
            deliver(*certificate, data, size);
        } else if (param == KP_ALGID) {
            const ALG_ID algorithm = keyAlgorithm(publicKeyOf(*object));
            deliver(&algorithm, sizeof algorithm, data, size);
        } else {
            fail(NTE_BAD_TYPE);
        }
        return BOOL(1);
    });
}

BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD flags) {
    return guarded("CryptSetKeyParam", selectorOf(param), BOOL(0), [&] {
        const auto object = Handles::instance().key(key);
        // The parameter is tested before the flags here, so an unknown parameter with nonzero
        // flags gives NTE_BAD_TYPE; CryptGetKeyParam tests them the other way round and gives
        // NTE_BAD_FLAGS.
        if (param != KP_CERTIFICATE) {
            fail(NTE_BAD_TYPE);
        }
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        storeCertificate(*object, data);
        return BOOL(1);
    });
}

BOOL CryptExportPublicKeyInfo(HCRYPTPROV provider, DWORD spec, DWORD encoding, CERT_PUBLIC_KEY_INFO* out, DWORD* size) {
    return guarded("CryptExportPublicKeyInfo", selectorOf(spec), BOOL(0), [&] {
        const auto context = Handles::instance().provider(provider);
        checkEncoding(encoding);
        // A verification context or an unknown spec becomes the same empty result as a missing
        // file, so one test below covers them all.
        const auto bytes = context->verification() || !knownSpec(spec)
                               ? std::nullopt
                               : context->store().file(context->container(), fileOf("pub", spec));
        if (!bytes) {
            fail(NTE_NO_KEY);
        }
        const PublicKeyInfo info = parsePublicKeyInfo(singleTlv(bytes->data(), bytes->size()));
        // The builder starts with room for the fixed structure; each offset names the member that
        // is to describe the OID, parameters or key bits added with it. The result is delivered as
        // one block, so the caller has a single buffer to size and free.
        FlatBuilder flat(sizeof(CERT_PUBLIC_KEY_INFO));
        flat.text(offsetof(CERT_PUBLIC_KEY_INFO, algorithm.oid), info.oid);
        flat.blob(offsetof(CERT_PUBLIC_KEY_INFO, algorithm.parameters), info.parameters);
        flat.bitBlob(offsetof(CERT_PUBLIC_KEY_INFO, publicKey), info.key, info.unusedBits);
        flat.deliver(out, size);
        return BOOL(1);
    });
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV provider, DWORD encoding, CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* out) {
    return guarded(
        "CryptImportPublicKeyInfo", std::string(), BOOL(0),
        [&] {
            if (out == nullptr || info == nullptr || info->algorithm.oid == nullptr) {
                fail(E_INVALIDARG);
            }
            *out = 0;
            const auto context = Handles::instance().provider(provider);
            checkEncoding(encoding);
            if (!familyOfKeyOid(info->algorithm.oid)) {
                fail(NTE_BAD_ALGID, "not a GOST key");
            }
            // The last octet of a bit string can have at most 7 unused bits, and the narrowing
            // cast below relies on this range. Null data is accepted where the length is zero and
            // gives an empty value.
            if (info->publicKey.unusedBits > 7 || (info->publicKey.length > 0 && info->publicKey.data == nullptr) ||
                (info->algorithm.parameters.length > 0 && info->algorithm.parameters.data == nullptr)) {
                fail(E_INVALIDARG);
            }
            PublicKeyInfo parts;
            parts.oid = info->algorithm.oid;
            parts.parameters.assign(info->algorithm.parameters.data,
                                    info->algorithm.parameters.data + info->algorithm.parameters.length);
            parts.key.assign(info->publicKey.data, info->publicKey.data + info->publicKey.length);
            parts.unusedBits = static_cast<std::uint8_t>(info->publicKey.unusedBits);
            // No spec is set: an imported handle is described by publicKeyInfo alone, and
            // functions that need a container must test imported() first.
            auto handle = std::make_shared<KeyObject>();
            handle->context = context;
            handle->publicKeyInfo = encodePublicKeyInfo(parts);
            // The decoded key is thrown away; this is a trial, so that an undecodable key fails at
            // import and not later in CryptVerifySignature, which decodes the bytes again.
            if (!decodePublicKeyInfo(handle->publicKeyInfo)) {
                fail(NTE_BAD_PUBLIC_KEY, "OpenSSL cannot decode the public key");
            }
            *out = Handles::instance().addKey(std::move(handle));
            return BOOL(1);
        },
        [&] {
            if (out != nullptr) {
                *out = 0;
            }
        });
}
