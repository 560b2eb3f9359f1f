/*
 * Reads, adds, deletes and matches the certificates and keys on a token. The public reading
 * methods wrap their Impl counterparts in unlessGone, so a token that has left its slot reads as
 * empty; for a change the error reaches the caller. Each Impl gets the library from cryptoki() and
 * opens its own session, and the two that change the token also take its turn and log in.
 * Certificates are found by the serial number in the form serial() builds, their keys by CKA_ID or
 * by public key value. A successful change empties the caches that certificates() and devices()
 * fill.
 */
#include "cryptoki/certificate.h"
#include "cryptoki/checked.h"
#include "cryptoki/csr_creator.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/resource_cleaner.h"
#include "cryptoki/token.h"
#include "cryptoki/tools.h"
#include "session_tools.h"

#include "crypto_core/device.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_csr_creator.h"
#include "crypto_core/public_key.h"
#include "crypto_core/token_services.h"
#include "process/crypto_exception.h"
#include "process/cryptoki_exception.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "shared/tools.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <vector>

namespace korvo::plugin::cryptoki {
namespace {

using internal::attribute;
using internal::attributeOrEmpty;
using internal::find;
using internal::findBySerial;
using internal::LoggedIn;
using internal::OpenSession;

// The serial number as the log shows it: most significant byte first, in upper-case hexadecimal.
std::string serialText(const crypto::ICertificate& certificate) {
    return hex::encode(certificate.serialNumber(), "", true);
}

// What the read of the token gives, or nothing when the token has left its slot since it was listed (taken out,
// reader unplugged, replaced): a departed token holds nothing, whichever read notices first.
template <class Read>
auto unlessGone(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const exception::CryptokiException& e) {
        if (tokenGone(e)) {
            return {};
        }
        throw;
    }
}

}  // namespace

namespace internal {

const std::set<CK_ULONG> rejectedKeyTypes = {CKK_RSA};

// Gives the key type, or nothing when the token refuses it. The first call asks for the length,
// and any length other than that of CK_ULONG is turned down, so the second call has exactly the
// room it needs in value.
boost::optional<CK_ULONG> type(ICryptoki& library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    CK_ULONG value = 0;
    CK_ATTRIBUTE entry{CKA_KEY_TYPE, nullptr, 0};
    if (library.C_GetAttributeValue(session, object, &entry, 1) != CKR_OK || entry.ulValueLen != sizeof value) {
        return boost::none;
    }
    entry.pValue = &value;
    if (library.C_GetAttributeValue(session, object, &entry, 1) != CKR_OK) {
        return boost::none;
    }
    return value;
}

}  // namespace internal

// Builds the DER INTEGER that CKA_SERIAL_NUMBER holds: the tag 0x02, the length, then the number's
// bytes in reverse order. A serialNumber() of the bytes 0A 0B 0C gives 02 03 0C 0B 0A. The length
// has one byte, which in DER covers numbers of up to 127 bytes. findBySerial() and
// addCertificateImpl() share this form, so changing it would leave certificates already written to
// tokens unfound.
std::vector<unsigned char> serial(const crypto::ICertificate& certificate) {
    const std::string number = certificate.serialNumber();
    std::vector<unsigned char> value;
    value.reserve(number.size() + 2);
    value.push_back(0x02);
    value.push_back(static_cast<unsigned char>(number.size()));
    value.insert(value.end(), number.rbegin(), number.rend());
    return value;
}

std::set<std::string> Token::containers(const Device& device) const {
    return unlessGone([&] { return containersImpl(device); });
}

std::set<std::string> Token::containersImpl(const Device& device) const {
    std::set<std::string> result;
    const auto library = cryptoki();
    if (!library) {
        return result;
    }
    // The reads make no login of their own; a session that is not logged in sees just the token's
    // public objects.
    const OpenSession session(*library, device);
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    std::vector<CK_ATTRIBUTE> query = {{CKA_CLASS, &publicKey, sizeof publicKey}};
    for (const CK_OBJECT_HANDLE handle : find(*library, session.handle, query)) {
        // The key's CKA_ID serves as the container name. Equal ids fold into one, and a refused
        // attribute throws, which fails the whole listing.
        result.insert(attribute(*library, session.handle, handle, CKA_ID));
    }
    return result;
}

std::set<boost::shared_ptr<crypto::ICertificate>> Token::certificates(const Device& device) const {
    return unlessGone([&] {
        actualizeCacheSettings();
        // With caching on, the lock is held through the read, so nothing under certificatesImpl()
        // may take cacheMutex_ again, as setCache() does. With caching off the read runs unlocked.
        std::unique_lock<std::mutex> lock(cacheMutex_);
        if (!cacheEnabled) {
            lock.unlock();
            return certificatesImpl(device);
        }
        auto entry = certificateCache.find(device.id);
        if (entry == certificateCache.end()) {
            // The read comes before the insertion, so one that throws leaves no entry behind.
            entry = certificateCache.emplace(device.id, certificatesImpl(device)).first;
        }
        auto result = entry->second;
        // Nothing found is never kept: the next call reads the token again.
        if (result.empty()) {
            certificateCache.erase(entry);
        }
        return result;
    });
}

std::set<boost::shared_ptr<crypto::ICertificate>> Token::certificatesImpl(const Device& device) const {
    std::set<boost::shared_ptr<crypto::ICertificate>> result;
    const auto library = cryptoki();
    if (!library) {
        return result;
    }
    const OpenSession session(*library, device);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    std::vector<CK_ATTRIBUTE> query = {{CKA_CLASS, &certificateClass, sizeof certificateClass}};
    const auto handles = find(*library, session.handle, query);
    if (handles.empty()) {
        return result;
    }
    // One copy is shared by all certificates found, so they do not depend on the caller's device
    // staying alive.
    const auto copy = boost::make_shared<Device>(device);
    for (const CK_OBJECT_HANDLE handle : handles) {
        const std::string value = attribute(*library, session.handle, handle, CKA_VALUE);
        if (!value.empty()) {
            result.insert(boost::make_shared<Certificate>(copy, services().certificate(value)));
        }
    }
    return result;
}

bool Token::addCertificate(const Device& device, const crypto::ICertificate& certificate,
                           boost::wstring_view container) const {
    BOOST_LOG_TRIVIAL(info) << device.model << ": add certificate: serial: " << serialText(certificate)
                            << ", container: " << converter::utf16_to_utf8(container);
    const bool added = addCertificateImpl(device, certificate, container);
    if (added) {
        // Empties both caches and, because caching is passed as on, also drops the library
        // interface; the next listing takes over the session's own cache setting again.
        setCache(true, true);
    }
    return added;
}

bool Token::addCertificateImpl(const Device& device, const crypto::ICertificate& certificate,
                               boost::wstring_view container) const {
    const auto library = cryptoki();
    if (!library) {
        return false;
    }
    // The template below holds bare pointers into these locals, so they have to stay alive and
    // unchanged until C_CreateObject() returns.
    std::string value = certificate.raw();
    std::vector<unsigned char> serialValue = serial(certificate);
    std::string id = converter::utf16_to_utf8(container);
    CK_BBOOL yes = CK_TRUE;
    // The subject is a placeholder, not the certificate's: readers of token objects match by serial number.
    unsigned char subject[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    std::vector<CK_ATTRIBUTE> object;
    if (!id.empty()) {
        object.push_back({CKA_ID, &id[0], id.size()});
    }
    // Makes the object permanent: without CKA_TOKEN set it would vanish when the session closes.
    object.push_back({CKA_TOKEN, &yes, sizeof yes});
    object.push_back({CKA_SUBJECT, subject, sizeof subject});
    object.push_back({CKA_CLASS, &certificateClass, sizeof certificateClass});
    object.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
    object.push_back({CKA_VALUE, value.empty() ? nullptr : &value[0], value.size()});
    object.push_back({CKA_SERIAL_NUMBER, serialValue.data(), serialValue.size()});

    // The order matters: the locals end in reverse, so the logout runs while the session is open
    // and the turn still held. LoggedIn also refers to the turn, which has to outlive it.
    const auto turn = internal::exclusive(device);
    const OpenSession session(*library, device);
    const LoggedIn user(*library, session.handle, turn);
    if (!login(device, session.handle)) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::TokenLoginFailed));
    }
    CK_OBJECT_HANDLE created = 0;
    KORVO_CRYPTOKI_CHECK(library->C_CreateObject(session.handle, object.data(), object.size(), &created));
    return true;
}

bool Token::deleteCertificate(const Device& device, const crypto::ICertificate& certificate) const {
    BOOST_LOG_TRIVIAL(info) << device.model << ": deleteCertificate: serial: " << serialText(certificate);
    const bool deleted = deleteCertificateImpl(device, certificate);
    if (deleted) {
        setCache(true, true);
    }
    return deleted;
}

// False means that there is no library; a certificate that is not on the token, a failed login or
// a refused deletion throws instead.
bool Token::deleteCertificateImpl(const Device& device, const crypto::ICertificate& certificate) const {
    const auto library = cryptoki();
    if (!library) {
        return false;
    }
    const auto turn = internal::exclusive(device);
    const OpenSession session(*library, device);
    // The search precedes the login, so a missing certificate is reported without asking for the
    // PIN.
    const auto handles = findBySerial(*library, session.handle, certificate);
    if (handles.empty()) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::CertificateNotInStore));
    }
    const LoggedIn user(*library, session.handle, turn);
    if (!login(device, session.handle)) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::TokenLoginFailed));
    }
    // One call removes one object, the first found, even if several carry the serial number.
    KORVO_CRYPTOKI_CHECK(library->C_DestroyObject(session.handle, handles.front()));
    return true;
}

boost::shared_ptr<crypto::ICertificate> Token::findCertificate(const Device& device,
                                                               const crypto::ICertificate& certificate) const {
    return unlessGone([&] { return findCertificateImpl(device, certificate); });
}

boost::shared_ptr<crypto::ICertificate> Token::findCertificateImpl(const Device& device,
                                                                   const crypto::ICertificate& certificate) const {
    const auto library = cryptoki();
    if (!library) {
        return {};
    }
    // Read in a scope of its own, which closes this session before findContainerImpl() opens
    // another.
    std::string value;
    {
        const OpenSession session(*library, device);
        const auto handles = findBySerial(*library, session.handle, certificate);
        if (handles.empty()) {
            return {};
        }
        value = attribute(*library, session.handle, handles.front(), CKA_VALUE);
    }
    const auto copy = boost::make_shared<Device>(device);
    auto found = boost::make_shared<Certificate>(copy, services().certificate(value));
    // Keeps this value when the key type cannot be read; it is not among the rejected types, so
    // the certificate is then returned.
    unsigned long keyType = 0xFFFFFFFF;
    // The Impl is called directly so that a token pulled out at this point throws to the
    // unlessGone around findCertificate() and gives no certificate. findContainer() would turn
    // that into an empty container, and the certificate would be returned without its key check.
    const auto container = findContainerImpl(*copy, *found, &keyType);
    if (container && internal::rejectedKeyTypes.count(keyType) != 0) {
        return {};
    }
    return found;
}

boost::optional<std::wstring> Token::findContainer(const Device& device, const crypto::ICertificate& certificate,
                                                   unsigned long* keyType) const {
    return unlessGone([&] { return findContainerImpl(device, certificate, keyType); });
}

// Looks for the container in two steps: first a public key whose CKA_ID equals the certificate's,
// then one whose value lies within the certificate's key. The name returned is that key's CKA_ID.
// keyType may be null; it is written only when a key was matched and its type could be read, so
// the caller has to give it a starting value.
boost::optional<std::wstring> Token::findContainerImpl(const Device& device, const crypto::ICertificate& certificate,
                                                       unsigned long* keyType) const {
    const auto library = cryptoki();
    if (!library) {
        return boost::none;
    }
    const OpenSession session(*library, device);
    const auto certificates = findBySerial(*library, session.handle, certificate);
    if (certificates.empty()) {
        return boost::none;
    }
    const std::string id = attributeOrEmpty(*library, session.handle, certificates.front(), CKA_ID);
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    // The id is tried as stored and then in lower case: AB12 is looked up as AB12 and, when no key
    // has it, as ab12.
    for (const std::string& candidate : {id, tools::lowered(id)}) {
        std::string bytes = candidate;
        std::vector<CK_ATTRIBUTE> query = {{CKA_CLASS, &publicKey, sizeof publicKey},
                                           {CKA_ID, bytes.empty() ? nullptr : &bytes[0], bytes.size()}};
        const auto keys = find(*library, session.handle, query);
        if (keys.empty()) {
            continue;
        }
        boost::optional<std::wstring> name;
        // A key named after the device itself is no container name of its own.
        if (candidate != tools::lowered(device.id)) {
            name = converter::utf8_to_utf16(candidate);
        }
        if (keyType != nullptr) {
            if (const auto type = internal::type(*library, session.handle, keys.front())) {
                *keyType = *type;
            }
        }
        if (name) {
            return name;
        }
        // A key was found, but under the device's own name: no other spelling is tried and the
        // search by value follows.
        break;
    }

    const auto key = certificate.publicKey();
    // Without a public key this text is empty, no value can lie within it, and the result is none.
    const std::string keyText = key ? tools::lowered(key->key()) : std::string();
    std::vector<CK_ATTRIBUTE> query = {{CKA_CLASS, &publicKey, sizeof publicKey}};
    for (const CK_OBJECT_HANDLE handle : find(*library, session.handle, query)) {
        // A refused value comes back empty, so one unreadable key does not end the search. The
        // comparison is in lower case: a value of FF3A lies within the key text 04ff3a9c at
        // position 2 and matches.
        const std::string value = attributeOrEmpty(*library, session.handle, handle, CKA_VALUE);
        // A key without a value matches nothing.
        if (value.empty() || keyText.find(tools::lowered(value)) == std::string::npos) {
            continue;
        }
        const std::string keyId = attributeOrEmpty(*library, session.handle, handle, CKA_ID);
        // A key without an id has no container name to give; a later key may still match.
        if (keyId.empty()) {
            continue;
        }
        if (keyType != nullptr) {
            if (const auto type = internal::type(*library, session.handle, handle)) {
                *keyType = *type;
            }
        }
        return converter::utf8_to_utf16(keyId);
    }
    return boost::none;
}

// The login is not undone here: the caller holds the token's turn and sets up LoggedIn beforehand.
bool Token::login(const Device& device, CK_SESSION_HANDLE session) const {
    return services().login(device, session);
}

std::string Token::signRequest(ICryptoki& library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE privateKey,
                               CK_OBJECT_HANDLE publicKey,
                               const boost::shared_ptr<crypto::CsrCreatorParams>& params) const {
    return services().request(library, session, privateKey, publicKey, params);
}

std::unique_ptr<std::stringstream> Token::signMessage(ICryptoki& library, CK_SESSION_HANDLE session,
                                                      CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey,
                                                      const crypto::ICertificate& certificate, std::istream& data,
                                                      bool detached,
                                                      const std::vector<crypto::SignedAttribute>& attributes) const {
    return services().sign(library, session, privateKey, publicKey, certificate, data, detached, attributes);
}

boost::shared_ptr<crypto::ICsrCreator> Token::createCsr() const {
    return boost::make_shared<CsrCreator>();
}

}  // namespace korvo::plugin::cryptoki
