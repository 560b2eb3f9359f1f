/*
 * Lists the certificates that match a request: the profile is read from the message, the catalogue
 * supplies candidates, and selectCertificates narrows them by profile, fields and time. The
 * message is dereferenced unchecked, so callers must pass one.
 */
#include "crypto_module/functions.h"
#include "crypto_module/listing_filters.h"

#include "crypto_core/crypto_registry.h"
#include "crypto_select/crypto_catalogue.h"
#include "process/crypto_exception.h"

#include "process/exception.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/trivial.hpp>

namespace korvo::plugin::module {

std::set<boost::shared_ptr<crypto::ICertificate>> certificates(const boost::weak_ptr<Session>& session,
                                                               const boost::shared_ptr<format::Message>& message,
                                                               const Fields& fields, const std::string& store) {
    // One moment for every validity check of the listing.
    const auto now = boost::posix_time::second_clock::universal_time();
    const auto profile = listing::CertificateProfile::of(*message);
    // An empty store name becomes boost::none, so the catalogue is asked without naming a store.
    const auto candidates =
        crypto::CryptoCatalogue(session).certificates(store.empty() ? boost::none : boost::make_optional(store));
    auto result = listing::selectCertificates(candidates, profile, fields, now);

    // Peers read this line as it is: it has no component prefix.
    BOOST_LOG_TRIVIAL(info) << "Certificates: found " << result.size() << " items";
    // Finding nothing is not always a failure: emptyIsError decides from the profile and store,
    // and otherwise the empty set is returned. The count is logged first, so even a failing
    // request leaves its "found 0 items" line.
    if (result.empty() && listing::emptyIsError(profile, store)) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::CertificatesMissing));
    }
    return result;
}

}  // namespace korvo::plugin::module
