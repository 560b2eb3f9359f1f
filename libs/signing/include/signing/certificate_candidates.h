#pragma once

#include "signing/certificate_data.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace korvo::plugin {

class Session;

namespace format {
struct Message;
}  // namespace format

namespace ui {

// What a signing request asks of its candidate certificates.
struct CandidateRequest {
    // The request's provider text: only providers and tokens whose names hold it, when any provider does.
    std::string provider;
    // The profile switches "container", "provider" and "cert_validity" of the request message.
    bool requireContainer = false;
    bool requireProviderContainer = false;
    bool requireValidity = false;

    // The request's provider text and the message's profile switches.
    static CandidateRequest of(const format::Message& message, std::string provider);
};

// Where candidates come from. Every source may throw, which ends the collection.
struct CandidateSources {
    std::function<std::set<boost::shared_ptr<crypto::IProvider>>()> providers;
    // The token devices; their certificates and containers come from each device's token module.
    std::function<std::set<boost::shared_ptr<cryptoki::Device>>()> devices;
    // The registry store "my".
    std::function<std::set<boost::shared_ptr<crypto::ICertificate>>()> registryCertificates;
    // The providers' own stores; only those of the default providers are read.
    std::function<std::set<boost::shared_ptr<crypto::ICertificateStore>>()> providerStores;

    // The crypto registry of the session: every provider, the token devices of the session's token modules, the
    // store "my" and the stores of the providers.
    static CandidateSources registry(const boost::weak_ptr<Session>& session);
};

// The candidate rows in collection order, rendered: token rows, then "my", then the default providers' stores; a
// certificate whose serial number an earlier row holds is left out, and so is one without a key container or one
// that a profile switch rejects. Logs the running counts. Returns no rows as soon as `closing` answers true.
std::vector<CertificateData> collectCertificateData(const CandidateSources& sources, const CandidateRequest& request,
                                                    const std::function<bool()>& closing,
                                                    const boost::posix_time::ptime& now);

}  // namespace ui
}  // namespace korvo::plugin
