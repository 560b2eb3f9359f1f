/*
 * Turns a certificate into a map of the requested fields, preferring the copy the catalogue finds
 * over the one passed in. An empty store name selects the store_my default.
 */
#include "crypto_module/functions.h"
#include "crypto_module/listing.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_select/certificate_loading.h"
#include "crypto_select/crypto_catalogue.h"

#include <boost/make_shared.hpp>

namespace korvo::plugin::module {

std::map<std::string, std::string> certificateFields(const boost::weak_ptr<Session>& session,
                                                     const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                     const std::string& store, const std::set<std::string>& fields) {
    const std::string storeName = store.empty() ? std::string(crypto::constant::store_my) : store;
    // The installed copy knows its provider and key container; a certificate no store holds is described from its
    // own bytes.
    boost::shared_ptr<crypto::ICertificate> described = certificate;
    const auto info = crypto::CryptoCatalogue(session).certificateInfo(certificate, storeName);
    // Three outcomes: info with a certificate describes that one, info without one keeps the
    // caller's, and no info at all rebuilds the certificate from its raw bytes, so the argument
    // must not be null.
    if (info) {
        if (info->certificate) {
            described = info->certificate;
        }
    } else {
        described = crypto::tools::derCertificate(certificate->raw());
    }
    return json_dto::to_wrapper(*described, fields);
}

}  // namespace korvo::plugin::module
