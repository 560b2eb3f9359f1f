#pragma once

#include "cryptoki/pkcs11.h"
#include "cryptoki/resource_cleaner.h"

#include <boost/optional.hpp>

#include <string>
#include <vector>

namespace korvo::plugin::crypto {
class ICertificate;
}  // namespace korvo::plugin::crypto

// The session, search and attribute helpers that every token operation of the back end shares.
namespace korvo::plugin::cryptoki {

class Device;
class ICryptoki;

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

// A serial read-write session on the device's slot, closed when the scope ends.
struct OpenSession {
    OpenSession(ICryptoki& library, const Device& device);
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;

    ICryptoki& library;
    CK_SESSION_HANDLE handle = 0;
    boost::optional<ResourceCleaner> closer;
};

// Logs the session out when the scope ends, whatever the login came to.
struct LoggedIn {
    LoggedIn(ICryptoki& library, CK_SESSION_HANDLE session);
    ResourceCleaner cleaner;
};

}  // namespace internal
}  // namespace korvo::plugin::cryptoki
