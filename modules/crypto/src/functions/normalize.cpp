/*
 * Canonicalizes an XML document with the SMEV transform, the one algorithm accepted here, and
 * returns the result as a single string.
 */
#include "crypto_module/functions.h"

#include "crypto_core/crypto_constants.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/file_info.h"
#include "xml_document/xml_document.h"
#include "xml_dsign/xsec_canon_smev.h"

namespace korvo::plugin::module {

std::string normalize(const FileInfo& file, const std::string& algorithm) {
    using crypto::exception::CryptoErrors;
    using crypto::exception::CryptoException;
    // Both checks of the name stand before the file is read, so a wrong algorithm costs no
    // parsing.
    if (algorithm.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSpecified));
    }
    if (algorithm != crypto::constant::uri_smev_transform) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotFound));
    }
    // The parser reads namespaces and well-formedness only: no DTD, entity or schema of the document is read.
    const xml::XmlDocument document(*boundedDocument(file));
    xml::XSECCanonSMEV canonicalizer(document);
    std::string canonical;
    unsigned char piece[1024];
    // A count of zero ends the loop. Appending by count matters because a piece may fill the whole
    // buffer and carries no terminator.
    while (const XMLSize_t count = canonicalizer.outputBuffer(piece, sizeof piece)) {
        canonical.append(reinterpret_cast<const char*>(piece), count);
    }
    return canonical;
}

}  // namespace korvo::plugin::module
