#pragma once

#include "crypto_module/functions.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <set>
#include <string>

// How the listing operations choose what they list, apart from asking the back ends: the field filters, the
// profile checks of "certificates" and the certificate that "certificateFields" describes.
namespace korvo::plugin::module::listing {

// Field filters: every (view key, pattern) of the fields must match the object's flat view; an empty pattern
// matches any value, a key the view lacks matches nothing. Each listing has its own rule for a pattern:
// providers: the value contains the pattern, letter case aside (no expression: "." is a dot).
bool providerPasses(const crypto::IProvider& provider, const Fields& fields);
// devices: a case-insensitive Perl expression found in the value; an invalid expression throws the regex
// library's error.
bool devicePasses(const cryptoki::Device& device, const Fields& fields);
// certificates: the value equals the pattern, or the case-insensitive Perl expression is found in it; an invalid
// expression matches nothing.
bool certificatePasses(const crypto::ICertificate& certificate, const Fields& fields);

// The profile switches a "certificates" request may turn on.
struct CertificateProfile {
    bool container = false;       // only certificates that name a key container
    bool provider = false;        // only those whose container their key's provider holds
    bool validity = false;        // only those valid at the moment of the request
    bool noCertificates = false;  // an empty "my" listing is an error

    static CertificateProfile of(const format::Message& message);
};

// The certificates that pass the profile's checks (in that order, at the time `now`) and the field filter. Each
// provider is asked for its containers at most once.
std::set<boost::shared_ptr<crypto::ICertificate>> selectCertificates(
    const std::set<boost::shared_ptr<crypto::ICertificate>>& candidates, const CertificateProfile& profile,
    const Fields& fields, const boost::posix_time::ptime& now);

// Whether an empty listing of the store is an error under the profile: "my" in any letter case.
bool emptyIsError(const CertificateProfile& profile, const std::string& store);

}  // namespace korvo::plugin::module::listing
