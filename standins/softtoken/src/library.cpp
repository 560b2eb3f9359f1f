/*
 * Holds the process's side of the token library: initialisation, slot and token queries, slot
 * events, and the sessions with their logins and objects. What a slot or token looks like is read
 * from the storage folder on each query, under the storage lock, while sessions, logins and the
 * event baseline live in memory until finalize. Work on a session goes through live, which checks
 * that its token is still there and drops the session otherwise. Some problems come back as return
 * values and others are thrown as Failure, so callers must handle both.
 */
#include "library.h"

#include "call.h"
#include "gost_crypto.h"
#include "output.h"
#include "pin_state.h"

#include <cstdlib>
#include <set>

namespace softtoken {

Library& Library::instance() {
    static Library library;
    return library;
}

// Once initialised, the answer is the root chosen then, and a changed environment variable has no
// effect until finalize. Before that the variable is read afresh on each call, and an empty value
// counts as unset.
std::optional<fs::path> Library::activeRoot() const {
    if (initialized_) {
        return storage_ ? std::optional<fs::path>(storage_->root()) : std::nullopt;
    }
    const char* root = std::getenv("SOFTTOKEN_DIR");
    return root != nullptr && *root != '\0' ? std::optional<fs::path>(root) : std::nullopt;
}

std::optional<CK_SLOT_ID> Library::slotOfSession(CK_SESSION_HANDLE handle) const {
    const auto found = sessions_.find(handle);
    return found == sessions_.end() ? std::nullopt : std::optional<CK_SLOT_ID>(found->second.slot);
}

// Without a root there are no slots, so calls that name a slot end in CKR_SLOT_ID_INVALID through
// here.
const Storage& Library::storage() const {
    if (!storage_) {
        throw Failure(CKR_SLOT_ID_INVALID, "no storage root");
    }
    return *storage_;
}

// The callers hold the storage lock, so the checks and the read see one state. The order gives an
// unknown slot and an empty slot their own return values.
TokenRecord Library::presentToken(CK_SLOT_ID slot) const {
    const Storage& root = storage();
    if (!root.hasSlot(slot)) {
        throw Failure(CKR_SLOT_ID_INVALID, "no such slot");
    }
    if (!root.present(slot)) {
        throw Failure(CKR_TOKEN_NOT_PRESENT, "no token in the slot");
    }
    return root.readToken(slot);
}

// Takes no lock itself; both callers do so first.
std::map<CK_SLOT_ID, Library::SlotState> Library::scanSlots() const {
    std::map<CK_SLOT_ID, SlotState> states;
    if (!storage_) {
        return states;
    }
    for (const CK_SLOT_ID slot : storage_->slots()) {
        // Creates the entry even for an empty slot, so that a slot without a token differs from a
        // slot that does not exist.
        SlotState& state = states[slot];
        state.present = storage_->present(slot);
        if (state.present) {
            try {
                state.serial = storage_->readToken(slot).serial;
            } catch (const Failure&) {
                // A token being written or broken still counts as present; its serial shows up later.
            }
        }
    }
    return states;
}

CK_RV Library::initialize(CK_VOID_PTR args) {
    if (args != nullptr) {
        const auto* given = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
        // Each comparison adds 0 or 1, so the sum counts the callbacks given. All four or none are
        // accepted; three, for example, are bad arguments.
        const int callbacks = (given->CreateMutex != nullptr) + (given->DestroyMutex != nullptr) +
                              (given->LockMutex != nullptr) + (given->UnlockMutex != nullptr);
        if (given->pReserved != nullptr || (callbacks != 0 && callbacks != 4)) {
            return CKR_ARGUMENTS_BAD;
        }
        // Mutex callbacks are not needed: the library always locks with the system's own primitives.
    }
    if (initialized_) {
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    }
    // Kept local until the folder and the engine have both proved usable, so a failed attempt
    // leaves storage_ untouched and the call can be repeated.
    std::optional<Storage> root;
    if (const std::optional<fs::path> folder = activeRoot()) {
        std::string reason;
        if (!Storage::usableRoot(*folder, reason)) {
            return CKR_GENERAL_ERROR;
        }
        root.emplace(*folder);
    }
    if (crypto::gostEngine() == nullptr) {
        return CKR_GENERAL_ERROR;
    }
    storage_ = std::move(root);
    // Held until the function returns, so the baseline scan runs under the lock. With no root
    // there is nothing to lock and the baseline is empty.
    std::optional<Storage::Lock> lock;
    if (storage_) {
        lock.emplace(storage_->lock());
    }
    // Tokens already in their slots at this point are the starting state, so waitForSlotEvent does
    // not report them.
    baseline_ = scanSlots();
    initialized_ = true;
    return CKR_OK;
}

CK_RV Library::finalize(CK_VOID_PTR reserved) {
    if (reserved != nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // Drops only what this process holds in memory. Resetting the storage as well lets the next
    // initialize choose another root.
    sessions_.clear();
    logins_.clear();
    sessionObjects_.clear();
    baseline_.clear();
    storage_.reset();
    initialized_ = false;
    return CKR_OK;
}

CK_RV Library::info(CK_INFO* info) const {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *info = CK_INFO{};
    info->cryptokiVersion = CK_VERSION{2, 40};
    padded(info->manufacturerID, sizeof info->manufacturerID, "softtoken");
    padded(info->libraryDescription, sizeof info->libraryDescription, "GOST soft token");
    info->libraryVersion = CK_VERSION{1, 0};
    return CKR_OK;
}

CK_RV Library::slotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) const {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::vector<CK_SLOT_ID> slots;
    // Tests storage_ directly because storage() would throw. With no root the list is simply
    // empty.
    if (storage_) {
        const Storage::Lock lock = storage_->lock();
        for (const CK_SLOT_ID slot : storage_->slots()) {
            if (!tokenPresent || storage_->present(slot)) {
                slots.push_back(slot);
            }
        }
    }
    return fillOutput(slots, list, count);
}

CK_RV Library::slotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) const {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // One lock covers the slot check and the token flag below, so both describe the same moment.
    const Storage::Lock lock = storage().lock();
    if (!storage().hasSlot(slot)) {
        return CKR_SLOT_ID_INVALID;
    }
    *info = CK_SLOT_INFO{};
    padded(info->slotDescription, sizeof info->slotDescription, ("softtoken slot " + std::to_string(slot)).c_str());
    padded(info->manufacturerID, sizeof info->manufacturerID, "softtoken");
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (storage().present(slot) ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = CK_VERSION{1, 0};
    info->firmwareVersion = CK_VERSION{1, 0};
    return CKR_OK;
}

CK_RV Library::tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) const {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    const Storage::Lock lock = storage().lock();
    const TokenRecord token = presentToken(slot);
    *info = CK_TOKEN_INFO{};
    padded(info->label, sizeof info->label, token.label);
    padded(info->manufacturerID, sizeof info->manufacturerID, token.manufacturer);
    padded(info->model, sizeof info->model, token.model);
    padded(info->serialNumber, sizeof info->serialNumber, token.serial);
    info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED |
                  (token.user.isSet() ? CKF_USER_PIN_INITIALIZED : 0) | pin::flags(token);
    // Sessions are counted by slot and serial together, so those opened on an earlier token in
    // this slot are left out. The counts cover this process alone.
    const TokenKey key{slot, token.serial};
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = sessionCount(key, false);
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulRwSessionCount = sessionCount(key, true);
    info->ulMaxPinLen = pin::maxLength;
    info->ulMinPinLen = pin::minLength;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = CK_VERSION{token.hardware.major, token.hardware.minor};
    info->firmwareVersion = CK_VERSION{token.firmware.major, token.firmware.minor};
    padded(info->utcTime, sizeof info->utcTime, "");
    return CKR_OK;
}

CK_RV Library::mechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) const {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    const Storage::Lock lock = storage().lock();
    // The list comes from the token's record and not from the table of implemented mechanisms, so
    // it may name some that the library cannot carry out.
    return fillOutput(presentToken(slot).mechanisms, list, count);
}

CK_RV Library::mechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) const {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    const Storage::Lock lock = storage().lock();
    const TokenRecord token = presentToken(slot);
    // A mechanism the token does not list is refused, even when the library implements it.
    if (std::find(token.mechanisms.begin(), token.mechanisms.end(), type) == token.mechanisms.end()) {
        return CKR_MECHANISM_INVALID;
    }
    // A listed mechanism the library does not implement has flags 0.
    *info = crypto::mechanismInfo(type);
    return CKR_OK;
}

// Compares the slots now with the baseline and reports one difference per call. A change that is
// undone between two calls goes unnoticed.
CK_RV Library::waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, CK_VOID_PTR reserved) {
    if (slot == nullptr || reserved != nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // Only polling is supported; a call that would wait is refused.
    if ((flags & CKF_DONT_BLOCK) == 0) {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    std::map<CK_SLOT_ID, SlotState> now;
    if (storage_) {
        const Storage::Lock lock = storage_->lock();
        now = scanSlots();
    }
    // The lowest slot whose state differs from the baseline; a slot folder that is gone has no state at all.
    std::set<CK_SLOT_ID> slots;
    for (const auto& [id, state] : now) {
        slots.insert(id);
    }
    for (const auto& [id, state] : baseline_) {
        slots.insert(id);
    }
    const auto stateIn = [](const std::map<CK_SLOT_ID, SlotState>& states, CK_SLOT_ID id) {
        const auto found = states.find(id);
        return found == states.end() ? std::nullopt : std::optional<SlotState>(found->second);
    };
    std::optional<CK_SLOT_ID> changed;
    for (const CK_SLOT_ID id : slots) {
        // A slot missing on one side is nullopt and so differs from any state, which covers slots
        // that appear or vanish. A swapped token shows through its serial.
        if (stateIn(now, id) != stateIn(baseline_, id)) {
            changed = id;
            break;
        }
    }
    if (!changed) {
        return CKR_NO_EVENT;
    }
    // Only the reported slot moves into the baseline, so the others stay pending. If slots 1 and 3
    // changed, the first call answers 1, the second 3, and a third CKR_NO_EVENT if nothing else
    // happened.
    const auto current = now.find(*changed);
    if (current == now.end()) {
        baseline_.erase(*changed);
    } else {
        baseline_[*changed] = current->second;
    }
    *slot = *changed;
    return CKR_OK;
}

// Returns the storage lock together with the session and the token record, so the state just
// checked holds for as long as the caller keeps the result. The session is a reference into
// sessions_ and ends when that session is dropped.
Library::Live Library::live(CK_SESSION_HANDLE handle) {
    Storage::Lock lock = storage().lock();
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) {
        throw Failure(CKR_SESSION_HANDLE_INVALID, "no such session");
    }
    Session& session = found->second;
    const Storage& root = storage();
    if (root.hasSlot(session.slot) && root.present(session.slot)) {
        TokenRecord token = root.readToken(session.slot);
        // The serial has to match as well: another token in the same slot counts as removal for
        // this session.
        if (token.serial == session.serial) {
            session.seenLive = callBegan();
            return Live{std::move(lock), session, std::move(token)};
        }
    }
    // The first call after a removal gets CKR_DEVICE_REMOVED. The session is then gone, so a later
    // call with the same handle gets CKR_SESSION_HANDLE_INVALID.
    dropSession(handle);
    throw Failure(CKR_DEVICE_REMOVED, "the token is gone");
}

// False for an unknown handle and for a session not yet seen live, which sends liveForUpdate to
// the full check.
bool Library::recentlyLive(CK_SESSION_HANDLE handle) const {
    const auto found = sessions_.find(handle);
    return found != sessions_.end() && found->second.seenLive &&
           std::chrono::steady_clock::now() - *found->second.seenLive < lookInterval;
}

// Skips the storage while the last look is younger than lookInterval, so a removal may be noticed
// that much later. The short path does not renew the time, so even a steady run of calls looks
// again. Unlike live, it returns without holding the storage lock.
Session& Library::liveForUpdate(CK_SESSION_HANDLE handle) {
    if (recentlyLive(handle)) {
        return sessions_.find(handle)->second;
    }
    return live(handle).session;
}

// A login belongs to the token, so sessions on the same slot and serial share it.
std::optional<CK_USER_TYPE> Library::loggedIn(const TokenKey& token) const {
    const auto found = logins_.find(token);
    return found == logins_.end() ? std::nullopt : std::optional<CK_USER_TYPE>(found->second);
}

CK_ULONG Library::sessionCount(const TokenKey& token, bool readWriteOnly) const {
    CK_ULONG count = 0;
    for (const auto& [handle, session] : sessions_) {
        if (session.slot == token.slot && session.serial == token.serial && (!readWriteOnly || session.readWrite)) {
            ++count;
        }
    }
    return count;
}

void Library::dropSession(CK_SESSION_HANDLE handle) {
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) {
        return;
    }
    // Taken before the erase, which invalidates the iterator.
    const TokenKey token = keyOf(found->second);
    sessions_.erase(found);
    // Session objects go with the session that owns them. erase returns the next element, which
    // keeps the iterator valid.
    for (auto object = sessionObjects_.begin(); object != sessionObjects_.end();) {
        object = object->second.owner == handle ? sessionObjects_.erase(object) : std::next(object);
    }
    // The token's last session takes its login with it.
    if (sessionCount(token, false) == 0) {
        logins_.erase(token);
    }
}

}  // namespace softtoken
