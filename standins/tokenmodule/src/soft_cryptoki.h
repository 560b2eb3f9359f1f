#pragma once

#include "cryptoki/i_cryptoki.h"

#include <string>
#include <vector>

namespace tokenmodule {

// The token modules' PKCS#11 interface over the soft token library: each C_ operation calls the library's function
// of that name. The library is opened once per object (dlopen keeps one copy per process) and never finalised here,
// since other objects over it may be in use. A library that does not load answers every call with CKR_GENERAL_ERROR,
// which the token base takes as "no interface".
class SoftCryptoki : public korvo::plugin::cryptoki::ICryptoki {
public:
    // The library $SOFTTOKEN_LIBRARY names, else the build tree's libsofttoken.
    static std::string defaultLibrary();

    explicit SoftCryptoki(const std::string& library = defaultLibrary());
    ~SoftCryptoki() override;
    SoftCryptoki(const SoftCryptoki&) = delete;
    SoftCryptoki& operator=(const SoftCryptoki&) = delete;

    const std::string& library() const { return library_; }
    // Why the library did not load; empty when it did.
    const std::string& loadError() const { return loadError_; }

    std::string tokenAlias(const CK_TOKEN_INFO& info) const override;
    CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved) override;
    CK_RV C_Initialize(void* initArgs) override;
    CK_RV C_Finalize(void* reserved) override;
    CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* mechanisms, CK_ULONG* count) override;
    CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) override;
    CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                        CK_SESSION_HANDLE* session) override;
    CK_RV C_CloseSession(CK_SESSION_HANDLE session) override;
    CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG length) override;
    CK_RV C_Logout(CK_SESSION_HANDLE session) override;
    CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) override;
    CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount,
                        CK_ULONG* count) override;
    CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) override;
    CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count,
                         CK_OBJECT_HANDLE* object) override;
    CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) override;
    CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                              CK_ULONG count) override;
    CK_RV C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism) override;
    CK_RV C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG length) override;
    CK_RV C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE* digest, CK_ULONG* length) override;
    CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicTemplate,
                            CK_ULONG publicCount, CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                            CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) override;
    CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) override;
    CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG length, CK_BYTE* signature,
                 CK_ULONG* signatureLength) override;
    CK_RV slotList(bool tokenPresent, std::vector<CK_SLOT_ID>& slotIds) override;
    CK_RV mechanismList(CK_SLOT_ID slot, std::vector<CK_MECHANISM_TYPE>& mechanisms) override;
    CK_FUNCTION_LIST* functionList() override;

private:
    std::string library_;
    std::string loadError_;
    void* handle_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
};

}  // namespace tokenmodule
