// The function list, the only symbol the library exports, and one entry point per PKCS#11 function: each names its
// arguments for the call log and hands its work to the library under the library's lock.

#include "call.h"
#include "library.h"

namespace softtoken {
namespace {

// Called inside the work lambdas, not ahead of them, so a failure to get the instance is also
// answered by Call::run with a PKCS#11 value.
Library& library() {
    return Library::instance();
}

// The pattern of the entry points below: chained Call methods describe the arguments, then run
// executes the lambda and returns its result. The lambda copies pointers, not what they point to,
// so the caller's memory must stay valid until run returns.
CK_RV initialize(CK_VOID_PTR args) {
    return Call("C_Initialize").run([=] { return library().initialize(args); });
}

CK_RV finalize(CK_VOID_PTR reserved) {
    return Call("C_Finalize").run([=] { return library().finalize(reserved); });
}

CK_RV getInfo(CK_INFO_PTR info) {
    return Call("C_GetInfo").run([=] { return library().info(info); });
}

// Declared ahead because makeFunctionList stores its address, while its body needs the
// functionList object built by makeFunctionList.
CK_RV getFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

// The present flag goes through flags() because Call has no method for a boolean. The list and
// count are described before the library has written to them.
CK_RV getSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    return Call("C_GetSlotList").flags(present).out(list, count).run([=] {
        return library().slotList(present, list, count);
    });
}

CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    return Call("C_GetSlotInfo").slot(slot).run([=] { return library().slotInfo(slot, info); });
}

CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    return Call("C_GetTokenInfo").slot(slot).run([=] { return library().tokenInfo(slot, info); });
}

CK_RV getMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    return Call("C_GetMechanismList").slot(slot).out(list, count).run([=] {
        return library().mechanismList(slot, list, count);
    });
}

// Uses mechanismType because the caller passes a bare type here, with no CK_MECHANISM and no
// parameter to describe.
CK_RV getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    return Call("C_GetMechanismInfo").slot(slot).mechanismType(type).run([=] {
        return library().mechanismInfo(slot, type, info);
    });
}

CK_RV initPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return Call("C_InitPIN").session(session).pin(pin, length).run([=] {
        return library().initPin(session, pin, length);
    });
}

// The two PINs are given the names old and new in place of the default, so their entries in the
// log can be told apart.
CK_RV setPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
             CK_ULONG newLength) {
    return Call("C_SetPIN").session(session).pin(oldPin, oldLength, "old").pin(newPin, newLength, "new").run([=] {
        return library().setPin(session, oldPin, oldLength, newPin, newLength);
    });
}

// The session handle is an output and has no value yet, so the call is described by its slot. The
// application pointer is dropped along with the callback.
CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    // The notification callback is never called.
    return Call("C_OpenSession").slot(slot).flags(flags).run([=] {
        return library().openSession(slot, flags, session);
    });
}

CK_RV closeSession(CK_SESSION_HANDLE session) {
    return Call("C_CloseSession").session(session).run([=] { return library().closeSession(session); });
}

CK_RV closeAllSessions(CK_SLOT_ID slot) {
    return Call("C_CloseAllSessions").slot(slot).run([=] { return library().closeAllSessions(slot); });
}

CK_RV getSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    return Call("C_GetSessionInfo").session(session).run([=] { return library().sessionInfo(session, info); });
}

CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return Call("C_Login").session(session).user(user).pin(pin, length).run([=] {
        return library().login(session, user, pin, length);
    });
}

CK_RV logout(CK_SESSION_HANDLE session) {
    return Call("C_Logout").session(session).run([=] { return library().logout(session); });
}

// The object pointer only receives the new handle, so it is not described; destroyObject, which
// takes a handle as input, passes it to object().
CK_RV createObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR entries, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    return Call("C_CreateObject").session(session).inputTemplate(entries, count).run([=] {
        return library().createObject(session, entries, count, object);
    });
}

CK_RV destroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    return Call("C_DestroyObject").session(session).object(object).run([=] {
        return library().destroyObject(session, object);
    });
}

// Uses outputTemplate because the value buffers are still to be filled: before the call only the
// types and the buffer lengths mean something.
CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR entries, CK_ULONG count) {
    return Call("C_GetAttributeValue").session(session).object(object).outputTemplate(entries, count).run([=] {
        return library().getAttributeValue(session, object, entries, count);
    });
}

// Takes the same parameters as getAttributeValue, but here the entries bring values, hence
// inputTemplate. A template that names no class has its key value logged by length only.
CK_RV setAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR entries, CK_ULONG count) {
    return Call("C_SetAttributeValue").session(session).object(object).inputTemplate(entries, count).run([=] {
        return library().setAttributeValue(session, object, entries, count);
    });
}

CK_RV findObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR entries, CK_ULONG count) {
    return Call("C_FindObjectsInit").session(session).inputTemplate(entries, count).run([=] {
        return library().findObjectsInit(session, entries, count);
    });
}

// The logged count is maxCount, the caller's limit. The count pointer is an output and is left out
// of the description.
CK_RV findObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount, CK_ULONG_PTR count) {
    return Call("C_FindObjects").session(session).count(maxCount).run([=] {
        return library().findObjects(session, objects, maxCount, count);
    });
}

CK_RV findObjectsFinal(CK_SESSION_HANDLE session) {
    return Call("C_FindObjectsFinal").session(session).run([=] { return library().findObjectsFinal(session); });
}

CK_RV digestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism) {
    return Call("C_DigestInit").session(session).mechanism(mechanism).run([=] {
        return library().digestInit(session, mechanism);
    });
}

// A size query with a null buffer is a call of its own for the fault rules. With skip=1 on
// C_Digest, the query passes and the rule hits the next call, the one that fetches the digest.
CK_RV digest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return Call("C_Digest").session(session).data(data, length).out(out, outLength).run([=] {
        return library().digest(session, data, length, out, outLength);
    });
}

// The one entry point marked quick(), since long inputs arrive as many updates in a row. It pairs
// with liveForUpdate in Library::digestUpdate. The price is that an edit to the fault rules may
// reach an update slightly late.
CK_RV digestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length) {
    return Call("C_DigestUpdate").session(session).data(data, length).quick().run([=] {
        return library().digestUpdate(session, data, length);
    });
}

CK_RV digestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return Call("C_DigestFinal").session(session).out(out, outLength).run([=] {
        return library().digestFinal(session, out, outLength);
    });
}

// The key handle is described by object(), as Call has no separate method for keys.
CK_RV signInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return Call("C_SignInit").session(session).mechanism(mechanism).object(key).run([=] {
        return library().signInit(session, mechanism, key);
    });
}

// As with C_Digest, the size query and the call that fetches the signature are separate calls to
// the fault rules and the log.
CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return Call("C_Sign").session(session).data(data, length).out(out, outLength).run([=] {
        return library().sign(session, data, length, out, outLength);
    });
}

// inputTemplate takes no name, so only the order tells the two templates apart in the description:
// public first, then private. Keep it that way when changing the chain.
CK_RV generateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicEntries,
                      CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateEntries, CK_ULONG privateCount,
                      CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    return Call("C_GenerateKeyPair")
        .session(session)
        .mechanism(mechanism)
        .inputTemplate(publicEntries, publicCount)
        .inputTemplate(privateEntries, privateCount)
        .run([=] {
            return library().generateKeyPair(session, mechanism, publicEntries, publicCount, privateEntries,
                                             privateCount, publicKey, privateKey);
        });
}

// Describes the number of bytes asked for but not the buffer, which holds nothing of interest
// before the call.
CK_RV generateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG length) {
    return Call("C_GenerateRandom").session(session).count(length).run([=] {
        return library().generateRandom(session, out, length);
    });
}

CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
    return Call("C_WaitForSlotEvent").flags(flags).run([=] {
        return library().waitForSlotEvent(flags, slot, reserved);
    });
}

// Every function the soft token does not offer: through the same checks, logging and fault rules as the others.
template <typename Function>
struct Unsupported;

// Takes a function pointer type apart so that call gets the same parameters as the list member it
// is stored in. A type that doesn't return CK_RV would match only the undefined primary template
// and fail to compile.
template <typename... Args>
struct Unsupported<CK_RV (*)(Args...)> {
    // The name has to be a template argument because PKCS#11 fixes the parameters. A string
    // literal is not allowed in that place, which is why SOFTTOKEN_NAME makes named arrays.
    template <const char* Name>
    static CK_RV call(Args...) {
        // The arguments are neither read nor described. A fault rule can still name such a
        // function and force another answer.
        return Call(Name).run([] { return CKR_FUNCTION_NOT_SUPPORTED; });
    }
};

// The functions the soft token does not offer, named once for their names and their entries in the list.
#define SOFTTOKEN_UNSUPPORTED_FUNCTIONS(X) \
    X(C_InitToken)                         \
    X(C_GetOperationState)                 \
    X(C_SetOperationState)                 \
    X(C_CopyObject)                        \
    X(C_GetObjectSize)                     \
    X(C_EncryptInit)                       \
    X(C_Encrypt)                           \
    X(C_EncryptUpdate)                     \
    X(C_EncryptFinal)                      \
    X(C_DecryptInit)                       \
    X(C_Decrypt)                           \
    X(C_DecryptUpdate)                     \
    X(C_DecryptFinal)                      \
    X(C_DigestKey)                         \
    X(C_SignUpdate)                        \
    X(C_SignFinal)                         \
    X(C_SignRecoverInit)                   \
    X(C_SignRecover)                       \
    X(C_VerifyInit)                        \
    X(C_Verify)                            \
    X(C_VerifyUpdate)                      \
    X(C_VerifyFinal)                       \
    X(C_VerifyRecoverInit)                 \
    X(C_VerifyRecover)                     \
    X(C_DigestEncryptUpdate)               \
    X(C_DecryptDigestUpdate)               \
    X(C_SignEncryptUpdate)                 \
    X(C_DecryptVerifyUpdate)               \
    X(C_GenerateKey)                       \
    X(C_WrapKey)                           \
    X(C_UnwrapKey)                         \
    X(C_DeriveKey)                         \
    X(C_SeedRandom)                        \
    X(C_GetFunctionStatus)                 \
    X(C_CancelFunction)

// X(C_CopyObject) becomes an array C_CopyObjectName that holds "C_CopyObject". At namespace scope
// the arrays have static storage, as a pointer used as a template argument requires.
#define SOFTTOKEN_NAME(function) constexpr char function##Name[] = #function;
SOFTTOKEN_UNSUPPORTED_FUNCTIONS(SOFTTOKEN_NAME)
#undef SOFTTOKEN_NAME

CK_FUNCTION_LIST makeFunctionList() {
    // Zeroed first, so a function that is neither assigned below nor named in the macro is a null
    // pointer in the list, not a stray value.
    CK_FUNCTION_LIST list{};
    // The version of the PKCS#11 interface the list follows, 2.40, not that of the library.
    list.version = CK_VERSION{2, 40};
    list.C_Initialize = initialize;
    list.C_Finalize = finalize;
    list.C_GetInfo = getInfo;
    // Lets a caller who already holds the list ask for it again and get the same address.
    list.C_GetFunctionList = getFunctionList;
    list.C_GetSlotList = getSlotList;
    list.C_GetSlotInfo = getSlotInfo;
    list.C_GetTokenInfo = getTokenInfo;
    list.C_GetMechanismList = getMechanismList;
    list.C_GetMechanismInfo = getMechanismInfo;
    list.C_InitPIN = initPin;
    list.C_SetPIN = setPin;
    list.C_OpenSession = openSession;
    list.C_CloseSession = closeSession;
    list.C_CloseAllSessions = closeAllSessions;
    list.C_GetSessionInfo = getSessionInfo;
    list.C_Login = login;
    list.C_Logout = logout;
    list.C_CreateObject = createObject;
    list.C_DestroyObject = destroyObject;
    list.C_GetAttributeValue = getAttributeValue;
    list.C_SetAttributeValue = setAttributeValue;
    list.C_FindObjectsInit = findObjectsInit;
    list.C_FindObjects = findObjects;
    list.C_FindObjectsFinal = findObjectsFinal;
    list.C_DigestInit = digestInit;
    list.C_Digest = digest;
    list.C_DigestUpdate = digestUpdate;
    list.C_DigestFinal = digestFinal;
    list.C_SignInit = signInit;
    list.C_Sign = sign;
    list.C_GenerateKeyPair = generateKeyPair;
    list.C_GenerateRandom = generateRandom;
    list.C_WaitForSlotEvent = waitForSlotEvent;
// For C_CopyObject, decltype of the list member supplies the signature and C_CopyObjectName the
// logged name, so no parameter list is written out by hand.
#define SOFTTOKEN_ENTRY(function) list.function = &Unsupported<decltype(list.function)>::call<function##Name>;
    // Runs after the assignments above, so a function named in both places would end up
    // unsupported. Take it out of the macro when giving it an entry point.
    SOFTTOKEN_UNSUPPORTED_FUNCTIONS(SOFTTOKEN_ENTRY)
#undef SOFTTOKEN_ENTRY
    return list;
}
#undef SOFTTOKEN_UNSUPPORTED_FUNCTIONS

// One object for the whole process, built during static initialization. The pointers handed out
// refer to it, so they stay valid as long as the library is loaded. It is not const because the
// PKCS#11 pointer type isn't.
CK_FUNCTION_LIST functionList = makeFunctionList();

// Goes without Call: no lock, no log line, and fault rules for C_GetFunctionList have no effect.
// It only hands out an address, so it works before C_Initialize.
CK_RV getFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *list = &functionList;
    return CKR_OK;
}

}  // namespace
}  // namespace softtoken

// extern "C" keeps the name unmangled so that an application can look it up after loading the
// library. The other entry points sit in an unnamed namespace and are reached through the list.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    return softtoken::getFunctionList(list);
}
