#pragma once

#include "records.h"
#include "session.h"
#include "storage.h"

#include <softtoken/look.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace softtoken {

// The library's whole in-memory state and the work of every PKCS#11 function, called by the entry points with
// `mutex` held. Tokens and objects live in the storage root and are read afresh under the root's lock on each
// call; only sessions, logins, session objects, active operations and the event baseline live here.
class Library {
public:
    static Library& instance();

    // Serialises the entry points; held for a whole call, never during a fault delay.
    std::mutex mutex;

    bool initialized() const { return initialized_; }
    // Whether the session's token was found in its slot by a call that began less than lookInterval ago.
    bool recentlyLive(CK_SESSION_HANDLE handle) const;
    // The root whose fault rules and call log apply: the initialised one, else $SOFTTOKEN_DIR.
    std::optional<fs::path> activeRoot() const;
    // The slot a session handle belongs to, for fault rules with a slot.
    std::optional<CK_SLOT_ID> slotOfSession(CK_SESSION_HANDLE handle) const;

    // library.cpp: initialisation, slots, tokens, mechanisms, events
    CK_RV initialize(CK_VOID_PTR args);
    CK_RV finalize(CK_VOID_PTR reserved);
    CK_RV info(CK_INFO* info) const;
    CK_RV slotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) const;
    CK_RV slotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) const;
    CK_RV tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) const;
    CK_RV mechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) const;
    CK_RV mechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) const;
    CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, CK_VOID_PTR reserved);

    // session.cpp: sessions, login and PINs
    CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE* handle);
    CK_RV closeSession(CK_SESSION_HANDLE handle);
    CK_RV closeAllSessions(CK_SLOT_ID slot);
    CK_RV sessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info);
    CK_RV login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG length);
    CK_RV logout(CK_SESSION_HANDLE handle);
    CK_RV initPin(CK_SESSION_HANDLE handle, const CK_UTF8CHAR* pin, CK_ULONG length);
    CK_RV setPin(CK_SESSION_HANDLE handle, const CK_UTF8CHAR* oldPin, CK_ULONG oldLength, const CK_UTF8CHAR* newPin,
                 CK_ULONG newLength);

    // object_calls.cpp: objects, attributes and searches
    CK_RV createObject(CK_SESSION_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* object);
    CK_RV destroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object);
    CK_RV getAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* entries, CK_ULONG count);
    CK_RV setAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, const CK_ATTRIBUTE* entries,
                            CK_ULONG count);
    CK_RV findObjectsInit(CK_SESSION_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count);
    CK_RV findObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount, CK_ULONG* count);
    CK_RV findObjectsFinal(CK_SESSION_HANDLE handle);

    // crypto_calls.cpp: digests, raw signatures, key pairs, random bytes
    CK_RV digestInit(CK_SESSION_HANDLE handle, const CK_MECHANISM* mechanism);
    CK_RV digest(CK_SESSION_HANDLE handle, const CK_BYTE* data, CK_ULONG length, CK_BYTE* out, CK_ULONG* outLength);
    CK_RV digestUpdate(CK_SESSION_HANDLE handle, const CK_BYTE* data, CK_ULONG length);
    CK_RV digestFinal(CK_SESSION_HANDLE handle, CK_BYTE* out, CK_ULONG* outLength);
    CK_RV signInit(CK_SESSION_HANDLE handle, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV sign(CK_SESSION_HANDLE handle, const CK_BYTE* data, CK_ULONG length, CK_BYTE* out, CK_ULONG* outLength);
    CK_RV generateKeyPair(CK_SESSION_HANDLE handle, const CK_MECHANISM* mechanism, const CK_ATTRIBUTE* publicEntries,
                          CK_ULONG publicCount, const CK_ATTRIBUTE* privateEntries, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);
    CK_RV generateRandom(CK_SESSION_HANDLE handle, CK_BYTE* out, CK_ULONG length);

private:
    // A session object of this process: its token, the session that made it and its attributes.
    struct SessionObject {
        TokenKey token;
        CK_SESSION_HANDLE owner;
        Attributes attributes;
    };
    // A slot's state as the event baseline remembers it.
    struct SlotState {
        bool present = false;
        Bytes serial;
        bool operator==(const SlotState& other) const { return present == other.present && serial == other.serial; }
        bool operator!=(const SlotState& other) const { return !(*this == other); }
    };

    Library() = default;

    // The storage root; throws CKR_SLOT_ID_INVALID when there is none (no slots at all).
    const Storage& storage() const;
    // The record of a slot's token: CKR_SLOT_ID_INVALID for an unknown slot, CKR_TOKEN_NOT_PRESENT without a token.
    TokenRecord presentToken(CK_SLOT_ID slot) const;
    std::map<CK_SLOT_ID, SlotState> scanSlots() const;

    // A call's hold on its session: the root's lock for the whole call, the session, whose token is still in its
    // slot, and that token's record.
    struct Live {
        Storage::Lock lock;
        Session& session;
        TokenRecord token;
    };
    // A removed or replaced token closes the session and throws CKR_DEVICE_REMOVED; an unknown handle throws
    // CKR_SESSION_HANDLE_INVALID.
    Live live(CK_SESSION_HANDLE handle);
    // The session for a digest update: without looking at the storage while recentlyLive, else through live().
    Session& liveForUpdate(CK_SESSION_HANDLE handle);
    static TokenKey keyOf(const Session& session) { return TokenKey{session.slot, session.serial}; }
    // Who is logged in to the token: CKU_USER, CKU_SO or nullopt.
    std::optional<CK_USER_TYPE> loggedIn(const TokenKey& token) const;
    bool userLoggedIn(const Session& session) const { return loggedIn(keyOf(session)) == CKU_USER; }
    void dropSession(CK_SESSION_HANDLE handle);
    CK_ULONG sessionCount(const TokenKey& token, bool readWriteOnly) const;

    // An object the session may see (token objects of its token, session objects of this process on it, private
    // ones only with the user logged in); throws CKR_OBJECT_HANDLE_INVALID otherwise.
    Attributes visibleObject(const Session& session, CK_OBJECT_HANDLE object) const;
    bool visible(const Session& session, const Attributes& attributes) const;
    // Stores a new object: a token object under the next handle of the token record, or a session object.
    CK_OBJECT_HANDLE storeObject(Session& session, TokenRecord& token, const Attributes& attributes);
    void writeTokenObject(const Session& session, CK_OBJECT_HANDLE object, const Attributes& attributes);

    bool initialized_ = false;
    std::optional<Storage> storage_;
    std::map<CK_SLOT_ID, SlotState> baseline_;
    std::map<CK_SESSION_HANDLE, Session> sessions_;
    CK_SESSION_HANDLE nextSession_ = 1;
    std::map<TokenKey, CK_USER_TYPE> logins_;
    std::map<CK_OBJECT_HANDLE, SessionObject> sessionObjects_;
    CK_OBJECT_HANDLE nextSessionObject_ = 1;
};

}  // namespace softtoken
