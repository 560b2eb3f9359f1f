#pragma once

#include "crypto_core/format/signature.h"
#include "crypto_core/forward.h"
#include "process/request_client.h"
#include "shared/file_info.h"
#include "shared/kept_document.h"
#include "signing/certificate_candidates.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvo::plugin {

namespace format {
struct Message;
}  // namespace format

namespace ui {

// The most documents one signing dialog shows: every one is a page of widgets, and a request of thousands would hold
// the host's windows for minutes.
inline constexpr std::size_t maxDialogDocuments = 500;

// One document of a signing request, the signature type that applies to it and its XML-signature options (those of
// its own entry in the request's per-file parameters, else the request's): the element whose part of the preview is
// painted is the one its signature covers.
struct SigningDocument {
    FileInfo file;
    std::string type;
    crypto::format::Signature::Xml xml;
};

// A token named in an error box.
struct SigningToken {
    std::string model;
    std::string serial;
};

// Everything the signing dialog needs of a request, filled by the crypto module: the dialog never reads the request
// itself. The dialog writes the reply (the result text, or the error fields) into `message`.
struct SigningParams {
    boost::shared_ptr<format::Message> message;
    std::vector<SigningDocument> documents;
    // The certificate the request names; null when the user chooses one.
    boost::shared_ptr<crypto::ICertificate> certificate;
    // The request's provider text.
    std::string provider;
    // Where the menu's candidates come from, and what the request asks of them.
    CandidateSources sources;
    CandidateRequest candidates;
    // Signs every document with the certificate through the provider (empty: where the certificate's key lives), each
    // file as the dialog showed it (the kept documents, in the order of `documents`), and returns the method's result
    // text. Runs on a pool thread; throws on failure.
    using Sign = std::function<std::string(const boost::shared_ptr<crypto::ICertificate>&, const std::string&,
                                           const KeptDocuments&)>;
    Sign sign;
    // The digest of a document with the certificate's hash algorithm, as "Copy hash" puts it on the clipboard: of the
    // file as its page kept it (null for a document given inline), which is what is signed; a file changed since
    // fails with 20022, as its signature would. Runs on a pool thread as one of the dialog's jobs; throws on failure.
    std::function<std::string(const boost::shared_ptr<crypto::ICertificate>&, const FileInfo&, const KeptDocument*)>
        hash;
    // The token whose device the provider names, if any (asked on the GUI thread after a failed signature).
    std::function<boost::optional<SigningToken>(const std::string&)> token;
    // The request and its client (process::currentRequest()), which ui::sign fills in: the signing job serves the
    // same request, so a PIN dialog it opens is the request's own (over the dialog, in its turn) and closes too when
    // the client goes.
    process::RequestClient client;
};

}  // namespace ui
}  // namespace korvo::plugin
