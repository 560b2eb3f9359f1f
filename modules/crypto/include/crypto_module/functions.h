#pragma once

#include "crypto_core/forward.h"
#include "crypto_module/settings.h"
#include "shared/kept_document.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace korvo::plugin {

namespace format {
struct Message;
}  // namespace format

namespace crypto::format {
struct CertificateRequest;
struct CertificateResponse;
struct HashResponse;
struct Signature;
struct SignatureResponse;
struct VerifySignature;
}  // namespace crypto::format

// The operations behind the crypto module's methods. The method table has read and checked the request and
// converted the store and provider names it marks to CP1251; these do the work through the crypto core and its
// back ends, keep nothing between calls and throw on failure.
namespace module {

// A field filter: view key to pattern, both UTF-8.
using Fields = std::map<std::string, std::string>;

// "providers": the session's providers that pass the filter, in the provider order.
std::set<boost::shared_ptr<crypto::IProvider>> providers(const boost::weak_ptr<Session>& session, const Fields& fields);

// "tokens": the token devices that the device filter (CP1251; empty: all, after the token caches are reset) and
// the field filter keep, in the device order.
std::set<boost::shared_ptr<cryptoki::Device>> devices(const boost::weak_ptr<Session>& session, const Fields& fields,
                                                      const std::string& store);

// "certificates": the certificates of the store (CP1251; empty: every store) that pass the message's profile
// checks and the filter, each object once.
std::set<boost::shared_ptr<crypto::ICertificate>> certificates(const boost::weak_ptr<Session>& session,
                                                               const boost::shared_ptr<format::Message>& message,
                                                               const Fields& fields, const std::string& store);

// "certificateFields": the flat view of the certificate as the store (CP1251; empty: "my") knows it, limited to
// the named fields (none: every field).
std::map<std::string, std::string> certificateFields(const boost::weak_ptr<Session>& session,
                                                     const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                     const std::string& store, const std::set<std::string>& fields);

// "addCertificate": installs the certificate into the store (CP1251) and, when a container is named, links it to
// that container; the container name installed into, or the empty text.
std::string addCertificate(const boost::weak_ptr<Session>& session,
                           const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view store,
                           boost::string_view container, boost::string_view friendlyName);

// "deleteCertificate": removes the certificate from the store (CP1251); "true".
std::string deleteCertificate(const boost::weak_ptr<Session>& session,
                              const boost::shared_ptr<crypto::ICertificate>& certificate, boost::string_view store);

// "certificateRequest": a new key pair and its PKCS#10 request, recorded in the request database.
boost::shared_ptr<crypto::format::CertificateResponse> certificateRequest(
    const boost::weak_ptr<Session>& session, const boost::shared_ptr<crypto::format::CertificateRequest>& request);

// The largest document a request may have signed, or verified and normalised as XML: a public limit, browsers size
// their requests by it.
inline constexpr std::uint64_t maxDocumentSize = 104857600;

// The bytes of a document that is read whole (an XML document for its parser), measured as signing measures it (a
// file by its size on disk, before any byte is read): ApplicationException 20021 beyond maxDocumentSize, also when
// a file grows while it is read.
std::unique_ptr<std::istream> boundedDocument(const FileInfo& file);

// "verifySignature": whether the signature is valid. An XML signature ("xmldsig") is a bounded document.
bool verifySignature(const boost::weak_ptr<Session>& session,
                     const boost::shared_ptr<crypto::format::VerifySignature>& request);

// "normalize": the XML document in the SMEV canonical form, the one algorithm "urn://smev-gov-ru/xmldsig/transform".
// CryptoException 30015 without an algorithm and 30008 for another one, before the document is read; 20021 for a
// document beyond maxDocumentSize; XmlException 31006 for a document that is not well-formed or beyond the parser's
// bounds; CryptoException 30037 for an element without a namespace.
std::string normalize(const FileInfo& file, const std::string& algorithm);

// "hash": the digest of the document; the certificate (may be empty) chooses the algorithm when none is named.
// `shown`, when given, is the file as the signing dialog showed it ("Copy hash"): its bytes are hashed as signing
// reads them, and a file changed or replaced since fails with 20022, as its signature would.
boost::shared_ptr<crypto::format::HashResponse> hash(const boost::weak_ptr<Session>& session,
                                                     const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                     const FileInfo& file, const std::string& provider,
                                                     const std::string& algorithm, const KeptDocument* shown = nullptr);

// What a caller adds to a signing, beside the request.
struct SigningOptions {
    // Called before each file is signed; what it throws ends the signing there, and the request fails.
    std::function<void()> beforeEachFile;
    // For each file of the request in its order, the file as the signing dialog showed it (null for one given inline):
    // that is read instead of the path, and a file changed or replaced since fails the request with 20022: every one
    // of them is checked before anything is signed and again before each signature is written. Empty: every file is
    // read as it is now.
    KeptDocuments shown;
    // Called after each step of writing a signature file beside its document is recorded or taken (the step recorded,
    // the earlier file kept, the temporary file made, complete, renamed; the commit, the earlier files let go): a
    // test stops the process there, as a kill would.
    std::function<void()> afterEachStep;
};

// "signature" and "signatureV2" after their checks, and the signing dialog: signs every file of the request with
// its certificate (as the crypto core locates it where its key lives) and returns that certificate's view with one
// signature file per file, in the request's order. Signatures of files given by path are written beside them; a
// request that fails takes back every signature it wrote and puts back, as it was, any file one of them replaced. An
// output path that another request of the process is writing fails the request with 20024 before anything is signed.
// Each step is recorded in the journal first, so that a start after a kill undoes the request (recoverOutputs). A
// time stamp's authority must chain to the settings' trust store when one is set.
boost::shared_ptr<crypto::format::SignatureResponse> createSignature(
    const boost::weak_ptr<Session>& session, const boost::shared_ptr<format::Message>& message,
    const boost::shared_ptr<crypto::format::Signature>& signature, const Settings& settings = {},
    const SigningOptions& options = {});

// Ends the work with 20003 when the client of the request the calling thread serves has gone: nobody waits for it.
void endIfClientGone();

}  // namespace module

namespace internal {

// "signature" (isV2 false: the list of signature files) and "signatureV2" (the signing certificate's view with
// the files): reads and checks the request, then signs directly or through the signing dialog.
std::string signature(const boost::weak_ptr<Session>& session, const boost::shared_ptr<format::Message>& message,
                      bool isV2, const module::Settings& settings = {});

}  // namespace internal
}  // namespace korvo::plugin
