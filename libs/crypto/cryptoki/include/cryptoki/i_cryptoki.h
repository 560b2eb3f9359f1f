#pragma once

#include "cryptoki_abi/pkcs11.h"

#include <string>
#include <vector>

namespace korvo::plugin::cryptoki {

// The PKCS#11 interface of one vendor library, as a token module supplies it. Each C_ operation calls the library
// function of that name and returns its CK_RV unchanged; any thread may call any operation.
class ICryptoki {
public:
    virtual ~ICryptoki();

    // The device alias of the token whose information was just read.
    virtual std::string tokenAlias(const CK_TOKEN_INFO& info) const = 0;
    virtual CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved) = 0;
    virtual CK_RV C_Initialize(void* initArgs) = 0;
    virtual CK_RV C_Finalize(void* reserved) = 0;
    virtual CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* mechanisms, CK_ULONG* count) = 0;
    virtual CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) = 0;
    virtual CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                                CK_SESSION_HANDLE* session) = 0;
    virtual CK_RV C_CloseSession(CK_SESSION_HANDLE session) = 0;
    virtual CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG length) = 0;
    virtual CK_RV C_Logout(CK_SESSION_HANDLE session) = 0;
    virtual CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) = 0;
    virtual CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount,
                                CK_ULONG* count) = 0;
    virtual CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) = 0;
    virtual CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count,
                                 CK_OBJECT_HANDLE* object) = 0;
    virtual CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) = 0;
    virtual CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                                      CK_ULONG count) = 0;
    virtual CK_RV C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism) = 0;
    virtual CK_RV C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG length) = 0;
    virtual CK_RV C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE* digest, CK_ULONG* length) = 0;
    virtual CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicTemplate,
                                    CK_ULONG publicCount, CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                                    CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) = 0;
    virtual CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) = 0;
    virtual CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG length, CK_BYTE* signature,
                         CK_ULONG* signatureLength) = 0;
    // The slots (with a token only, when tokenPresent is set) into the vector; the CK_RV of the enumeration.
    virtual CK_RV slotList(bool tokenPresent, std::vector<CK_SLOT_ID>& slotIds) = 0;
    // The slot's mechanisms into the vector; the CK_RV of the enumeration.
    virtual CK_RV mechanismList(CK_SLOT_ID slot, std::vector<CK_MECHANISM_TYPE>& mechanisms) = 0;
    // The library's function list, for the token engine's session wrapping.
    virtual CK_FUNCTION_LIST* functionList() = 0;
};

}  // namespace korvo::plugin::cryptoki
