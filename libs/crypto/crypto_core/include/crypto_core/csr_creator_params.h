#pragma once

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin {
struct UserAgent;
}  // namespace korvo::plugin

namespace korvo::plugin::crypto {

namespace format {
struct CertificateRequest;
}  // namespace format

// Everything a certificate-request creator needs to make a new key pair and its PKCS#10 request. Texts are narrow;
// lists keep the request's order.
struct CsrCreatorParams {
    // An empty record, for creators that are given their fields directly.
    CsrCreatorParams() = default;
    // The record of a request for the provider (which may be empty). Writes the default key parameter set into the
    // request when it names none. CryptoException 30041 for a subject without a named item, then 30004 when there
    // is no provider; both only after every other field is filled.
    CsrCreatorParams(const boost::shared_ptr<IProvider>& provider,
                     const boost::shared_ptr<format::CertificateRequest>& request);

    // The provider that makes the key pair; never empty in a finished record.
    boost::shared_ptr<IProvider> provider;
    // The machine, user and program identity, made fresh for this record.
    boost::shared_ptr<UserAgent> userAgent;
    // CP1251: items of a name, "=" and a value, separated by ";".
    std::string subject;
    // The provider's subject sign tool, empty when it has none.
    std::string subjectSignTool;
    // The new key container: the provider's container prefix, "-" and a random UUID.
    std::string container;
    // UTF-8, as the request gave it.
    std::string userPrincipalName;
    std::string publicKeyAlgorithmParamSet;
    // One of "personal", "remotecert", "remotepassport", "remotesystem", or the request's text unchanged.
    std::string identificationKind;
    std::vector<std::string> extendedKeyUsageOids;
    std::vector<std::string> attributeOids;
    std::vector<std::string> certificatePolicies;
    std::vector<std::string> subjectAlternativeNames;
    // The validity periods: ("ValidityPeriod", unit), ("ValidityPeriodUnits", count), then the same two for the
    // private key; a pair whose texts are both empty is left out.
    std::vector<std::pair<std::string, std::string>> nameValuePairs;
    // The OR of the key-usage bits of crypto::constant::key_usages.
    std::uint64_t keyUsage = 0;
    bool exportable = false;
    // No creator reads it.
    bool extended = false;
};

}  // namespace korvo::plugin::crypto
