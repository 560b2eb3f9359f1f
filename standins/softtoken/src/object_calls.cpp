/*
 * Creates, destroys, reads, changes and searches objects on behalf of a session. Each public call
 * obtains its session through live(), whose result also holds the storage lock until the call
 * returns, so a read followed by a write sees one consistent token. A handle with sessionObjectBit
 * set refers to the in-memory sessionObjects_ map, and any other handle to storage. Attribute
 * rules come from the objects functions; this code adds the session's rules on login, read-only
 * access and visibility. A search runs as findObjectsInit, then findObjects repeatedly, then
 * findObjectsFinal, with its progress kept in the session.
 */
#include "library.h"
#include "object_store.h"

#include <algorithm>

namespace softtoken {

bool Library::visible(const Session& session, const Attributes& attributes) const {
    return !objects::isPrivate(attributes) || userLoggedIn(session);
}

// A missing object, a session object of another token and a private object without the user logged
// in all end in the same error, so a caller cannot learn that a hidden object exists.
Attributes Library::visibleObject(const Session& session, CK_OBJECT_HANDLE object) const {
    std::optional<Attributes> attributes;
    if ((object & sessionObjectBit) != 0) {
        const auto found = sessionObjects_.find(object);
        if (found != sessionObjects_.end() && found->second.token == keyOf(session)) {
            attributes = found->second.attributes;
        }
    } else if (object != CK_INVALID_HANDLE) {
        // Reached only for a nonzero handle without the session bit; CK_INVALID_HANDLE leaves the
        // attributes empty and fails below without touching storage.
        attributes = storage().readObject(session.slot, object);
    }
    if (!attributes || !visible(session, *attributes)) {
        throw Failure(CKR_OBJECT_HANDLE_INVALID, "no such object");
    }
    return std::move(*attributes);
}

// Replaces the full attribute set of either kind of object, not just token objects. A session
// handle must already be in the map, since at() throws otherwise; setAttributeValue ensures this
// by calling visibleObject first.
void Library::writeTokenObject(const Session& session, CK_OBJECT_HANDLE object, const Attributes& attributes) {
    if ((object & sessionObjectBit) != 0) {
        sessionObjects_.at(object).attributes = attributes;
    } else {
        storage().writeObject(session.slot, object, attributes);
    }
}

CK_OBJECT_HANDLE Library::storeObject(Session& session, TokenRecord& token, const Attributes& attributes) {
    if (!objects::isTokenObject(attributes)) {
        // The counter starts at 1, so the first session object gets sessionObjectBit | 1. The bit
        // keeps these handles apart from those of token objects, which visibleObject relies on to
        // pick the right place.
        const CK_OBJECT_HANDLE handle = sessionObjectBit | nextSessionObject_++;
        sessionObjects_.emplace(handle, SessionObject{keyOf(session), session.handle, attributes});
        return handle;
    }
    // The counter is saved first: a handle once given out is never given again, even after a crash.
    const CK_OBJECT_HANDLE handle = token.nextHandle++;
    storage().writeToken(session.slot, token);
    storage().writeObject(session.slot, handle, attributes);
    return handle;
}

CK_RV Library::createObject(CK_SESSION_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count,
                            CK_OBJECT_HANDLE* object) {
    if (object == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    Session& session = call.session;
    TokenRecord& token = call.token;
    Attributes attributes;
    if (const CK_RV rv = objects::readTemplate(entries, count, attributes); rv != CKR_OK) {
        return rv;
    }
    if (const CK_RV rv = objects::checkNewObject(attributes); rv != CKR_OK) {
        return rv;
    }
    // Defaults go in once the template has passed its checks and before storing, so the stored
    // object carries them. A private key given without CKA_PRIVATE becomes private here and
    // therefore needs the user login tested below.
    objects::addDefaults(attributes, false);
    if (objects::isTokenObject(attributes) && !session.readWrite) {
        return CKR_SESSION_READ_ONLY;
    }
    if (objects::isPrivate(attributes) && !userLoggedIn(session)) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    *object = storeObject(session, token, attributes);
    return CKR_OK;
}

CK_RV Library::destroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
    Live call = live(handle);
    const Session& session = call.session;
    const Attributes attributes = visibleObject(session, object);
    if (objects::isTokenObject(attributes) && !session.readWrite) {
        return CKR_SESSION_READ_ONLY;
    }
    // An object without CKA_DESTROYABLE counts as destroyable; only an explicit false prohibits
    // removal.
    if (!objects::flagOf(attributes, CKA_DESTROYABLE, true)) {
        return CKR_ACTION_PROHIBITED;
    }
    if ((object & sessionObjectBit) != 0) {
        sessionObjects_.erase(object);
    } else {
        storage().removeObject(session.slot, object);
    }
    return CKR_OK;
}

CK_RV Library::getAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* entries,
                                 CK_ULONG count) {
    // objects::read indexes the entries without a null check of its own, so this test is its
    // precondition. A null array with a count of 0 is accepted.
    if (entries == nullptr && count > 0) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    const Session& session = call.session;
    return objects::read(visibleObject(session, object), entries, count);
}

CK_RV Library::setAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, const CK_ATTRIBUTE* entries,
                                 CK_ULONG count) {
    Live call = live(handle);
    const Session& session = call.session;
    Attributes attributes = visibleObject(session, object);
    // Changes are collected apart from the object's own attributes and merged only after every
    // check has passed, so a refused template alters nothing.
    Attributes changes;
    if (const CK_RV rv = objects::readTemplate(entries, count, changes); rv != CKR_OK) {
        return rv;
    }
    // Label and ID are the only attributes that can change; one other type in the template refuses
    // it as a whole. An empty template passes, as all_of is true for no elements, and the object
    // is rewritten unchanged.
    const bool onlyNames = std::all_of(changes.begin(), changes.end(), [](const auto& change) {
        return change.first == CKA_LABEL || change.first == CKA_ID;
    });
    if (!onlyNames || !objects::flagOf(attributes, CKA_MODIFIABLE, true)) {
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    if (objects::isTokenObject(attributes) && !session.readWrite) {
        return CKR_SESSION_READ_ONLY;
    }
    for (auto& [type, value] : changes) {
        attributes[type] = std::move(value);
    }
    writeTokenObject(session, object, attributes);
    return CKR_OK;
}

CK_RV Library::findObjectsInit(CK_SESSION_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    Live call = live(handle);
    Session& session = call.session;
    if (session.find) {
        return CKR_OPERATION_ACTIVE;
    }
    Attributes query;
    if (const CK_RV rv = objects::readTemplate(entries, count, query); rv != CKR_OK) {
        return rv;
    }
    FindOperation search;
    // The search result is a snapshot of handles taken now. Objects created later are not added,
    // and one destroyed later may still be handed out, to be rejected by visibleObject when used.
    for (const CK_OBJECT_HANDLE object : storage().objectHandles(session.slot)) {
        const std::optional<Attributes> attributes = storage().readObject(session.slot, object);
        if (attributes && visible(session, *attributes) && objects::matches(*attributes, query)) {
            search.handles.push_back(object);
        }
    }
    for (const auto& [object, stored] : sessionObjects_) {
        if (stored.token == keyOf(session) && visible(session, stored.attributes) &&
            objects::matches(stored.attributes, query)) {
            search.handles.push_back(object);
        }
    }
    // Sorting merges token and session objects into one ascending order that does not depend on
    // how storage lists them.
    std::sort(search.handles.begin(), search.handles.end());
    session.find = std::move(search);
    return CKR_OK;
}

CK_RV Library::findObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount, CK_ULONG* count) {
    if (objects == nullptr || count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    Live call = live(handle);
    Session& session = call.session;
    if (!session.find) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    FindOperation& search = *session.find;
    // The subtraction cannot wrap, because next advances only by what was handed out. With 5
    // handles left and maxCount 2, successive calls return 2, 2, 1 and then 0, each with CKR_OK.
    // The exhausted search stays active until findObjectsFinal.
    const std::size_t handedOut = std::min<std::size_t>(maxCount, search.handles.size() - search.next);
    std::copy_n(search.handles.begin() + static_cast<std::ptrdiff_t>(search.next), handedOut, objects);
    search.next += handedOut;
    *count = handedOut;
    return CKR_OK;
}

CK_RV Library::findObjectsFinal(CK_SESSION_HANDLE handle) {
    Live call = live(handle);
    Session& session = call.session;
    if (!session.find) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    session.find.reset();
    return CKR_OK;
}

}  // namespace softtoken
