#pragma once

#include "crypto_core/forward.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace korvo::plugin::ui {

// One candidate of the signing dialog's certificate menu.
struct CertificateData {
    boost::shared_ptr<crypto::ICertificate> certificate;
    // "my" for the registry store, the store's name for a provider store, the token's alias for a token.
    std::string store;
    // The provider's name in UTF-8 (empty without provider), or the token's id.
    std::string provider;
    // The key container's name in UTF-8.
    std::string container;
    // The menu row as rich text; every text from the certificate or the token in it is escaped.
    std::string label;
    // What the menu's search looks through.
    std::string filterText;
    // The token of a token row; null for store rows.
    boost::shared_ptr<cryptoki::Device> device;

    // Five lines: the certificate's serial number (most significant byte first), store, provider, container and
    // the device's id, each ended by "\n".
    explicit operator std::string() const;
};

// By store, provider and container, then by the certificate order; rows without a certificate first.
bool operator<(const CertificateData& a, const CertificateData& b);

namespace internal {

// The store name of rows from the registry store.
extern const std::string defaultRegistryStore;

// The owner as rich text: the common name, or the common name above the surname and given name when they differ.
// `shorten` cuts each name longer than 65 characters to 64 and "...". Names are escaped, so a certificate's text
// is always shown as written.
std::string owner(const boost::shared_ptr<crypto::ICertificate>& certificate, bool shorten);

// "dd.MM.yyyy hh:mm" of the start and the end of validity, joined by the edition's separator (fixed by the first
// call); empty without a certificate.
std::string period(const boost::shared_ptr<crypto::ICertificate>& certificate);

// Fills the label and the search text of each row; `now` decides which certificates show as expired.
void renderCertificateData(std::vector<CertificateData>& rows, const boost::posix_time::ptime& now);

}  // namespace internal

}  // namespace korvo::plugin::ui
