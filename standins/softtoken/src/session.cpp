/*
 * Opens and closes sessions and handles login, logout and PIN changes for the token behind a
 * session. Login state is kept in logins_ per token (slot and serial), not per session, so a login
 * or logout through one session counts for every session on that token. Calls that need the token
 * start with live(handle), which supplies the session and the token record, then check state and
 * arguments before they touch a PIN. PIN checks change that record in memory, and writeToken
 * stores it.
 */
#include "library.h"
#include "pin_state.h"

namespace softtoken {

CK_RV Library::openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE* handle) {
    if (handle == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    const Storage::Lock lock = storage().lock();
    const TokenRecord token = presentToken(slot);
    if ((flags & CKF_SERIAL_SESSION) == 0) {
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    }
    const bool readWrite = (flags & CKF_RW_SESSION) != 0;
    // An SO login and a read-only session exclude each other on one token. This is one half of the
    // rule; login refuses the SO while a read-only session is open.
    if (!readWrite && loggedIn(TokenKey{slot, token.serial}) == CKU_SO) {
        return CKR_SESSION_READ_WRITE_SO_EXISTS;
    }
    // Handles grow and are never reused, so a stale handle can never reach another caller's session.
    Session session;
    session.handle = nextSession_++;
    session.slot = slot;
    session.serial = token.serial;
    session.readWrite = readWrite;
    *handle = session.handle;
    sessions_.emplace(session.handle, std::move(session));
    return CKR_OK;
}

CK_RV Library::closeSession(CK_SESSION_HANDLE handle) {
    if (sessions_.count(handle) == 0) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    dropSession(handle);
    return CKR_OK;
}

CK_RV Library::closeAllSessions(CK_SLOT_ID slot) {
    const Storage::Lock lock = storage().lock();
    if (!storage().hasSlot(slot)) {
        return CKR_SLOT_ID_INVALID;
    }
    // The handles are collected first so that sessions_ is not being iterated while dropSession
    // runs.
    std::vector<CK_SESSION_HANDLE> closing;
    for (const auto& [handle, session] : sessions_) {
        if (session.slot == slot) {
            closing.push_back(handle);
        }
    }
    for (const CK_SESSION_HANDLE handle : closing) {
        dropSession(handle);
    }
    return CKR_OK;
}

CK_RV Library::sessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info) {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    const Session& session = call.session;
    const std::optional<CK_USER_TYPE> user = loggedIn(keyOf(session));
    *info = CK_SESSION_INFO{};
    info->slotID = session.slot;
    info->flags = CKF_SERIAL_SESSION | (session.readWrite ? CKF_RW_SESSION : 0);
    // An empty optional equals neither user type, so no login falls through to the public states.
    // The SO state has no read-only form because such a session cannot exist beside an SO login.
    if (user == CKU_SO) {
        info->state = CKS_RW_SO_FUNCTIONS;
    } else if (user == CKU_USER) {
        info->state = session.readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    } else {
        info->state = session.readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    }
    return CKR_OK;
}

CK_RV Library::login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG length) {
    Live call = live(handle);
    const Session& session = call.session;
    TokenRecord& token = call.token;
    if (user != CKU_USER && user != CKU_SO) {
        return CKR_USER_TYPE_INVALID;
    }
    const TokenKey key = keyOf(session);
    if (const std::optional<CK_USER_TYPE> current = loggedIn(key)) {
        return *current == user ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    }
    // Differing counts mean that a read-only session is open on this token.
    if (user == CKU_SO && sessionCount(key, false) != sessionCount(key, true)) {
        return CKR_SESSION_READ_ONLY_EXISTS;
    }
    // A reference into call.token, so the change that attempt makes is part of the record written
    // below.
    PinRecord& record = user == CKU_USER ? token.user : token.so;
    if (!record.isSet()) {
        return CKR_USER_PIN_NOT_INITIALIZED;
    }
    // This has to come before attempt, which would accept the right PIN on a locked record and
    // restore its tries.
    if (record.left == 0) {
        return CKR_PIN_LOCKED;
    }
    // No protected authentication path: a missing PIN is a bad argument and costs no try.
    if (pin == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    const CK_ULONG leftBefore = record.left;
    const CK_RV rv = pin::attempt(record, pin, length);
    // The token file is written just when the count moved. With a limit of 10, a right PIN at 10
    // left writes nothing, a right one at 7 stores 10, and a wrong one at 7 stores 6. The write
    // comes before the login is recorded, so if it throws nobody is logged in.
    if (record.left != leftBefore) {
        storage().writeToken(session.slot, token);
    }
    if (rv == CKR_OK) {
        logins_[key] = user;
    }
    return rv;
}

CK_RV Library::logout(CK_SESSION_HANDLE handle) {
    Live call = live(handle);
    const Session& session = call.session;
    const TokenKey key = keyOf(session);
    if (!loggedIn(key)) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    logins_.erase(key);
    // Signatures under way in any session of this token end with the login they were started
    // under; searches and digests carry on.
    for (auto& [other, each] : sessions_) {
        if (each.slot == key.slot && each.serial == key.serial) {
            each.sign.reset();
        }
    }
    return CKR_OK;
}

CK_RV Library::initPin(CK_SESSION_HANDLE handle, const CK_UTF8CHAR* pin, CK_ULONG length) {
    Live call = live(handle);
    const Session& session = call.session;
    TokenRecord& token = call.token;
    if (loggedIn(keyOf(session)) != CKU_SO) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    if (!session.readWrite) {
        return CKR_SESSION_READ_ONLY;
    }
    if (pin == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (length < pin::minLength || length > pin::maxLength) {
        return CKR_PIN_LEN_RANGE;
    }
    // A fresh record has all its tries, so this also unlocks a locked user PIN. A limit already
    // set for the token is kept; the default of 10 applies when no user PIN existed.
    token.user = pin::make(pin, length, token.user.isSet() ? token.user.limit : pin::defaultLimit);
    storage().writeToken(session.slot, token);
    return CKR_OK;
}

CK_RV Library::setPin(CK_SESSION_HANDLE handle, const CK_UTF8CHAR* oldPin, CK_ULONG oldLength,
                      const CK_UTF8CHAR* newPin, CK_ULONG newLength) {
    Live call = live(handle);
    const Session& session = call.session;
    TokenRecord& token = call.token;
    const std::optional<CK_USER_TYPE> user = loggedIn(keyOf(session));
    if (!user) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    if (!session.readWrite) {
        return CKR_SESSION_READ_ONLY;
    }
    if (oldPin == nullptr || newPin == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // The new PIN's length is checked before the old PIN is tried, so a bad length costs no try.
    if (newLength < pin::minLength || newLength > pin::maxLength) {
        return CKR_PIN_LEN_RANGE;
    }
    // The login decides which PIN changes: the SO changes the SO PIN, the user the user PIN. The
    // old PIN is still required, and wrong guesses here count against the same tries as login.
    PinRecord& record = *user == CKU_SO ? token.so : token.user;
    if (record.left == 0) {
        return CKR_PIN_LOCKED;
    }
    const CK_RV rv = pin::attempt(record, oldPin, oldLength);
    if (rv == CKR_OK) {
        record = pin::make(newPin, newLength, record.limit);
    }
    // Both outcomes are stored: a new salt, hash and full count after a match, or one try fewer
    // after a mismatch.
    storage().writeToken(session.slot, token);
    return rv;
}

}  // namespace softtoken
