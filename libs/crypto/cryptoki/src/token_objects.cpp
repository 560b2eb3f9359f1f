#include "crypto_core/device.h"
#include "cryptoki/checked.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/resource_cleaner.h"
#include "cryptoki/token.h"

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_csr_creator.h"
#include "crypto_errors/cryptoki_exception.h"

#include <algorithm>
#include <vector>

namespace korvo::plugin::cryptoki {
namespace {

// A search sees at most this many objects.
constexpr CK_ULONG searchLimit = 128;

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

}  // namespace

std::set<std::string> Token::containers(const Device& device) const {
    try {
        return containersImpl(device);
    } catch (const exception::CryptokiException& e) {
        // A token taken out since it was listed holds no containers; its listing must not fail for it.
        if (tokenGone(e)) {
            return {};
        }
        throw;
    }
}

std::set<std::string> Token::containersImpl(const Device& device) const {
    std::set<std::string> result;
    const auto library = cryptoki();
    if (!library) {
        return result;
    }
    CK_SESSION_HANDLE session = 0;
    KORVO_CRYPTOKI_CHECK(
        library->C_OpenSession(device.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    const ResourceCleaner closer([&library, session] {
        if (session != 0) {
            library->C_CloseSession(session);
        }
    });
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    std::vector<CK_ATTRIBUTE> query = {{CKA_CLASS, &publicKey, sizeof publicKey}};
    for (const CK_OBJECT_HANDLE handle : find(*library, session, query)) {
        result.insert(attribute(*library, session, handle, CKA_ID));
    }
    return result;
}

std::set<boost::shared_ptr<crypto::ICertificate>> Token::certificates(const Device& /*device*/) const {
    return {};
}

bool Token::addCertificate(const Device& /*device*/, const crypto::ICertificate& /*certificate*/,
                           boost::wstring_view /*container*/) const {
    return false;
}

bool Token::deleteCertificate(const Device& /*device*/, const crypto::ICertificate& /*certificate*/) const {
    return false;
}

boost::shared_ptr<crypto::ICertificate> Token::findCertificate(const Device& /*device*/,
                                                               const crypto::ICertificate& /*certificate*/) const {
    return {};
}

boost::optional<std::wstring> Token::findContainer(const Device& /*device*/,
                                                   const crypto::ICertificate& /*certificate*/,
                                                   unsigned long* /*keyType*/) const {
    return boost::none;
}

boost::shared_ptr<crypto::ICsrCreator> Token::createCsr() const {
    return {};
}

}  // namespace korvo::plugin::cryptoki
