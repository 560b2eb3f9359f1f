/*
 * Implements GOST digests, raw signatures and key pairs on top of the gost engine, plus SHA-256
 * from OpenSSL itself. Two tables drive it: one says which mechanisms exist and with what sizes
 * and flags, the other maps digest mechanisms to engine algorithms. Keys live outside as attribute
 * maps: generation and import pull an OpenSSL key apart into two such maps, and signing rebuilds
 * an OpenSSL key from the private one on each call. The engine pointer is the state shared by the
 * whole process; it is bound on first use under a mutex. Failures leave as exceptions carrying the
 * PKCS#11 return value, with the OpenSSL error queue emptied first when its text is used.
 */
#include "gost_crypto.h"

#include "object_store.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace softtoken::crypto {
namespace {

using objects::boolBytes;
using objects::find;
using objects::ulongBytes;

// Key sizes are in bits and are 0 for digests, which have no key. The last three fields go
// unchanged into the answer of mechanismInfo.
struct MechanismRow {
    CK_MECHANISM_TYPE mechanism;
    CK_ULONG minKeySize;
    CK_ULONG maxKeySize;
    CK_FLAGS flags;
};

// Both implemented and mechanismInfo read this table, so a row added here changes both answers. A
// new digest also needs a row in digests below, or Digest::check refuses it.
constexpr MechanismRow mechanisms[] = {
    {CKM_GOSTR3410_KEY_PAIR_GEN, 256, 256, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410, 256, 256, CKF_HW | CKF_SIGN},
    {CKM_GOSTR3411, 0, 0, CKF_HW | CKF_DIGEST},
    {gost::CKM_GOSTR3410_512_KEY_PAIR_GEN, 512, 512, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {gost::CKM_GOSTR3410_512, 512, 512, CKF_HW | CKF_SIGN},
    {gost::CKM_GOSTR3411_2012_256, 0, 0, CKF_HW | CKF_DIGEST},
    {gost::CKM_GOSTR3411_2012_512, 0, 0, CKF_HW | CKF_DIGEST},
    {CKM_SHA256, 0, 0, CKF_DIGEST},
};

// Ties a digest mechanism to its OpenSSL algorithm and to the one DER parameter a caller may pass
// with it.
struct DigestRow {
    CK_MECHANISM_TYPE mechanism;
    int nid;  // NID_undef: SHA-256 from OpenSSL's default provider
    gost::DerOid parameter;
};

constexpr DigestRow digests[] = {
    {CKM_GOSTR3411, NID_id_GostR3411_94, gost::derOid(gost::digest94Der)},
    {gost::CKM_GOSTR3411_2012_256, NID_id_GostR3411_2012_256, gost::derOid(gost::digest2012_256Der)},
    {gost::CKM_GOSTR3411_2012_512, NID_id_GostR3411_2012_512, gost::derOid(gost::digest2012_512Der)},
    {CKM_SHA256, NID_undef, {nullptr, 0}},
};

// The pointer leads into the constant table, so it stays valid and must not be freed. Null means
// the mechanism is no digest.
const DigestRow* digestRow(CK_MECHANISM_TYPE mechanism) {
    for (const DigestRow& row : digests) {
        if (row.mechanism == mechanism) {
            return &row;
        }
    }
    return nullptr;
}

// The sizes must be compared first: std::equal takes its length from the first range and would
// read past the end of a shorter DER value.
bool equals(const Bytes& bytes, gost::DerOid der) {
    return bytes.size() == der.size && std::equal(bytes.begin(), bytes.end(), der.data);
}

Bytes bytesOf(gost::DerOid der) {
    return Bytes(der.data, der.data + der.size);
}

// Reports the oldest queued OpenSSL error after the given text, or the text alone when the queue
// is empty. The remaining errors are cleared, because otherwise the next failure on this thread
// would report a stale reason.
[[noreturn]] void opensslFailure(const char* what) {
    std::string text = what;
    const unsigned long error = ERR_get_error();
    if (error != 0) {
        char reason[256];
        ERR_error_string_n(error, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    ERR_clear_error();
    throw Failure(CKR_FUNCTION_FAILED, text);
}

// Turns a missing engine into CKR_GENERAL_ERROR. The pointer is borrowed from gostEngine, so
// callers must not free it.
ENGINE* requireEngine() {
    ENGINE* engine = gostEngine();
    if (engine == nullptr) {
        throw Failure(CKR_GENERAL_ERROR, "the gost engine cannot be loaded");
    }
    return engine;
}

// Matches the complete DER encoding, tag and length included. A null result is how signingKey,
// generate and fromKey recognise a parameter set they must refuse.
const gost::ParamSet* paramSet(const Bytes& der) {
    for (const gost::ParamSet& set : gost::paramSets) {
        if (equals(der, set.der)) {
            return &set;
        }
    }
    return nullptr;
}

// Goes by the length of the encoding alone, so a set whose DER is as long as paramSetCryptoProA
// counts as one too. Keep that in mind when adding to gost::paramSets, since generate allows the
// 94 digest just for these sets.
bool isCryptoProSet(const gost::ParamSet& set) {
    return set.der.size == sizeof gost::paramSetCryptoProA;
}

// The gost engine's key type for a GOST key object, from its key type and digest parameter.
int keyNid(CK_KEY_TYPE keyType, const Bytes* digestParameter) {
    // For 512-bit keys the key type settles the matter and the digest parameter is not looked at.
    if (keyType == gost::CKK_GOSTR3410_512) {
        return NID_id_GostR3410_2012_512;
    }
    // The 2001 and 2012 keys of 256 bits share one PKCS#11 key type, so only the digest parameter
    // tells them apart. A key without one is taken as a 2012 key.
    if (digestParameter != nullptr && equals(*digestParameter, gost::derOid(gost::digest94Der))) {
        return NID_id_GostR3410_2001;
    }
    return NID_id_GostR3410_2012_256;
}

// In bytes. Both 256-bit kinds, 2001 and 2012, have 32.
std::size_t secretLength(int nid) {
    return nid == NID_id_GostR3410_2012_512 ? 64 : 32;
}

// SEQUENCE { parameter set } as the key's algorithm parameters; the gost engine needs no more to load a key.
ASN1_STRING* algorithmParameters(const Bytes& paramSetDer) {
    // The single length byte holds only for a parameter set DER below 128 bytes. A DER of 9 bytes,
    // for instance, gives 30 09 and then the 9 bytes, 11 in all.
    Bytes sequence = {0x30, static_cast<unsigned char>(paramSetDer.size())};
    sequence.insert(sequence.end(), paramSetDer.begin(), paramSetDer.end());
    ASN1_STRING* parameters = ASN1_STRING_new();
    // ASN1_STRING_set copies the bytes, so the local sequence may go out of scope. The caller owns
    // the returned string until it hands it on.
    if (parameters == nullptr || !ASN1_STRING_set(parameters, sequence.data(), static_cast<int>(sequence.size()))) {
        ASN1_STRING_free(parameters);
        opensslFailure("key parameters");
    }
    return parameters;
}

// Wraps the raw secret in a PKCS#8 structure and lets OpenSSL decode that into a key. Decoding
// relies on the ASN.1 methods that gostEngine registers, which is why the engine is required first
// although its pointer is not used here.
OpenSslPtr<EVP_PKEY, EVP_PKEY_free> loadPrivateKey(int nid, const Bytes& paramSetDer, const Bytes& secret) {
    requireEngine();
    OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(PKCS8_PRIV_KEY_INFO_new());
    // The copy comes from OpenSSL's allocator because the PKCS#8 structure takes it over and later
    // frees it with OpenSSL's own function.
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(secret.size()));
    if (info == nullptr || copy == nullptr) {
        OPENSSL_free(copy);
        opensslFailure("key info");
    }
    std::memcpy(copy, secret.data(), secret.size());
    ASN1_STRING* parameters = algorithmParameters(paramSetDer);
    // On success the structure owns both the parameters and the copy, and freeing them here would
    // free them twice. On failure they still belong to this function, and the copy is wiped as
    // well as freed because it holds the secret.
    if (!PKCS8_pkey_set0(info.get(), OBJ_nid2obj(nid), 0, V_ASN1_SEQUENCE, parameters, copy,
                         static_cast<int>(secret.size()))) {
        ASN1_STRING_free(parameters);
        OPENSSL_clear_free(copy, secret.size());
        opensslFailure("key info");
    }
    OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(EVP_PKCS82PKEY(info.get()));
    if (key == nullptr) {
        opensslFailure("loading the private key");
    }
    return key;
}

// The element TLVs of a DER SEQUENCE (short and long lengths); empty when it is not one.
std::vector<Bytes> sequenceElements(const unsigned char* data, std::size_t size) {
    std::vector<Bytes> elements;
    // Reads the tag and length at an offset, puts the content length in the reference and returns
    // how many bytes the two take. It returns 0 when the header or the content would run past the
    // data.
    const auto header = [&](std::size_t at, std::size_t& length) -> std::size_t {
        if (at + 2 > size) {
            return 0;
        }
        std::size_t used = 2;
        length = data[at + 1];
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            // A count of 0 is the indefinite form, which DER does not allow. Two length bytes are
            // the limit, so content may reach 65535 bytes.
            if (count == 0 || count > 2 || at + 2 + count > size) {
                return 0;
            }
            length = 0;
            // The length bytes are big-endian: 82 01 04 gives 1 * 256 + 4 = 260, with 4 header
            // bytes used.
            for (std::size_t index = 0; index < count; ++index) {
                length = length * 256 + data[at + 2 + index];
            }
            used += count;
        }
        return at + used + length <= size ? used : 0;
    };
    std::size_t length = 0;
    const std::size_t outer = header(0, length);
    // The check on outer has to come first, since it is what keeps data[0] from being read when
    // there are no bytes.
    if (outer == 0 || data[0] != 0x30) {
        return elements;
    }
    for (std::size_t at = outer; at < outer + length;) {
        std::size_t inner = 0;
        const std::size_t used = header(at, inner);
        // A broken element discards those already collected, so a caller never works with part of
        // a sequence. For a sound one the header is at least 2 bytes, so the loop advances even
        // over empty content.
        if (used == 0) {
            return {};
        }
        elements.emplace_back(data + at, data + at + used + inner);
        at += used + inner;
    }
    return elements;
}

// The parts of a public key as copies, independent of the OpenSSL key they were read from.
struct PublicParts {
    Bytes value;        // X then Y, little-endian: the OCTET STRING content of the subjectPublicKey
    Bytes paramSet;     // DER of the key's parameter set
    Bytes digestParam;  // DER of its digest parameter, empty when the key names none
};

// Has OpenSSL encode the key as a SubjectPublicKeyInfo and reads the parts from that, so no
// engine-specific accessor is needed.
PublicParts publicParts(EVP_PKEY* key) {
    X509_PUBKEY* raw = nullptr;
    if (!X509_PUBKEY_set(&raw, key)) {
        opensslFailure("encoding the public key");
    }
    // The bits and the algorithm fetched below point into this structure, so it must live until
    // the parts have been copied.
    const OpenSslPtr<X509_PUBKEY, X509_PUBKEY_free> publicKey(raw);
    const unsigned char* bits = nullptr;
    int bitsLength = 0;
    X509_ALGOR* algorithm = nullptr;
    X509_PUBKEY_get0_param(nullptr, &bits, &bitsLength, &algorithm, publicKey.get());
    PublicParts parts;
    // The key bytes are one OCTET STRING: 04 40 <64> or 04 81 80 <128>.
    const std::size_t skip = bitsLength > 2 && bits[1] == 0x81 ? 3 : 2;
    if (bitsLength < 2 || bits[0] != 0x04 || static_cast<std::size_t>(bitsLength) < skip) {
        throw Failure(CKR_FUNCTION_FAILED, "unexpected public key encoding");
    }
    // Drops the OCTET STRING header: 66 bytes less 2 leave 64 for a 256-bit key, 131 less 3 leave
    // 128 for a 512-bit one.
    parts.value.assign(bits + skip, bits + bitsLength);
    int parameterType = 0;
    const void* parameter = nullptr;
    X509_ALGOR_get0(nullptr, &parameterType, &parameter, algorithm);
    if (parameterType != V_ASN1_SEQUENCE || parameter == nullptr) {
        throw Failure(CKR_FUNCTION_FAILED, "public key without parameters");
    }
    const auto* sequence = static_cast<const ASN1_STRING*>(parameter);
    const std::vector<Bytes> elements =
        sequenceElements(ASN1_STRING_get0_data(sequence), static_cast<std::size_t>(ASN1_STRING_length(sequence)));
    // Covers both malformed parameters and a well-formed but empty SEQUENCE, and so makes
    // elements[0] valid below.
    if (elements.empty()) {
        throw Failure(CKR_FUNCTION_FAILED, "unexpected key parameters");
    }
    parts.paramSet = elements[0];
    // The digest parameter is optional in the encoding. It stays empty here, and fromKey fills in
    // a default.
    if (elements.size() > 1) {
        parts.digestParam = elements[1];
    }
    return parts;
}

// Returns a copy, because the secret pointer leads into the PKCS#8 structure that is freed on
// return. The length check refuses an encoding that does not hold exactly the expected number of
// bytes, 32 or 64.
Bytes secretOf(EVP_PKEY* key, std::size_t expected) {
    const OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
    const unsigned char* secret = nullptr;
    int length = 0;
    if (info == nullptr || !PKCS8_pkey_get0(nullptr, &secret, &length, nullptr, info.get())) {
        opensslFailure("reading the private key");
    }
    if (static_cast<std::size_t>(length) != expected) {
        throw Failure(CKR_FUNCTION_FAILED, "unexpected private key length");
    }
    return Bytes(secret, secret + length);
}

// Both objects of a key pair with everything a key of that kind carries.
KeyPair pairOf(EVP_PKEY* key, int nid, const Bytes& digestParam, bool generated) {
    // The parameter set is read back from the key, while the digest parameter comes from the
    // caller, who has already settled on a template value or a default.
    const PublicParts parts = publicParts(key);
    const CK_KEY_TYPE keyType = nid == NID_id_GostR3410_2012_512 ? gost::CKK_GOSTR3410_512 : CKK_GOSTR3410;
    KeyPair pair;
    for (Attributes* object : {&pair.publicKey, &pair.privateKey}) {
        (*object)[CKA_KEY_TYPE] = ulongBytes(keyType);
        (*object)[CKA_GOSTR3410_PARAMS] = parts.paramSet;
        // Without a digest parameter both objects lack the attribute, and keyNid later reads that
        // absence as a 2012 key of 256 bits.
        if (!digestParam.empty()) {
            (*object)[CKA_GOSTR3411_PARAMS] = digestParam;
        }
    }
    pair.publicKey[CKA_CLASS] = ulongBytes(CKO_PUBLIC_KEY);
    pair.publicKey[CKA_VALUE] = parts.value;
    pair.privateKey[CKA_CLASS] = ulongBytes(CKO_PRIVATE_KEY);
    pair.privateKey[CKA_VALUE] = secretOf(key, secretLength(nid));
    // An imported key gets no generation mechanism from here.
    if (generated) {
        const Bytes mechanism = ulongBytes(nid == NID_id_GostR3410_2012_512 ? gost::CKM_GOSTR3410_512_KEY_PAIR_GEN
                                                                            : CKM_GOSTR3410_KEY_PAIR_GEN);
        pair.publicKey[CKA_KEY_GEN_MECHANISM] = mechanism;
        pair.privateKey[CKA_KEY_GEN_MECHANISM] = mechanism;
    }
    return pair;
}

// Template entries that must agree: the value from the public template, else the private one.
const Bytes* chosen(const Attributes& publicTemplate, const Attributes& privateTemplate, CK_ATTRIBUTE_TYPE type) {
    const Bytes* fromPublic = find(publicTemplate, type);
    const Bytes* fromPrivate = find(privateTemplate, type);
    // It is enough for one template to name the value. Only two differing values are an error, and
    // they are compared byte for byte.
    if (fromPublic != nullptr && fromPrivate != nullptr && *fromPublic != *fromPrivate) {
        throw Failure(CKR_TEMPLATE_INCONSISTENT, "the two templates disagree");
    }
    return fromPublic != nullptr ? fromPublic : fromPrivate;
}

// Class and key type may be left out, but when given they must match what the mechanism makes.
void checkTemplate(const Attributes& given, CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType) {
    // Generation makes the value itself. Without this check, generate would silently drop a value
    // from the template, since its emplace keeps existing entries.
    if (find(given, CKA_VALUE) != nullptr) {
        throw Failure(CKR_TEMPLATE_INCONSISTENT, "a key value in a generation template");
    }
    const std::optional<CK_ULONG> givenClass = objects::ulongOf(given, CKA_CLASS);
    const std::optional<CK_ULONG> givenType = objects::ulongOf(given, CKA_KEY_TYPE);
    if ((givenClass && *givenClass != objectClass) || (givenType && *givenType != keyType)) {
        throw Failure(CKR_TEMPLATE_INCONSISTENT, "class or key type does not fit the mechanism");
    }
}

}  // namespace

// Keeps the engine once it is bound. A failure is not remembered, so the next call tries again
// from the start.
ENGINE* gostEngine() {
    static std::mutex mutex;
    static ENGINE* engine = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (engine != nullptr) {
        return engine;
    }
    // The engine refuses a bind while another is under way (the token engine stand-in may be binding it): retry once.
    ERR_set_mark();
    ENGINE* bound = ENGINE_by_id("gost");
    if (bound == nullptr) {
        bound = ENGINE_by_id("gost");
    }
    // Removes the errors of a failed lookup but leaves those queued before the mark, so the retry
    // does not disturb the caller's error state.
    ERR_pop_to_mark();
    if (bound == nullptr) {
        return nullptr;
    }
    if (!ENGINE_init(bound)) {
        ENGINE_free(bound);
        ERR_clear_error();
        return nullptr;
    }
    ENGINE_free(bound);  // the functional reference from ENGINE_init keeps it
    // Done before the pointer is stored, and under the lock, so no caller gets the engine without
    // its ASN.1 methods.
    ENGINE_register_pkey_asn1_meths(bound);
    engine = bound;
    return engine;
}

bool implemented(CK_MECHANISM_TYPE mechanism) {
    return std::any_of(std::begin(mechanisms), std::end(mechanisms),
                       [mechanism](const MechanismRow& row) { return row.mechanism == mechanism; });
}

CK_MECHANISM_INFO mechanismInfo(CK_MECHANISM_TYPE mechanism) {
    for (const MechanismRow& row : mechanisms) {
        if (row.mechanism == mechanism) {
            return CK_MECHANISM_INFO{row.minKeySize, row.maxKeySize, row.flags};
        }
    }
    return CK_MECHANISM_INFO{0, 0, 0};
}

// Tells apart an unknown digest and a wrong parameter without starting anything, so it can run
// before a Digest is constructed.
CK_RV Digest::check(const CK_MECHANISM& mechanism) {
    const DigestRow* row = digestRow(mechanism.mechanism);
    if (row == nullptr) {
        return CKR_MECHANISM_INVALID;
    }
    // With length 0 the parameter pointer is not read, whatever it holds.
    if (mechanism.ulParameterLen == 0) {
        return CKR_OK;
    }
    const auto* parameter = static_cast<const unsigned char*>(mechanism.pParameter);
    // Comparing the sizes first keeps std::equal inside both buffers. The SHA-256 row has size 0,
    // so a non-empty parameter is refused for it.
    const bool own = row->parameter.size == mechanism.ulParameterLen &&
                     std::equal(parameter, parameter + mechanism.ulParameterLen, row->parameter.data);
    return own ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
}

Digest::Digest(CK_MECHANISM_TYPE mechanism) : context_(EVP_MD_CTX_new()) {
    const DigestRow* row = digestRow(mechanism);
    if (row == nullptr || context_ == nullptr) {
        throw Failure(CKR_MECHANISM_INVALID, "no digest");
    }
    int started = 0;
    if (row->nid == NID_undef) {
        // The context takes its own reference to the fetched algorithm, so this one may be
        // released at the end of the block.
        const OpenSslPtr<EVP_MD, EVP_MD_free> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
        started = sha256 != nullptr && EVP_DigestInit_ex(context_.get(), sha256.get(), nullptr);
    } else {
        // The engine is named explicitly: the process's default engine tables may belong to someone else.
        ENGINE* engine = requireEngine();
        const EVP_MD* digest = ENGINE_get_digest(engine, row->nid);
        started = digest != nullptr && EVP_DigestInit_ex(context_.get(), digest, engine);
    }
    if (!started) {
        opensslFailure("starting the digest");
    }
    // The size is known only once the context has been started, so this must follow the
    // initialisation.
    length_ = static_cast<std::size_t>(EVP_MD_CTX_get_size(context_.get()));
}

void Digest::update(const unsigned char* data, std::size_t size) {
    // An empty piece is skipped, so a null pointer with size 0 does not reach OpenSSL.
    if (size > 0 && !EVP_DigestUpdate(context_.get(), data, size)) {
        opensslFailure("digest update");
    }
}

// The buffer is not checked: it must have room for length() bytes, such as 32 for SHA-256. No
// update may follow.
void Digest::finish(unsigned char* out) {
    unsigned int written = 0;
    if (!EVP_DigestFinal_ex(context_.get(), out, &written)) {
        opensslFailure("digest final");
    }
}

std::optional<SigningKey> signingKey(const Attributes& privateKey) {
    const std::optional<CK_ULONG> keyType = objects::ulongOf(privateKey, CKA_KEY_TYPE);
    const Bytes* paramSetDer = find(privateKey, CKA_GOSTR3410_PARAMS);
    const Bytes* secret = find(privateKey, CKA_VALUE);
    if (objects::classOf(privateKey) != CKO_PRIVATE_KEY || !keyType || paramSetDer == nullptr || secret == nullptr) {
        return std::nullopt;
    }
    const gost::ParamSet* set = paramSet(*paramSetDer);
    const bool wide = *keyType == gost::CKK_GOSTR3410_512;
    // The key type, the width of the parameter set and the secret's length must all agree. A
    // 256-bit key type with a 512-bit set yields nullopt, even when the secret has a length that
    // fits one of them.
    if (set == nullptr || (!wide && *keyType != CKK_GOSTR3410) || set->wide != wide ||
        secret->size() != (wide ? 64u : 32u)) {
        return std::nullopt;
    }
    // Lengths are in bytes: the input is a finished hash of 32 or 64, and the signature is twice
    // as long.
    return wide ? SigningKey{gost::CKM_GOSTR3410_512, 64, 128} : SigningKey{CKM_GOSTR3410, 32, 64};
}

// Does no hashing of its own, so the data must already be a digest of exactly the key's input
// length.
Bytes sign(const Attributes& privateKey, const unsigned char* data, std::size_t size) {
    const std::optional<SigningKey> kind = signingKey(privateKey);
    if (!kind || size != kind->inputLength) {
        throw Failure(CKR_GENERAL_ERROR, "not a signing key for this input");
    }
    // The attributes can be dereferenced without a check because signingKey has just found them
    // present.
    const int nid = keyNid(*objects::ulongOf(privateKey, CKA_KEY_TYPE), find(privateKey, CKA_GOSTR3411_PARAMS));
    const auto key = loadPrivateKey(nid, *find(privateKey, CKA_GOSTR3410_PARAMS), *find(privateKey, CKA_VALUE));
    const OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(key.get(), requireEngine()));
    Bytes signature(kind->signatureLength);
    // Goes in as the room in the buffer and comes back as the bytes written, which must fill it
    // exactly.
    std::size_t length = signature.size();
    if (context == nullptr || EVP_PKEY_sign_init(context.get()) <= 0 ||
        EVP_PKEY_sign(context.get(), signature.data(), &length, data, size) <= 0 || length != signature.size()) {
        opensslFailure("signing");
    }
    return signature;
}

// Settles everything about the templates before the engine makes a key, so a refused template
// costs no generation.
KeyPair generate(CK_MECHANISM_TYPE mechanism, const Attributes& publicTemplate, const Attributes& privateTemplate) {
    const bool wide = mechanism == gost::CKM_GOSTR3410_512_KEY_PAIR_GEN;
    if (!wide && mechanism != CKM_GOSTR3410_KEY_PAIR_GEN) {
        throw Failure(CKR_MECHANISM_INVALID, "not a key-pair mechanism");
    }
    const CK_KEY_TYPE keyType = wide ? gost::CKK_GOSTR3410_512 : CKK_GOSTR3410;
    checkTemplate(publicTemplate, CKO_PUBLIC_KEY, keyType);
    checkTemplate(privateTemplate, CKO_PRIVATE_KEY, keyType);
    const Bytes* paramSetDer = chosen(publicTemplate, privateTemplate, CKA_GOSTR3410_PARAMS);
    if (paramSetDer == nullptr) {
        throw Failure(CKR_TEMPLATE_INCOMPLETE, "no key parameter set");
    }
    const gost::ParamSet* set = paramSet(*paramSetDer);
    if (set == nullptr || set->wide != wide) {
        throw Failure(CKR_ATTRIBUTE_VALUE_INVALID, "a parameter set outside the mechanism's");
    }
    const Bytes* digestParam = chosen(publicTemplate, privateTemplate, CKA_GOSTR3411_PARAMS);
    const bool digest94 = digestParam != nullptr && equals(*digestParam, gost::derOid(gost::digest94Der));
    // A digest parameter may be missing, the 94 digest, or the 2012 digest of the mechanism's own
    // width. The 94 digest passes here at either width and is narrowed down by the next check.
    if (digestParam != nullptr && !digest94 &&
        !equals(*digestParam, gost::derOid(wide ? gost::digest2012_512Der : gost::digest2012_256Der))) {
        throw Failure(CKR_ATTRIBUTE_VALUE_INVALID, "a digest parameter that does not fit the mechanism");
    }
    // The 94 digest makes a 2001 key, which exists only at 256 bits and here only with the sets
    // isCryptoProSet accepts.
    if (digest94 && (wide || !isCryptoProSet(*set))) {
        throw Failure(CKR_TEMPLATE_INCONSISTENT, "the 94 digest with a parameter set of 2012 keys");
    }
    const int nid = keyNid(keyType, digestParam);
    const OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_id(nid, requireEngine()));
    EVP_PKEY* made = nullptr;
    // The order matters: the parameter set can be given only after keygen has been initialised and
    // must be in place before the key is made.
    if (context == nullptr || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_ctrl_str(context.get(), "paramset", set->engineCode) <= 0 ||
        EVP_PKEY_keygen(context.get(), &made) <= 0) {
        opensslFailure("generating the key pair");
    }
    const OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(made);
    KeyPair pair = pairOf(key.get(), nid, digestParam != nullptr ? *digestParam : Bytes(), true);
    // The templates as sent, then what generation adds; the parameter set is the one asked for.
    for (const auto& [type, value] : publicTemplate) {
        // emplace leaves existing entries alone, so a template adds attributes but cannot replace
        // the class, key type or value that came from the key.
        pair.publicKey.emplace(type, value);
    }
    for (const auto& [type, value] : privateTemplate) {
        pair.privateKey.emplace(type, value);
    }
    // Stores the bytes the caller sent in place of those read back from the key.
    pair.publicKey[CKA_GOSTR3410_PARAMS] = *paramSetDer;
    pair.privateKey[CKA_GOSTR3410_PARAMS] = *paramSetDer;
    objects::addDefaults(pair.publicKey, true);
    objects::addDefaults(pair.privateKey, true);
    return pair;
}

KeyPair fromKey(EVP_PKEY* key) {
    const int nid = EVP_PKEY_get_base_id(key);
    if (nid != NID_id_GostR3410_2001 && nid != NID_id_GostR3410_2012_256 && nid != NID_id_GostR3410_2012_512) {
        throw Failure(CKR_KEY_TYPE_INCONSISTENT, "not a GOST key");
    }
    // Read ahead of pairOf, which needs the digest parameter as an argument and encodes the key
    // once more for the rest.
    Bytes digestParam = publicParts(key).digestParam;
    // Naming the digest explicitly matters for 2001 keys: without it keyNid would take the stored
    // key for a 2012 one and sign with the wrong algorithm.
    if (digestParam.empty()) {
        digestParam = bytesOf(nid == NID_id_GostR3410_2001       ? gost::derOid(gost::digest94Der)
                              : nid == NID_id_GostR3410_2012_256 ? gost::derOid(gost::digest2012_256Der)
                                                                 : gost::derOid(gost::digest2012_512Der));
    }
    KeyPair pair = pairOf(key, nid, digestParam, false);
    // Refuses at import a key that signingKey would later reject for its parameter set.
    if (!paramSet(pair.publicKey[CKA_GOSTR3410_PARAMS])) {
        throw Failure(CKR_KEY_TYPE_INCONSISTENT, "a GOST key of an unknown parameter set");
    }
    objects::addDefaults(pair.publicKey, false);
    objects::addDefaults(pair.privateKey, false);
    return pair;
}

}  // namespace softtoken::crypto
