/*
 * Runs the token's digest, signing, key pair and random number operations for open sessions. Each
 * method judges its pointers first, then looks the session up, and only then goes on to the
 * operation itself. An init method leaves an operation in the session; later calls work on it, and
 * deliver writes the result and reports through its finished flag when the operation is over.
 * Failures come back as CKR values or travel on as exceptions, which are caught here only to undo
 * half-done work.
 */
#include "gost_crypto.h"
#include "library.h"
#include "object_store.h"

#include <openssl/rand.h>

#include <algorithm>

namespace softtoken {
namespace {

// The token's own record decides, so a mechanism this code can run is still refused on a token
// that doesn't list it.
bool listed(const TokenRecord& token, CK_MECHANISM_TYPE mechanism) {
    return std::find(token.mechanisms.begin(), token.mechanisms.end(), mechanism) != token.mechanisms.end();
}

// A null parameter pointer passes only with a length of 0. The null test on the mechanism comes
// first because the rest reads through it.
bool malformed(const CK_MECHANISM* mechanism) {
    return mechanism == nullptr || (mechanism->pParameter == nullptr && mechanism->ulParameterLen != 0);
}

// One output of a known length under the length convention; `produce` runs only when the buffer takes it all.
template <typename Produce>
CK_RV deliver(std::size_t length, CK_BYTE* out, CK_ULONG* outLength, bool& finished, Produce produce) {
    finished = false;
    // A null buffer asks for the size: for a 32-byte result the caller gets 32 and CKR_OK, and
    // finished stays false so the operation lives on for the real call.
    if (out == nullptr) {
        *outLength = length;
        return CKR_OK;
    }
    // A buffer of 20 bytes for a 32-byte result gets 32 back and nothing is produced, so the
    // caller can retry on the same operation.
    if (*outLength < length) {
        *outLength = length;
        return CKR_BUFFER_TOO_SMALL;
    }
    produce();
    *outLength = length;
    finished = true;
    return CKR_OK;
}

}  // namespace

// Leaves a Digest in the session for the other digest methods. A session holds one at a time, and
// a second init is refused without disturbing the first.
CK_RV Library::digestInit(CK_SESSION_HANDLE handle, const CK_MECHANISM* mechanism) {
    if (malformed(mechanism)) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    Session& session = call.session;
    TokenRecord& token = call.token;
    if (session.digest) {
        return CKR_OPERATION_ACTIVE;
    }
    if (!listed(token, mechanism->mechanism)) {
        return CKR_MECHANISM_INVALID;
    }
    // The constructor below is given the type alone, so the mechanism's parameter has to be judged
    // here.
    if (const CK_RV rv = crypto::Digest::check(*mechanism); rv != CKR_OK) {
        return rv;
    }
    session.digest = std::make_unique<crypto::Digest>(mechanism->mechanism);
    return CKR_OK;
}

// Hashes the whole input inside the produce step, so a size query or a short buffer leaves the
// digest untouched and the same data can be passed again.
CK_RV Library::digest(CK_SESSION_HANDLE handle, const CK_BYTE* data, CK_ULONG length, CK_BYTE* out,
                      CK_ULONG* outLength) {
    if (outLength == nullptr || (data == nullptr && length != 0)) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    Session& session = call.session;
    if (!session.digest) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    bool finished = false;
    const CK_RV rv = deliver(session.digest->length(), out, outLength, finished, [&] {
        session.digest->update(data, length);
        session.digest->finish(out);
    });
    // CKR_OK alone would not do as the test, since a size query returns it too.
    if (finished) {
        session.digest.reset();
    }
    return rv;
}

CK_RV Library::digestUpdate(CK_SESSION_HANDLE handle, const CK_BYTE* data, CK_ULONG length) {
    if (data == nullptr && length != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    Session& session = liveForUpdate(handle);
    if (!session.digest) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    // A failed update may have taken in part of the data. Dropping the digest makes later calls
    // answer CKR_OPERATION_NOT_INITIALIZED instead of giving a hash of unknown input.
    try {
        session.digest->update(data, length);
    } catch (...) {
        session.digest.reset();
        throw;
    }
    return CKR_OK;
}

// The length comes from the digest object without finishing it, so more updates may follow a size
// query.
CK_RV Library::digestFinal(CK_SESSION_HANDLE handle, CK_BYTE* out, CK_ULONG* outLength) {
    if (outLength == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    Session& session = call.session;
    if (!session.digest) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    bool finished = false;
    const CK_RV rv = deliver(session.digest->length(), out, outLength, finished, [&] { session.digest->finish(out); });
    if (finished) {
        session.digest.reset();
    }
    return rv;
}

// Keeps the key's attributes in the session, so sign works from what was read here and does not
// look the key up again.
CK_RV Library::signInit(CK_SESSION_HANDLE handle, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    if (malformed(mechanism)) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    Session& session = call.session;
    TokenRecord& token = call.token;
    if (session.sign) {
        return CKR_OPERATION_ACTIVE;
    }
    const CK_MECHANISM_TYPE type = mechanism->mechanism;
    if ((type != CKM_GOSTR3410 && type != gost::CKM_GOSTR3410_512) || !listed(token, type)) {
        return CKR_MECHANISM_INVALID;
    }
    if (mechanism->ulParameterLen != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    // Private keys are used only while the user is logged in.
    if (!userLoggedIn(session)) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    Attributes attributes = visibleObject(session, key);
    // A key of another class and a private key not marked for signing get the same answer.
    if (objects::classOf(attributes) != CKO_PRIVATE_KEY || !objects::flagOf(attributes, CKA_SIGN, false)) {
        return CKR_KEY_FUNCTION_NOT_PERMITTED;
    }
    // The key's attributes settle which mechanism it signs with; asking for the other one is
    // refused.
    const std::optional<crypto::SigningKey> kind = crypto::signingKey(attributes);
    if (!kind || kind->mechanism != type) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    session.sign = SignOperation{key, std::move(attributes), *kind};
    return CKR_OK;
}

CK_RV Library::sign(CK_SESSION_HANDLE handle, const CK_BYTE* data, CK_ULONG length, CK_BYTE* out, CK_ULONG* outLength) {
    if (outLength == nullptr || (data == nullptr && length != 0)) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    Session& session = call.session;
    if (!session.sign) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    // Refers into session.sign, so it must not be read after a reset.
    const SignOperation& operation = *session.sign;
    // A wrong input length ends the operation, unlike a short output buffer. The test comes before
    // deliver, so even a size query must pass the right length.
    if (length != operation.kind.inputLength) {
        session.sign.reset();
        return CKR_DATA_LEN_RANGE;
    }
    bool finished = false;
    // The buffer is measured against signatureLength but the copy writes as many bytes as
    // crypto::sign returns, so the two must agree.
    const CK_RV rv = deliver(operation.kind.signatureLength, out, outLength, finished, [&] {
        const Bytes signature = crypto::sign(operation.keyAttributes, data, length);
        std::copy(signature.begin(), signature.end(), out);
    });
    if (finished) {
        session.sign.reset();
    }
    return rv;
}

CK_RV Library::generateKeyPair(CK_SESSION_HANDLE handle, const CK_MECHANISM* mechanism,
                               const CK_ATTRIBUTE* publicEntries, CK_ULONG publicCount,
                               const CK_ATTRIBUTE* privateEntries, CK_ULONG privateCount, CK_OBJECT_HANDLE* publicKey,
                               CK_OBJECT_HANDLE* privateKey) {
    if (malformed(mechanism) || publicKey == nullptr || privateKey == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    Session& session = call.session;
    TokenRecord& token = call.token;
    const CK_MECHANISM_TYPE type = mechanism->mechanism;
    if ((type != CKM_GOSTR3410_KEY_PAIR_GEN && type != gost::CKM_GOSTR3410_512_KEY_PAIR_GEN) || !listed(token, type)) {
        return CKR_MECHANISM_INVALID;
    }
    if (mechanism->ulParameterLen != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    Attributes publicTemplate;
    Attributes privateTemplate;
    // Both templates are read before the loop starts; if both are bad, the public one's error is
    // returned.
    for (const CK_RV rv : {objects::readTemplate(publicEntries, publicCount, publicTemplate),
                           objects::readTemplate(privateEntries, privateCount, privateTemplate)}) {
        if (rv != CKR_OK) {
            return rv;
        }
    }
    if (!userLoggedIn(session)) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    // One token object is enough to need a read/write session, even if the other key lives only in
    // the session.
    const bool tokenObjects =
        objects::flagOf(publicTemplate, CKA_TOKEN, false) || objects::flagOf(privateTemplate, CKA_TOKEN, false);
    if (tokenObjects && !session.readWrite) {
        return CKR_SESSION_READ_ONLY;
    }
    const crypto::KeyPair pair = crypto::generate(type, publicTemplate, privateTemplate);
    const CK_OBJECT_HANDLE madePublic = storeObject(session, token, pair.publicKey);
    try {
        *privateKey = storeObject(session, token, pair.privateKey);
    } catch (...) {
        // Neither key exists unless both do.
        if ((madePublic & sessionObjectBit) != 0) {
            // The bit in the handle tells where the public key went: into sessionObjects_ or into
            // the storage under the session's slot.
            sessionObjects_.erase(madePublic);
        } else {
            storage().removeObject(session.slot, madePublic);
        }
        throw;
    }
    *publicKey = madePublic;
    return CKR_OK;
}

CK_RV Library::generateRandom(CK_SESSION_HANDLE handle, CK_BYTE* out, CK_ULONG length) {
    if (out == nullptr && length != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    // RAND_bytes takes an int: fill longer buffers piece by piece.
    for (CK_ULONG done = 0; done < length;) {
        // At most 1,048,576 bytes a step: 2,500,000 bytes take two full steps and one of 402,848.
        const int piece = static_cast<int>(std::min<CK_ULONG>(length - done, 1 << 20));
        // A failure midway leaves earlier pieces in the buffer, so callers must go by the return
        // value.
        if (RAND_bytes(out + done, piece) != 1) {
            return CKR_FUNCTION_FAILED;
        }
        done += static_cast<CK_ULONG>(piece);
    }
    return CKR_OK;
}

}  // namespace softtoken
