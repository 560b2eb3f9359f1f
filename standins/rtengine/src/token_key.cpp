/*
 * Turns a key pair on a PKCS#11 token into an OpenSSL key whose signatures are made on the token.
 * wrapSession records the caller's session, and wrapKeyPair reads the public key's attributes
 * through it, rebuilds them as a DER public key, lets OpenSSL decode that and ties a TokenBinding
 * to the result as ex data. signWithKey, the sign function handed to buildEngine, looks that
 * binding up again: a bound key signs on the token, while a key without one goes to the gost
 * engine's own sign. freeSession ends it by pointing the remaining keys at a shared released
 * binding. buildEngine must have succeeded before a pair can be wrapped.
 */
#include "token_key.h"

#include "engine_methods.h"
#include "errors.h"
#include "fail_points.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rtengine {

// What a wrapped key signs with: the private key on the token behind a wrapped session. A released binding marks a
// key whose session was freed: it signs no more.
struct TokenBinding {
    // Not owned: the session owns the binding, so this pointer holds as long as the binding does.
    rt_eng_p11_session* wrapped = nullptr;
    CK_OBJECT_HANDLE privateKey = 0;
    CK_MECHANISM_TYPE mechanism = 0;
    std::size_t signatureLength = 0;
    std::size_t digestLength = 0;
};

}  // namespace rtengine

// A session of the caller wrapped for the engine, with the keys made from it. The session stays the caller's.
struct rt_eng_p11_session {
    // Borrowed from the caller, as is the session handle; both must stay usable for as long as
    // wrapped keys are to sign.
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_SESSION_HANDLE session = 0;
    // Each entry holds the key's one reference from decoding, given back in freeSession.
    std::vector<EVP_PKEY*> keys;
    // Held through pointers because the keys' ex data stores each binding's address, which must
    // not move when the vector grows.
    std::vector<std::unique_ptr<rtengine::TokenBinding>> bindings;
};

namespace rtengine {
namespace {

constexpr CK_KEY_TYPE keyTypeGost512 = 0xD4321003UL;
constexpr CK_MECHANISM_TYPE signGost512 = 0xD4321006UL;
// The GOST R 34.11-94 digest parameter (1.2.643.2.2.30.1) that marks a GOST R 34.10-2001 key.
const std::string digest94Parameter("\x06\x07\x2A\x85\x03\x02\x02\x1E\x01", 9);

// Recognised by its address alone; its fields are never used. Being static, it outlives every
// session, so a key kept after freeSession can still point at it.
TokenBinding releasedBinding;
// Counts wrapped keys until their session is freed, even if nobody else holds them any more.
// Atomic, so liveKeys reads it without a lock.
std::atomic<unsigned> liveKeyCount{0};

// The ex data slot that holds a key's TokenBinding. It is requested once per process, since a
// binding stored under one index would not be found under another. No free callback is registered,
// so destroying a key leaves its binding to the session.
int bindingIndex() {
    static int index = -1;
    static std::once_flag once;
    std::call_once(once, [] { index = EVP_PKEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return index;
}

std::string hexCode(CK_RV rv) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(rv));
    return text;
}

// One attribute's value: a length call, then a value call. False with an error for a failed call; an attribute
// the object lacks is empty when it may be missing.
bool readAttribute(const rt_eng_p11_session& wrapped, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   std::string& value, bool mayBeMissing = false) {
    // With a null value pointer the token reports only the length, which then sizes the buffer for
    // the second call.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    CK_RV rv = wrapped.functions->C_GetAttributeValue(wrapped.session, object, &attribute, 1);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID && mayBeMissing) {
        value.clear();
        return true;
    }
    if (rv == CKR_OK && attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION) {
        value.assign(attribute.ulValueLen, '\0');
        attribute.pValue = value.data();
        rv = wrapped.functions->C_GetAttributeValue(wrapped.session, object, &attribute, 1);
        value.resize(attribute.ulValueLen);
    }
    if (rv != CKR_OK) {
        char text[96];
        std::snprintf(text, sizeof text, "rtengine stand-in: C_GetAttributeValue of 0x%lX failed: %s",
                      static_cast<unsigned long>(type), hexCode(rv).c_str());
        raiseError(Reason::TokenCallFailed, "rt_eng_p11_key_pair_wrap", text);
        return false;
    }
    return true;
}

bool readNumber(const rt_eng_p11_session& wrapped, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG& number) {
    std::string value;
    if (!readAttribute(wrapped, object, type, value)) {
        return false;
    }
    // PKCS#11 numbers arrive as a CK_ULONG in the host's own layout, so any other size, an empty
    // value included, is refused before the bytes are copied.
    if (value.size() != sizeof number) {
        raiseError(Reason::KeyPairRefused, "rt_eng_p11_key_pair_wrap",
                   "rtengine stand-in: attribute " + std::to_string(type) + " is not a number");
        return false;
    }
    std::memcpy(&number, value.data(), sizeof number);
    return true;
}

// A DER element of the tag around the content.
std::string der(unsigned char tag, const std::string& content) {
    std::string length;
    std::size_t size = content.size();
    if (size < 0x80) {
        length.push_back(static_cast<char>(size));
    } else {
        // Long form: the length bytes, most significant first, follow a byte with 0x80 plus their
        // count. For 300 bytes (0x012C) the loop puts 2C in, then 01 before it, giving 82 01 2C;
        // 200 bytes give 81 C8.
        std::string bytes;
        for (; size > 0; size >>= 8) {
            bytes.insert(bytes.begin(), static_cast<char>(size & 0xFF));
        }
        length.push_back(static_cast<char>(0x80 | bytes.size()));
        length += bytes;
    }
    return std::string(1, static_cast<char>(tag)) + length + content;
}

// The complete DER element of the OID, tag and length included, or an empty string when the nid
// has no encoding.
std::string oidDer(int nid) {
    const ASN1_OBJECT* object = OBJ_nid2obj(nid);
    const int size = object != nullptr ? i2d_ASN1_OBJECT(object, nullptr) : 0;
    if (size <= 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // i2d_ASN1_OBJECT moves the pointer it is given past what it wrote, hence a separate one.
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    i2d_ASN1_OBJECT(object, &out);
    return bytes;
}

// The kind of a token key pair: its OpenSSL key type and what signing with it takes.
struct KeyKind {
    int nid;
    std::size_t valueLength;
    CK_MECHANISM_TYPE mechanism;
    std::size_t signatureLength;
    std::size_t digestLength;
};

// CKK_GOSTR3410 covers both 256-bit kinds, whose sizes and mechanism are the same; only the digest
// parameter tells them apart. A missing parameter, read as an empty string, therefore gives GOST R
// 34.10-2012 with 256 bits.
bool kindOf(CK_KEY_TYPE keyType, const std::string& digestParameter, KeyKind& kind) {
    if (keyType == CKK_GOSTR3410) {
        kind = {digestParameter == digest94Parameter ? NID_id_GostR3410_2001 : NID_id_GostR3410_2012_256, 64,
                CKM_GOSTR3410, 64, 32};
        return true;
    }
    if (keyType == keyTypeGost512) {
        kind = {NID_id_GostR3410_2012_512, 128, signGost512, 128, 64};
        return true;
    }
    return false;
}

// OpenSSL's key over the token's public part; null with an error when it does not decode.
EVP_PKEY* decodePublicKey(const KeyKind& kind, const std::string& keyParameters, const std::string& digestParameters,
                          const std::string& value) {
    // Builds a SubjectPublicKeyInfo: the algorithm with its parameters, then a bit string around
    // an octet string with the key value. The parameters come from the token already DER-encoded
    // and are joined as they are, so an absent digest parameter simply adds nothing.
    const std::string algorithm = der(0x30, oidDer(kind.nid) + der(0x30, keyParameters + digestParameters));
    // The zero byte says that the bit string has no unused bits. A 64-byte value becomes a 66-byte
    // octet string and, with this byte, 67 bytes of bit string content.
    const std::string info = der(0x30, algorithm + der(0x03, std::string(1, '\0') + der(0x04, value)));
    const auto* in = reinterpret_cast<const unsigned char*>(info.data());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &in, static_cast<long>(info.size()));
    if (key == nullptr) {
        raiseError(Reason::KeyPairRefused, "rt_eng_p11_key_pair_wrap",
                   "rtengine stand-in: the token's public key does not decode (unknown parameter set?)");
    }
    return key;
}

int refuseSign(const std::string& text) {
    raiseError(Reason::SignFailed, "EVP_PKEY_sign", text);
    return 0;
}

// One signature on the token with the binding's private key, the token's output unchanged.
int signOnToken(const TokenBinding& binding, unsigned char* signature, std::size_t* signatureLength,
                const unsigned char* data, std::size_t dataLength) {
    // A null buffer asks for the length only, so it is answered without touching the token.
    if (signature == nullptr) {
        *signatureLength = binding.signatureLength;
        return 1;
    }
    if (*signatureLength < binding.signatureLength) {
        return refuseSign("rtengine stand-in: the signature buffer is too small");
    }
    // The mechanism signs a finished digest, 32 or 64 bytes by key kind; a wrong length is caught
    // here before an operation is opened on the session.
    if (dataLength != binding.digestLength) {
        return refuseSign("rtengine stand-in: a digest of " + std::to_string(dataLength) + " bytes, " +
                          std::to_string(binding.digestLength) + " expected");
    }
    const rt_eng_p11_session& wrapped = *binding.wrapped;
    CK_MECHANISM mechanism{binding.mechanism, nullptr, 0};
    // C_SignInit opens an operation on the session that the C_Sign below completes, so nothing
    // else may sign on that session in between.
    CK_RV rv = wrapped.functions->C_SignInit(wrapped.session, &mechanism, binding.privateKey);
    if (rv != CKR_OK) {
        return refuseSign("C_SignInit failed: " + hexCode(rv));
    }
    // Carries the buffer size in and the signature's real length out.
    CK_ULONG length = *signatureLength;
    rv = wrapped.functions->C_Sign(wrapped.session, const_cast<unsigned char*>(data), dataLength, signature, &length);
    if (rv != CKR_OK) {
        return refuseSign("C_Sign failed: " + hexCode(rv));
    }
    *signatureLength = length;
    return 1;
}

}  // namespace

int signWithKey(EVP_PKEY_CTX* context, unsigned char* signature, std::size_t* signatureLength,
                const unsigned char* data, std::size_t dataLength) {
    // Tested first, so a forced failure hits token keys and plain gost keys alike, and a call that
    // only asks for the length uses up a count too.
    if (forcedFailure(FailPoint::Sign, "EVP_PKEY_sign")) {
        return 0;
    }
    EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(context);
    const auto* binding =
        key == nullptr ? nullptr : static_cast<const TokenBinding*>(EVP_PKEY_get_ex_data(key, bindingIndex()));
    // Must come before the general case: the released binding is not null, but it has no session
    // to sign with.
    if (binding == &releasedBinding) {
        return refuseSign("rtengine stand-in: the key's wrapped session is freed");
    }
    if (binding != nullptr) {
        return signOnToken(*binding, signature, signatureLength, data, dataLength);
    }
    // A key without a binding was not made by wrapKeyPair. It reaches this function because the
    // copied key methods serve every GOST key that uses the engine, so it is passed on to the sign
    // they replaced.
    const int keyType = key == nullptr ? NID_undef : EVP_PKEY_get_base_id(key);
    const SignFunction sign = gostSign(keyType);
    if (sign == nullptr) {
        return refuseSign(std::string("rtengine stand-in: no GOST sign for key type ") + OBJ_nid2sn(keyType));
    }
    return sign(context, signature, signatureLength, data, dataLength);
}

rt_eng_p11_session* wrapSession(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session, int reserved1,
                                void* reserved2) {
    // Zero is PKCS#11's invalid session handle. The session is not tried out here; a dead one
    // shows up at the first token call.
    if (functions == nullptr || session == 0 || reserved1 != 0 || reserved2 != nullptr) {
        raiseError(Reason::BadArguments, "rt_eng_p11_session_wrap",
                   "rtengine stand-in: a function list, a session and two zero reserved arguments are needed");
        return nullptr;
    }
    auto* wrapped = new rt_eng_p11_session;
    wrapped->functions = functions;
    wrapped->session = session;
    return wrapped;
}

EVP_PKEY* wrapKeyPair(rt_eng_p11_session* wrapped, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey) {
    constexpr const char* function = "rt_eng_p11_key_pair_wrap";
    if (wrapped == nullptr) {
        raiseError(Reason::BadArguments, function, "rtengine stand-in: no wrapped session");
        return nullptr;
    }
    // Asks whether the engine was ever built, not whether a load is still counted: unloading
    // leaves the built ENGINE in place.
    ENGINE* engine = builtEngine();
    if (engine == nullptr) {
        raiseError(Reason::NotLoaded, function, "rtengine stand-in: the engine is not loaded");
        return nullptr;
    }
    CK_ULONG publicClass = 0;
    CK_ULONG privateClass = 0;
    if (!readNumber(*wrapped, publicKey, CKA_CLASS, publicClass) ||
        !readNumber(*wrapped, privateKey, CKA_CLASS, privateClass)) {
        return nullptr;
    }
    if (publicClass != CKO_PUBLIC_KEY || privateClass != CKO_PRIVATE_KEY) {
        raiseError(Reason::KeyPairRefused, function, "rtengine stand-in: not a public and a private key");
        return nullptr;
    }
    CK_ULONG publicType = 0;
    CK_ULONG privateType = 0;
    std::string value;
    std::string keyParameters;
    std::string digestParameters;
    // Reading stops at the first failure, whose error readAttribute or readNumber has already
    // queued. Only the digest parameter may be missing.
    if (!readNumber(*wrapped, publicKey, CKA_KEY_TYPE, publicType) ||
        !readAttribute(*wrapped, publicKey, CKA_VALUE, value) ||
        !readAttribute(*wrapped, publicKey, CKA_GOSTR3410_PARAMS, keyParameters) ||
        !readAttribute(*wrapped, publicKey, CKA_GOSTR3411_PARAMS, digestParameters, true) ||
        !readNumber(*wrapped, privateKey, CKA_KEY_TYPE, privateType)) {
        return nullptr;
    }
    KeyKind kind{};
    if (publicType != privateType || !kindOf(publicType, digestParameters, kind)) {
        raiseError(Reason::KeyPairRefused, function, "rtengine stand-in: not a GOST key pair of one type");
        return nullptr;
    }
    if (value.size() != kind.valueLength) {
        raiseError(Reason::KeyPairRefused, function,
                   "rtengine stand-in: a public value of " + std::to_string(value.size()) + " bytes, " +
                       std::to_string(kind.valueLength) + " expected");
        return nullptr;
    }
    EVP_PKEY* key = decodePublicKey(kind, keyParameters, digestParameters, value);
    if (key == nullptr) {
        return nullptr;
    }
    // Owned locally until the key is fully bound, so a failure below destroys the binding together
    // with the key.
    auto binding = std::make_unique<TokenBinding>(
        TokenBinding{wrapped, privateKey, kind.mechanism, kind.signatureLength, kind.digestLength});
    // The key signs through the stand-in's methods even once an overlapping release has unregistered the ENGINE.
    if (!EVP_PKEY_set_ex_data(key, bindingIndex(), binding.get()) || !EVP_PKEY_set1_engine(key, engine)) {
        EVP_PKEY_free(key);
        raiseError(Reason::KeyPairRefused, function, "rtengine stand-in: the key cannot be bound to the engine");
        return nullptr;
    }
    wrapped->bindings.push_back(std::move(binding));
    wrapped->keys.push_back(key);
    ++liveKeyCount;
    // The session keeps the only reference to this key. A caller who needs it after freeSession
    // must take one of their own.
    return key;
}

void freeSession(rt_eng_p11_session* wrapped) {
    if (wrapped == nullptr) {
        return;
    }
    for (EVP_PKEY* key : wrapped->keys) {
        // A key someone still holds then fails to sign instead of using a session that may be gone.
        EVP_PKEY_set_ex_data(key, bindingIndex(), &releasedBinding);
        EVP_PKEY_free(key);
        --liveKeyCount;
    }
    // Destroys the bindings, so it has to follow the loop that turns every key away from them. The
    // PKCS#11 session itself stays open for the caller.
    delete wrapped;
}

unsigned liveKeys() {
    return liveKeyCount.load();
}

}  // namespace rtengine
