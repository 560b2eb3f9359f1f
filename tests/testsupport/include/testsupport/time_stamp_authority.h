#pragma once

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvo::plugin::testsupport {

// A real RFC 3161 time-stamp authority on 127.0.0.1 for tests. It answers HTTP POSTs of DER time-stamp requests
// ("application/timestamp-query") at url() with DER responses ("application/timestamp-reply") that OpenSSL's
// time-stamp responder signs with a key and a two-certificate chain (test root, authority) made at start. It accepts
// imprints under GOST R 34.11-2012 (256 and 512 bits), GOST R 34.11-94, SHA-1 and SHA-2; other digests, malformed
// requests and unknown paths are refused as a real authority refuses them. It can be told to answer wrongly.
// One thread serves every connection; destruction stops it at once, silent answers included.
class TimeStampAuthority {
public:
    // The authority's key: GOST R 34.10-2012 256-bit signing with GOST R 34.11-2012 256-bit, or RSA 2048 with SHA-256.
    enum class KeyType { gost2012_256, rsa };

    // How the authority answers the requests at url() from now on.
    enum class Mode {
        good,                // 200: granted, signed, echoing the request's imprint and nonce
        badSignature,        // 200: as good, but one byte of the token's signature value flipped
        otherImprint,        // 200: granted and signed correctly over a hashed message that differs in one byte
        otherHashAlgorithm,  // 200: granted and signed correctly over an imprint under another digest (SHA-256 or
                             // SHA-512 of the request's hashed message)
        otherNonce,          // 200: granted and signed correctly with the request's nonce plus one
        status,              // 200: the PKIStatus of setPkiStatus(); 0 and 1 carry a token, 2 and above carry none
        garbage,             // 200: the body of setGarbage(), which is no DER response
        httpError,           // the HTTP status of setHttpStatus() with a short text body
        silent,              // nothing for the time of setSilence(), then the good answer
        redirect,            // 302 with Location: movedUrl(), where the good answer waits for a client that follows
        padded,              // 200: the good answer followed by setPadding() bytes, which no DER reader looks at
        unwritableSigner,    // 200: as good, but the authority's certificate in the token has the parameters of its
                             // signature algorithm tagged end-of-contents (20 00 for a NULL): OpenSSL reads it and
                             // writes it back as a bare 00 00 that no reader takes
    };

    struct Options {
        KeyType key = KeyType::gost2012_256;
        std::uint16_t port = 0;     // 0: any free port
        std::string path = "/tsp";  // the path of url()
    };

    // One HTTP request as it arrived.
    struct Request {
        std::string method;       // "POST"
        std::string target;       // the request target, "/tsp"
        std::string contentType;  // the Content-Type header, empty when none
        std::string body;         // the DER time-stamp request
    };

    // Makes the keys and certificates and starts listening; throws std::runtime_error when it cannot.
    explicit TimeStampAuthority(Options options);
    // A GOST authority at a free port, path "/tsp".
    TimeStampAuthority();
    ~TimeStampAuthority();
    TimeStampAuthority(const TimeStampAuthority&) = delete;
    TimeStampAuthority& operator=(const TimeStampAuthority&) = delete;

    // "http://127.0.0.1:<port><path>".
    std::string url() const;
    // url() followed by "/moved": the target of the redirect mode, always answered as in the good mode.
    std::string movedUrl() const;
    std::uint16_t port() const;

    // PEM of the authority's certificate (extended key usage timeStamping, critical); the token carries it when the
    // request asks for it.
    const boost::filesystem::path& certificateFile() const;
    // PEM of the test root that issued it: the trust anchor for `openssl ts -verify -CAfile`.
    const boost::filesystem::path& caCertificateFile() const;
    // DER of the authority's certificate.
    const std::string& certificateDer() const;

    void setMode(Mode mode);
    // The HTTP status of the httpError mode; 500 by default.
    void setHttpStatus(unsigned status);
    // How long the silent mode keeps quiet; 5 s by default.
    void setSilence(std::chrono::milliseconds silence);
    // The PKIStatus of the status mode: 1 granted with modifications, 2 rejection, 3 waiting...; 2 by default.
    void setPkiStatus(long status);
    // The body of the garbage mode; a line of text by default, may be empty.
    void setGarbage(std::string body);
    // How many bytes the padded mode adds after the answer; 0 by default.
    void setPadding(std::size_t bytes);

    // How many HTTP requests have arrived, at any path and in any mode.
    std::size_t requestCount() const;
    // The last HTTP request that arrived, if any.
    std::optional<Request> lastRequest() const;
    // The body of the last answer sent or, in the silent mode, about to be sent.
    std::string lastResponse() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvo::plugin::testsupport
