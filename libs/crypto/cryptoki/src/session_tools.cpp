#include "session_tools.h"

#include "crypto_core/device.h"
#include "cryptoki/checked.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/token.h"
#include "cryptoki/tools.h"

#include "crypto_core/i_certificate.h"
#include "crypto_core/public_key.h"
#include "process/crypto_exception.h"
#include "process/request_client.h"
#include "shared/platform.h"
#include "shared/tools.h"

#include <algorithm>

namespace korvo::plugin::cryptoki::internal {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The handles of one search over the template.
std::vector<CK_OBJECT_HANDLE> find(ICryptoki& library, CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE>& query) {
    KORVO_CRYPTOKI_CHECK(library.C_FindObjectsInit(session, query.data(), query.size()));
    std::vector<CK_OBJECT_HANDLE> handles(searchLimit);
    CK_ULONG count = 0;
    const CK_RV found = library.C_FindObjects(session, handles.data(), searchLimit, &count);
    const CK_RV finished = library.C_FindObjectsFinal(session);
    KORVO_CRYPTOKI_CHECK(found);
    KORVO_CRYPTOKI_CHECK(finished);
    handles.resize(std::min(count, searchLimit));
    return handles;
}

// One attribute's bytes: a length call, then a value call.
std::string attribute(ICryptoki& library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE entry{type, nullptr, 0};
    KORVO_CRYPTOKI_CHECK(library.C_GetAttributeValue(session, object, &entry, 1));
    // A library that answers success without a length has failed all the same.
    KORVO_CRYPTOKI_CHECK(entry.ulValueLen == CK_UNAVAILABLE_INFORMATION ? CKR_FUNCTION_FAILED : CKR_OK);
    std::string value(entry.ulValueLen, '\0');
    entry.pValue = value.empty() ? nullptr : &value[0];
    if (!value.empty()) {
        KORVO_CRYPTOKI_CHECK(library.C_GetAttributeValue(session, object, &entry, 1));
        value.resize(std::min<CK_ULONG>(entry.ulValueLen, value.size()));
    }
    return value;
}

// One attribute's bytes, or nothing when the token does not give it.
std::string attributeOrEmpty(ICryptoki& library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                             CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE entry{type, nullptr, 0};
    if (library.C_GetAttributeValue(session, object, &entry, 1) != CKR_OK ||
        entry.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return std::string();
    }
    std::string value(entry.ulValueLen, '\0');
    if (value.empty()) {
        return value;
    }
    entry.pValue = &value[0];
    if (library.C_GetAttributeValue(session, object, &entry, 1) != CKR_OK) {
        return std::string();
    }
    value.resize(std::min<CK_ULONG>(entry.ulValueLen, value.size()));
    return value;
}

boost::shared_ptr<ICryptoki> requireLibrary(const Device* device) {
    const auto library = device != nullptr && device->token != nullptr ? device->token->cryptoki() : nullptr;
    if (!library) {
        KORVO_THROW(CryptoException(CryptoErrors::DeviceNotFound));
    }
    return library;
}

const Token* owner(const Device& device) {
    return dynamic_cast<const Token*>(device.token);
}

process::TokenTurn exclusive(const Device& device) {
    const int client = process::requestClient();
    // By slot and serial, not by the module's device record: every module that reaches the token takes this one.
    return process::TokenTurn(
        "cryptoki device " + std::to_string(device.slot) + " " + device.serial,
        [client] { return client >= 0 && platform::clientGone(client); }, process::clientPoll);
}

// A session on the device's slot, closed when the scope ends.
OpenSession::OpenSession(ICryptoki& library, const Device& device) : library(library) {
    KORVO_CRYPTOKI_CHECK(
        library.C_OpenSession(device.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle));
    closer.emplace([this] {
        if (handle != 0) {
            this->library.C_CloseSession(handle);
        }
    });
}

LoggedIn::LoggedIn(ICryptoki& library, CK_SESSION_HANDLE session, const process::TokenTurn& turn)
    : cleaner([&library, session, &turn] {
          if (turn.owns()) {
              library.C_Logout(session);
          }
      }) {}

// The certificate objects with the certificate's serial number.
std::vector<CK_OBJECT_HANDLE> findBySerial(ICryptoki& library, CK_SESSION_HANDLE session,
                                           const crypto::ICertificate& certificate) {
    std::vector<unsigned char> value = serial(certificate);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    std::vector<CK_ATTRIBUTE> query = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                       {CKA_SERIAL_NUMBER, value.data(), value.size()}};
    return find(library, session, query);
}

KeyPair signingKeyPair(ICryptoki& library, CK_SESSION_HANDLE session, const crypto::ICertificate& certificate,
                       CryptoErrors unmatched) {
    const auto key = certificate.publicKey();
    const std::string keyText = key ? tools::lowered(key->key()) : std::string();
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    std::vector<CK_ATTRIBUTE> query = {{CKA_CLASS, &publicClass, sizeof publicClass}};
    const auto publicKeys = find(library, session, query);
    if (publicKeys.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::PublicKeyNotFound));
    }
    boost::optional<CK_OBJECT_HANDLE> match;
    for (const CK_OBJECT_HANDLE handle : publicKeys) {
        // A key without a value, or one that does not give it, matches nothing: it would otherwise pick an arbitrary
        // key for any certificate, or stop the search before the certificate's own key.
        const std::string value = tools::lowered(attributeOrEmpty(library, session, handle, CKA_VALUE));
        if (!value.empty() && keyText.find(value) != std::string::npos) {
            match = handle;
            break;
        }
    }
    if (!match) {
        KORVO_THROW(CryptoException(unmatched));
    }
    std::string id = attribute(library, session, *match, CKA_ID);
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    std::vector<CK_ATTRIBUTE> privateQuery = {{CKA_CLASS, &privateClass, sizeof privateClass},
                                              {CKA_ID, id.empty() ? nullptr : &id[0], id.size()}};
    const auto privateKeys = find(library, session, privateQuery);
    if (privateKeys.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::PrivateKeyNotFound));
    }
    return KeyPair{privateKeys.front(), *match};
}

}  // namespace korvo::plugin::cryptoki::internal
