/*
 * Forwards PKCS#11 calls to the function list of a library opened at run time. The constructor
 * loads the library and fetches its list into functions_; after that each C_ method passes its
 * arguments unchanged to call, which picks the entry. No session, login or search state is kept
 * here, so the library's own call order applies. slotList and mechanismList build on enumerate,
 * which turns the count and fill steps into one vector. A failed load leaves functions_ null,
 * which call answers with an error code.
 */
#include "soft_cryptoki.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace tokenmodule {
namespace {

// Calls the library's entry; a library that did not load answers CKR_GENERAL_ERROR, one without the entry
// CKR_FUNCTION_NOT_SUPPORTED.
template <class Entry, class... Args>
CK_RV call(CK_FUNCTION_LIST* functions, Entry CK_FUNCTION_LIST::*entry, Args... args) {
    if (functions == nullptr) {
        return CKR_GENERAL_ERROR;
    }
    const Entry function = functions->*entry;
    return function != nullptr ? function(args...) : CKR_FUNCTION_NOT_SUPPORTED;
}

// A list read with a count call and a fill call; a list that grew in between (a token arrived) is read again, three
// times at most.
template <class Item>
CK_RV enumerate(const std::function<CK_RV(Item*, CK_ULONG*)>& read, std::vector<Item>& items) {
    // Preset so that the loop is entered the first time.
    CK_RV rv = CKR_BUFFER_TOO_SMALL;
    for (int attempt = 0; attempt < 3 && rv == CKR_BUFFER_TOO_SMALL; ++attempt) {
        CK_ULONG count = 0;
        rv = read(nullptr, &count);
        // A failed count call ends the reading; only a fill call that finds the buffer too small
        // leads to another round.
        if (rv != CKR_OK) {
            break;
        }
        items.assign(count, Item());
        // An empty vector gives a null list, which makes this a second count call.
        rv = read(items.empty() ? nullptr : items.data(), &count);
        if (rv == CKR_OK) {
            // The list may have shrunk: counted 3, filled 2, resized to 2. The cap matters after a
            // null list, where count can come back as 1 for a token that has just arrived while
            // items holds nothing.
            items.resize(std::min<CK_ULONG>(count, items.size()));
        }
    }
    // Also covers a third fill that is still too small, so a caller gets either the filled list or
    // an empty one with the error.
    if (rv != CKR_OK) {
        items.clear();
    }
    return rv;
}

}  // namespace

std::string SoftCryptoki::defaultLibrary() {
    const char* named = std::getenv("SOFTTOKEN_LIBRARY");
    return named != nullptr && *named != '\0' ? std::string(named) : std::string(SOFTTOKEN_LIBRARY_DEFAULT);
}

// RTLD_NOW makes unresolved symbols fail here, where loadError_ can report them, rather than in
// some later call.
SoftCryptoki::SoftCryptoki(const std::string& library) : library_(library) {
    // Never unloaded: "tokens" without a store drops every module's interface at once, and unloading would throw away
    // the library's sessions and logins and start a fresh copy on the next call.
    handle_ = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        // Reading dlerror also clears it, so it is asked once and the answer kept.
        const char* message = ::dlerror();
        loadError_ = message != nullptr ? message : "unknown error";
        return;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle_, "C_GetFunctionList"));
    if (getFunctionList == nullptr || getFunctionList(&functions_) != CKR_OK || functions_ == nullptr) {
        loadError_ = "no C_GetFunctionList";
        // The failed call may have written the pointer, and call judges the library by this
        // pointer alone. handle_ stays set, so the destructor still closes it.
        functions_ = nullptr;
    }
}

SoftCryptoki::~SoftCryptoki() {
    // Because of RTLD_NODELETE, closing gives back this object's reference while the library and
    // its state stay in the process.
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

std::string SoftCryptoki::tokenAlias(const CK_TOKEN_INFO& info) const {
    // The field is blank-padded with no terminating zero, so its size has to be passed.
    std::string alias(reinterpret_cast<const char*>(info.manufacturerID), sizeof info.manufacturerID);
    // Cuts the padding: "ABC" and 29 blanks have their last other character at 2, so erasing
    // starts at 3. For a field of blanks alone the search gives npos, npos + 1 wraps to 0, and the
    // alias is empty.
    alias.erase(alias.find_last_not_of(' ') + 1);
    return alias;
}

CK_RV SoftCryptoki::C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved) {
    return call(functions_, &CK_FUNCTION_LIST::C_WaitForSlotEvent, flags, slot, reserved);
}

CK_RV SoftCryptoki::C_Initialize(void* initArgs) {
    return call(functions_, &CK_FUNCTION_LIST::C_Initialize, initArgs);
}

// Objects over the same library share one copy of it in the process, so this ends the service for
// all of them, not just for this one.
CK_RV SoftCryptoki::C_Finalize(void* reserved) {
    return call(functions_, &CK_FUNCTION_LIST::C_Finalize, reserved);
}

CK_RV SoftCryptoki::C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* mechanisms, CK_ULONG* count) {
    return call(functions_, &CK_FUNCTION_LIST::C_GetMechanismList, slot, mechanisms, count);
}

CK_RV SoftCryptoki::C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    return call(functions_, &CK_FUNCTION_LIST::C_GetTokenInfo, slot, info);
}

CK_RV SoftCryptoki::C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                                  CK_SESSION_HANDLE* session) {
    return call(functions_, &CK_FUNCTION_LIST::C_OpenSession, slot, flags, application, notify, session);
}

CK_RV SoftCryptoki::C_CloseSession(CK_SESSION_HANDLE session) {
    return call(functions_, &CK_FUNCTION_LIST::C_CloseSession, session);
}

CK_RV SoftCryptoki::C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG length) {
    return call(functions_, &CK_FUNCTION_LIST::C_Login, session, user, pin, length);
}

CK_RV SoftCryptoki::C_Logout(CK_SESSION_HANDLE session) {
    return call(functions_, &CK_FUNCTION_LIST::C_Logout, session);
}

CK_RV SoftCryptoki::C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) {
    return call(functions_, &CK_FUNCTION_LIST::C_FindObjectsInit, session, templ, count);
}

CK_RV SoftCryptoki::C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount,
                                  CK_ULONG* count) {
    return call(functions_, &CK_FUNCTION_LIST::C_FindObjects, session, objects, maxCount, count);
}

CK_RV SoftCryptoki::C_FindObjectsFinal(CK_SESSION_HANDLE session) {
    return call(functions_, &CK_FUNCTION_LIST::C_FindObjectsFinal, session);
}

CK_RV SoftCryptoki::C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count,
                                   CK_OBJECT_HANDLE* object) {
    return call(functions_, &CK_FUNCTION_LIST::C_CreateObject, session, templ, count, object);
}

CK_RV SoftCryptoki::C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    return call(functions_, &CK_FUNCTION_LIST::C_DestroyObject, session, object);
}

CK_RV SoftCryptoki::C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                        CK_ULONG count) {
    return call(functions_, &CK_FUNCTION_LIST::C_GetAttributeValue, session, object, templ, count);
}

CK_RV SoftCryptoki::C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism) {
    return call(functions_, &CK_FUNCTION_LIST::C_DigestInit, session, mechanism);
}

CK_RV SoftCryptoki::C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG length) {
    return call(functions_, &CK_FUNCTION_LIST::C_DigestUpdate, session, part, length);
}

CK_RV SoftCryptoki::C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE* digest, CK_ULONG* length) {
    return call(functions_, &CK_FUNCTION_LIST::C_DigestFinal, session, digest, length);
}

CK_RV SoftCryptoki::C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicTemplate,
                                      CK_ULONG publicCount, CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                                      CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) {
    return call(functions_, &CK_FUNCTION_LIST::C_GenerateKeyPair, session, mechanism, publicTemplate, publicCount,
                privateTemplate, privateCount, publicKey, privateKey);
}

CK_RV SoftCryptoki::C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    return call(functions_, &CK_FUNCTION_LIST::C_SignInit, session, mechanism, key);
}

// signatureLength goes in as the buffer's size and comes back as the signature's length.
CK_RV SoftCryptoki::C_Sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG length, CK_BYTE* signature,
                           CK_ULONG* signatureLength) {
    return call(functions_, &CK_FUNCTION_LIST::C_Sign, session, data, length, signature, signatureLength);
}

CK_RV SoftCryptoki::slotList(bool tokenPresent, std::vector<CK_SLOT_ID>& slotIds) {
    const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
    // The item type is spelled out because it cannot be deduced from a lambda passed as
    // std::function.
    return enumerate<CK_SLOT_ID>(
        [this, present](CK_SLOT_ID* list, CK_ULONG* count) {
            return call(functions_, &CK_FUNCTION_LIST::C_GetSlotList, present, list, count);
        },
        slotIds);
}

CK_RV SoftCryptoki::mechanismList(CK_SLOT_ID slot, std::vector<CK_MECHANISM_TYPE>& mechanisms) {
    return enumerate<CK_MECHANISM_TYPE>(
        [this, slot](CK_MECHANISM_TYPE* list, CK_ULONG* count) { return C_GetMechanismList(slot, list, count); },
        mechanisms);
}

// The library's own table, null when loading failed; calls made through it bypass the null checks
// in call.
CK_FUNCTION_LIST* SoftCryptoki::functionList() {
    return functions_;
}

}  // namespace tokenmodule
