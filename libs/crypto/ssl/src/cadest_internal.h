#pragma once

#include "crypto_core/signature_factory.h"
#include "ssl/handles.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <string>

// What the CAdES-T transformers share: checking where to ask, the exchange with the authority and the check of its
// answer.
namespace korvo::plugin::ssl::cadest::internal {

// The time-out in seconds as a duration; a negative one (or one beyond the duration's range) raises
// boost::numeric::positive_overflow.
boost::posix_time::time_duration timeoutOf(long seconds);

// Only http and https authorities are asked: other schemes would read local files or reach other services. Raises
// ApplicationException 20015 carrying the URL.
void checkUrl(const std::string& url);

// Posts the request's DER to the authority and returns the parsed response. Network errors pass through; an answer
// that is no DER time-stamp response, or one over 1 MiB (cut off there), raises ApplicationException 20018.
TS_RESP exchange(const crypto::CadesT& authority, const boost::posix_time::time_duration& timeout, TS_req_st* request);

// Checks the answer against the request, stopping at the first failure: the status granted (with or without
// modifications; 20016 for a rejection, 20018 for any other), the token's nonce, digest algorithm and hashed message
// equal to the request's (20017; 20018 when one is missing), the token's signature (20017), and, with a trust store,
// the chain of the authority's certificate to one of its roots for time stamping (20017); a token whose DER does not
// read back as itself, as signature() writes it, is refused too (20017).
void ensureResponseIsValid(TS_req_st* request, TS_resp_st* response, const std::string& trustStore);

}  // namespace korvo::plugin::ssl::cadest::internal
