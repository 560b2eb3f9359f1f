#pragma once

#include "cryptoki/resource_cleaner.h"
#include "cryptoki_abi/pkcs11.h"

#include "process/crypto_exception.h"
#include "process/token_turn.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace korvo::plugin::crypto {
class ICertificate;
}  // namespace korvo::plugin::crypto

// The session, search and attribute helpers that every token operation of the back end shares.
namespace korvo::plugin::cryptoki {

class Device;
class ICryptoki;
class Token;

namespace internal {

// A search sees at most this many objects.
constexpr CK_ULONG searchLimit = 128;

// The handles of one search over the template.
std::vector<CK_OBJECT_HANDLE> find(ICryptoki& library, CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE>& query);

// One attribute's bytes: a length call, then a value call; a refusal throws CryptokiException.
std::string attribute(ICryptoki& library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

// One attribute's bytes, or nothing when the token does not give it.
std::string attributeOrEmpty(ICryptoki& library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                             CK_ATTRIBUTE_TYPE type);

// The certificate objects with the certificate's serial number.
std::vector<CK_OBJECT_HANDLE> findBySerial(ICryptoki& library, CK_SESSION_HANDLE session,
                                           const crypto::ICertificate& certificate);

// The key pair on the token that signs for the certificate: the first public key (of the first 128) whose value
// lies within the certificate's key, and the first private key with that public key's CKA_ID. A key without a value
// matches nothing. CryptoException 30002 when the token has no public key, `unmatched` when none is the
// certificate's, 30001 when its private key is missing.
struct KeyPair {
    CK_OBJECT_HANDLE privateKey = 0;
    CK_OBJECT_HANDLE publicKey = 0;
};
KeyPair signingKeyPair(ICryptoki& library, CK_SESSION_HANDLE session, const crypto::ICertificate& certificate,
                       crypto::exception::CryptoErrors unmatched);

// The device's token interface; CryptoException 30011 when there is no device, module or interface: without it
// there is nothing to give, and an empty result would pass for one.
boost::shared_ptr<ICryptoki> requireLibrary(const Device* device);

// Operations that log in take the token one at a time, so that one's logout never ends another's login: one turn per
// token in a slot (slot and serial), shared by every token module of the process, whichever module's device record
// the operation holds. Held from opening the session to closing it; never while another token's turn is held. A wait
// for a dialog's turn (the PIN prompt's) gives it up until that turn comes. The wait for the token watches the client
// of the calling thread's request: once it has gone, the wait ends in 20003 (another request's PIN dialog may hold
// the token for as long as its user takes).
process::TokenTurn exclusive(const Device& device);

// The device's module as a token base, whose services ask for the PIN and sign with the token engine; null for a
// module of another kind, which has neither.
const Token* owner(const Device& device);

// A serial read-write session on the device's slot, closed when the scope ends.
struct OpenSession {
    OpenSession(ICryptoki& library, const Device& device);
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;

    ICryptoki& library;
    CK_SESSION_HANDLE handle = 0;
    boost::optional<ResourceCleaner> closer;
};

// Logs the session out when the scope ends, whatever the login came to, while the thread still holds the token's
// turn: a turn given up for good (the client went while the PIN prompt waited for its dialog's turn) means that no
// login was made, and a logout then would end the login of whoever holds the token now.
struct LoggedIn {
    LoggedIn(ICryptoki& library, CK_SESSION_HANDLE session, const process::TokenTurn& turn);
    ResourceCleaner cleaner;
};

}  // namespace internal
}  // namespace korvo::plugin::cryptoki
