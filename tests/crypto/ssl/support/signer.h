#pragma once

#include "ssl/handles.h"

#include "../../../standins/rtengine/gost_tools.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace ssl_test {

// A software GOST key (from the gost engine, as tokens arrive later) with a self-signed certificate for it, the
// certificate also as a PEM file: the trust anchor of the openssl tool's checks.
struct Signer {
    rtengine_test::KeyKind kind{};
    rtengine_test::Key key{nullptr, EVP_PKEY_free};
    korvo::plugin::ssl::X509 certificate{nullptr};
    boost::filesystem::path certificateFile;
};

// Call while an ssl::ENGINE lives: the certificate is signed with the digest the token engine offers. Fails the
// current test (ADD_FAILURE) and returns an empty signer when OpenSSL refuses.
Signer makeSigner(const rtengine_test::KeyKind& kind, const boost::filesystem::path& folder);

// The kinds by algorithm name: "gost2001", "gost2012_256", "gost2012_512".
const rtengine_test::KeyKind& keyKind(const std::string& algorithm);

// `openssl cms -verify` of a DER signature against the signer's certificate as the only trust anchor; the content
// file is given for a detached signature. On success the output names "Verification successful" and the signed
// bytes land in `signedOut`.
struct CmsCheck {
    int exitCode = -1;
    std::string output;
    std::string signedContent;
};
CmsCheck verifyCms(const boost::filesystem::path& folder, const std::string& der, const Signer& signer,
                   const std::string* detachedContent);

// The application object the network layer needs; made once for the process when nobody has made one.
void ensureApplication();

}  // namespace ssl_test
