/*
 * Derives and checks PIN hashes and keeps the count of tries left. hash is the shared step: make
 * runs it over a fresh random salt to build a record, and matches runs it again over the stored
 * salt and compares. attempt adds the counting and changes the record in memory alone, so its
 * caller has to store it. flags turns the counts of both PINs into token flags.
 */
#include "pin_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace softtoken::pin {
namespace {

constexpr int rounds = 10000;
constexpr std::size_t saltLength = 16;
constexpr std::size_t hashLength = 32;

Bytes hash(const Bytes& salt, const unsigned char* pin, std::size_t length) {
    Bytes out(hashLength);
    static const unsigned char empty = 0;
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin != nullptr ? pin : &empty), static_cast<int>(length),
                          salt.data(), static_cast<int>(salt.size()), rounds, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1) {
        throw Failure(CKR_GENERAL_ERROR, "PBKDF2 failed");
    }
    return out;
}

CK_FLAGS stateFlags(const PinRecord& record, CK_FLAGS countLow, CK_FLAGS finalTry, CK_FLAGS locked) {
    if (!record.isSet()) {
        return 0;
    }
    // With a limit of 10, 10 left gives no flag, 4 left gives countLow, 1 left gives countLow and
    // finalTry, and 0 left gives locked alone.
    CK_FLAGS flags = 0;
    if (record.left > 0 && record.left < record.limit) {
        flags |= countLow;
    }
    if (record.left == 1) {
        flags |= finalTry;
    }
    if (record.left == 0) {
        flags |= locked;
    }
    return flags;
}

}  // namespace

PinRecord make(const unsigned char* pin, std::size_t length, CK_ULONG limit) {
    PinRecord record;
    record.salt.resize(saltLength);
    if (RAND_bytes(record.salt.data(), static_cast<int>(record.salt.size())) != 1) {
        throw Failure(CKR_GENERAL_ERROR, "no random salt");
    }
    // The salt must be filled by now, since matches repeats this derivation from the stored salt.
    record.hash = hash(record.salt, pin, length);
    record.limit = limit;
    record.left = limit;
    return record;
}

bool matches(const PinRecord& record, const unsigned char* pin, std::size_t length) {
    if (!record.isSet()) {
        return false;
    }
    const Bytes computed = hash(record.salt, pin, length);
    return computed.size() == record.hash.size() &&
           CRYPTO_memcmp(computed.data(), record.hash.data(), computed.size()) == 0;
}

// A matching PIN is accepted even with no tries left, so callers test for a locked record first.
CK_RV attempt(PinRecord& record, const unsigned char* pin, std::size_t length) {
    if (matches(record, pin, length)) {
        record.left = record.limit;
        return CKR_OK;
    }
    // At zero the unsigned count stays put instead of wrapping round.
    if (record.left > 0) {
        --record.left;
    }
    return CKR_PIN_INCORRECT;
}

CK_FLAGS flags(const TokenRecord& token) {
    return stateFlags(token.user, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED) |
           stateFlags(token.so, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
}

}  // namespace softtoken::pin
