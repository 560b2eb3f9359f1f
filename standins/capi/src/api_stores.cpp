// Certificate stores: the system stores under the root, memory stores and a message's certificates.
#include "boundary.h"
#include "certificates.h"
#include "exports.h"
#include "messages.h"
#include "objects.h"
#include "stores.h"

#include <cstdint>

using namespace capi_standin;

namespace {

// Opens, walks, searches, changes and closes certificate stores for callers that hold raw
// pointers. Stores and certificate contexts are shared objects registered in LiveObjects: handing
// a store out retains a reference under its address, store and certificate pointers that come in
// are matched against the registry, and closing or releasing gives the reference back. Passes and
// searches go on behind the previous context and use up its reference, so a caller's loop holds
// one context at a time. System and memory stores are served by the same StoreObject calls.
std::shared_ptr<StoreObject> liveStore(HCERTSTORE store) {
    return LiveObjects::instance().find<StoreObject>(store, ObjectKind::Store);
}

// The object's address serves as the handle and as the key in the registry. Retaining comes first,
// because once the local pointers are gone nothing in this function would keep a new memory store
// alive.
HCERTSTORE handOutStore(const std::shared_ptr<StoreObject>& store) {
    LiveObjects::instance().retain(store.get(), ObjectKind::Store, store);
    return store.get();
}

// A store provider or structure type: a number up to 0xFFFF, else OID text.
std::string typeSelector(const char* type) {
    // A small value is a number cast to a pointer and must not be read as text. The limit is
    // inclusive: 0xFFFF is still a number, 0x10000 is taken as the address of a string, and null
    // counts as the number 0.
    const auto value = reinterpret_cast<std::uintptr_t>(type);
    return value <= 0xFFFF ? selectorOf(value) : std::string(type);
}

// The previous context of a pass or search: null, or a live element of this very store.
std::shared_ptr<Certificate> previousElement(const StoreObject& store, PCCERT_CONTEXT previous) {
    if (previous == nullptr) {
        return nullptr;
    }
    // The result is used without a null test, so an address that is not a live context has to end
    // in a failure inside liveCertificate.
    auto element = liveCertificate(previous);
    if (element->store() != &store) {
        fail(E_INVALIDARG, "the previous context is of another store");
    }
    return element;
}

// Gives back the reference that came in with the previous context. Both callers do this before
// they test for a next element, so it is gone at the end of a pass as well. A failure raised
// earlier, such as for a context of another store, leaves it with the caller.
void releasePrevious(PCCERT_CONTEXT previous) {
    if (previous != nullptr) {
        LiveObjects::instance().release(previous, ObjectKind::Certificate);
    }
}

// Serial numbers as unsigned integers: little-endian bytes without zero octets at their most significant end.
Bytes significant(const std::uint8_t* data, std::size_t length) {
    Bytes bytes(data, data + length);
    while (!bytes.empty() && bytes.back() == 0) {
        bytes.pop_back();
    }
    return bytes;
}

}  // namespace

HCERTSTORE CertOpenSystemStore(HCRYPTPROV_LEGACY /*provider*/, const char* name) {
    // The name is tested for null here already, because the selector is worked out before guarded
    // is entered.
    const std::string selector = name != nullptr ? asciiLower(name) : std::string();
    return guarded("CertOpenSystemStore", selector, HCERTSTORE(nullptr), [&] {
        const auto folder = name != nullptr ? systemStoreName(name) : std::nullopt;
        if (!folder) {
            fail(E_INVALIDARG, "unknown store name");
        }
        return handOutStore(StoreObject::system(*folder));
    });
}

HCERTSTORE CertOpenStore(const char* storeProvider, DWORD encoding, HCRYPTPROV_LEGACY provider, DWORD flags,
                         const void* parameter) {
    return guarded("CertOpenStore", typeSelector(storeProvider), HCERTSTORE(nullptr), [&] {
        const auto kind = reinterpret_cast<std::uintptr_t>(storeProvider);
        // Comparing the pointer's value is enough: OID text lies at some other address, so it is
        // refused here as well.
        if (kind != 1 && kind != 2) {
            fail(ERROR_FILE_NOT_FOUND, "store provider not implemented");
        }
        if (flags != 0) {
            fail(E_INVALIDARG, "store flags");
        }
        if (kind == 2) {
            // The encoding must be 0 for a memory store, while a message store requires one of the
            // known encoding types.
            if (encoding != 0 || provider != 0 || parameter != nullptr) {
                fail(E_INVALIDARG, "a memory store takes no arguments");
            }
            return handOutStore(StoreObject::memory());
        }
        if ((encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
            fail(E_INVALIDARG, "unknown encoding type");
        }
        // A message's certificates, copied: the store outlives the message.
        const auto message = LiveObjects::instance().find<MessageObject>(parameter, ObjectKind::Message);
        // A message without certificates leads to an empty store, not to a failure.
        auto store = StoreObject::memory();
        for (const Bytes& certificate : message->certificates()) {
            store->addEncoded(certificate);
        }
        return handOutStore(store);
    });
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags) {
    return guarded("CertCloseStore", std::string(), BOOL(0), [&] {
        // Tested before the flags, so closing null succeeds whatever flags come with it.
        if (store == nullptr) {
            return BOOL(1);
        }
        if (flags != 0) {
            fail(ERROR_NOT_SUPPORTED, "close flags");
        }
        // A false result means that the address is not registered as a store, as after one close
        // too many.
        if (!LiveObjects::instance().release(store, ObjectKind::Store)) {
            fail(ERROR_INVALID_HANDLE, "not a live store");
        }
        return BOOL(1);
    });
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    return guarded("CertEnumCertificatesInStore", std::string(), PCCERT_CONTEXT(nullptr), [&] {
        const auto object = liveStore(store);
        const auto after = previousElement(*object, previous);
        // Only the start of a pass rescans; its later steps do not look for changes themselves.
        if (!after) {
            object->rescan();
        }
        const auto next = object->after(after.get());
        releasePrevious(previous);
        if (!next) {
            fail(CRYPT_E_NOT_FOUND);
        }
        return handOut(next);
    });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD /*findFlags*/, DWORD findType,
                                          const void* parameter, PCCERT_CONTEXT previous) {
    return guarded("CertFindCertificateInStore", std::string(), PCCERT_CONTEXT(nullptr), [&] {
        const auto object = liveStore(store);
        if ((encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
            fail(E_INVALIDARG, "unknown encoding type");
        }
        const auto after = previousElement(*object, previous);
        Bytes wanted;
        // An existing certificate is looked for by its thumbprint, so the context given may belong
        // to another store or to none and still find its equal here.
        if (findType == CERT_FIND_EXISTING) {
            wanted = liveCertificate(static_cast<PCCERT_CONTEXT>(parameter))->thumbprint();
        } else if (findType == CERT_FIND_SHA1_HASH) {
            const auto* blob = static_cast<const CRYPTOAPI_BLOB*>(parameter);
            if (blob == nullptr || (blob->length > 0 && blob->data == nullptr)) {
                fail(E_INVALIDARG);
            }
            wanted.assign(blob->data, blob->data + blob->length);
        } else if (findType != CERT_FIND_ANY) {
            fail(ERROR_NOT_SUPPORTED, "search type");
        }
        // Each step of a search rescans, unlike a step of CertEnumCertificatesInStore. The
        // previous element was resolved before this, and the shared pointer keeps it alive as the
        // starting point.
        object->rescan();
        // For CERT_FIND_ANY the wanted bytes stay empty, so that case has to accept a candidate
        // before thumbprints are compared.
        const auto found = object->find(
            [&](const Certificate& candidate) { return findType == CERT_FIND_ANY || candidate.thumbprint() == wanted; },
            after.get());
        releasePrevious(previous);
        if (!found) {
            fail(CRYPT_E_NOT_FOUND);
        }
        return handOut(found);
    });
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT certificate, DWORD disposition,
                                      PCCERT_CONTEXT* added) {
    return guarded(
        "CertAddCertificateContextToStore", std::string(), BOOL(0),
        [&] {
            const auto object = liveStore(store);
            const auto source = liveCertificate(certificate);
            const auto element = object->add(*source, disposition);
            // Without an output pointer no context is handed out, so no reference arises that the
            // caller could not give back.
            if (added != nullptr) {
                *added = handOut(element);
            }
            return BOOL(1);
        },
        [&] {
            if (added != nullptr) {
                *added = nullptr;
            }
        });
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) {
    return guarded("CertDeleteCertificateFromStore", std::string(), BOOL(0), [&] {
        // The shared pointer has to be taken before the release below, which may drop the
        // registry's last reference; the certificate is still needed for the removal.
        const auto element = liveCertificate(certificate);
        // The context's reference goes whatever the outcome.
        LiveObjects::instance().release(certificate, ObjectKind::Certificate);
        if (element->store() == nullptr) {
            fail(E_INVALIDARG, "the context belongs to no store");
        }
        element->store()->remove(*element);
        return BOOL(1);
    });
}

PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding, CERT_INFO* identity) {
    return guarded("CertGetSubjectCertificateFromStore", std::string(), PCCERT_CONTEXT(nullptr), [&] {
        const auto object = liveStore(store);
        if ((encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
            fail(E_INVALIDARG, "unknown encoding type");
        }
        if (identity == nullptr || (identity->issuer.length > 0 && identity->issuer.data == nullptr) ||
            (identity->serialNumber.length > 0 && identity->serialNumber.data == nullptr)) {
            fail(E_INVALIDARG);
        }
        const Bytes issuer(identity->issuer.data, identity->issuer.data + identity->issuer.length);
        const Bytes serial = significant(identity->serialNumber.data, identity->serialNumber.length);
        object->rescan();
        const auto found = object->find(
            [&](const Certificate& candidate) {
                // Brings both serials to one form before the comparison: the certificate's bytes
                // are put in the caller's little-endian order, and high zero octets go from both.
                // A caller's 05 00 thus matches the serial 5.
                const Bytes candidateSerial = littleEndianSerial(candidate.parts().serial);
                // The issuer must agree byte for byte as encoded, so the same name in another
                // string type does not match. The serial alone would not do, since it is unique
                // only within one issuer.
                return candidate.parts().issuer.bytes() == issuer &&
                       significant(candidateSerial.data(), candidateSerial.size()) == serial;
            },
            nullptr);
        if (!found) {
            fail(CRYPT_E_NOT_FOUND);
        }
        return handOut(found);
    });
}
