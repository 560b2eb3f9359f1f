#pragma once

#include "crypto_core/forward.h"
#include "crypto_core/i_csr_creator.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

namespace korvo::plugin::crypto::format {
struct CertificateResponse;
}  // namespace korvo::plugin::crypto::format

// The two halves of "certificateRequest" around the crypto core's choice of a creator, apart so that a test can
// hand them a creator and a database file of its own.
namespace korvo::plugin::module::csr {

// Runs the creator. OpenSSL and CryptoAPI library failures are logged and become CryptoException 30041; other
// errors pass unchanged.
boost::shared_ptr<crypto::ICsrCreator::Result> create(const crypto::ICsrCreator& creator,
                                                      const boost::shared_ptr<crypto::CsrCreatorParams>& params);

// The answer for what the creator made for the provider: ApplicationException 20012 naming the first missing part
// ("csr request", "csr container", "csr publicKey"; a missing result counts as a missing request) before anything
// is stored. The request is made one line (CR LF, then LF removed; a lone CR stays), recorded in the database file
// and answered with the container's name and the base64 request. A failure to record is logged; the answer stands.
boost::shared_ptr<crypto::format::CertificateResponse> answer(
    const crypto::IProvider& provider, const boost::shared_ptr<crypto::ICsrCreator::Result>& result,
    const boost::filesystem::path& database);

}  // namespace korvo::plugin::module::csr
