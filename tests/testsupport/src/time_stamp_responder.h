#pragma once

#include "testsupport/time_stamp_authority.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace korvo::plugin::testsupport {

// The cryptographic half of the test authority: its keys and certificates, and the DER responses that OpenSSL's
// time-stamp responder makes from DER requests, shaped by the authority's mode. Not thread-safe: one thread uses it.
class TimeStampResponder {
public:
    using KeyType = TimeStampAuthority::KeyType;
    using Mode = TimeStampAuthority::Mode;

    // Makes a root and an authority key and certificate and writes the certificates as PEM into the folder.
    TimeStampResponder(KeyType key, const boost::filesystem::path& folder);
    ~TimeStampResponder();
    TimeStampResponder(const TimeStampResponder&) = delete;
    TimeStampResponder& operator=(const TimeStampResponder&) = delete;

    const boost::filesystem::path& certificateFile() const { return certificateFile_; }
    const boost::filesystem::path& caCertificateFile() const { return caCertificateFile_; }
    const std::string& certificateDer() const { return certificateDer_; }

    // The DER response to a request body. Modes that are no matter of the response's content answer as good; a body
    // that is no time-stamp request gets OpenSSL's rejection. Throws std::runtime_error when OpenSSL fails.
    std::string respond(const std::string& request, Mode mode, long pkiStatus);

private:
    struct State;
    std::unique_ptr<State> state_;
    boost::filesystem::path certificateFile_;
    boost::filesystem::path caCertificateFile_;
    std::string certificateDer_;
};

}  // namespace korvo::plugin::testsupport
