#include "xml_dsign/xml_canonicalization.h"

#include "canonical/exclusive_canonicalizer.h"
#include "canonical/inclusive11_apex.h"
#include "xsec/xsec_private_access.h"
#include "xsec/xsec_support.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>

#include <optional>

namespace korvo::plugin::xml {
namespace {

constexpr std::size_t pieceSize = 1024;

}  // namespace

void canonicalizeXml(XmlDocument& document, std::ostream& output, bool inclusive11, bool exclusive) {
    XSECC14n20010315 canonicalizer(document);
    canonicalizeXmlImpl(canonicalizer, output, inclusive11, exclusive);
}

void canonicalizeXml(XmlDocument& document, XmlElement& element, std::ostream& output, bool inclusive11,
                     bool exclusive) {
    XSECC14n20010315 canonicalizer(document, static_cast<xercesc::DOMElement*>(element));
    canonicalizeXmlImpl(canonicalizer, output, inclusive11, exclusive);
}

void canonicalizeXmlImpl(XSECC14n20010315& canonicalizer, std::ostream& output, bool inclusive11, bool exclusive) {
    internal::translateFailures(
        [&] {
            canonicalizer.setCommentsProcessing(false);
            // The canonicaliser keeps its own stack of the namespaces in scope: the documents here have not been
            // through the library's namespace expansion.
            canonicalizer.setUseNamespaceStack(true);
            if (inclusive11) {
                canonicalizer.setInclusive11();
            } else if (exclusive) {
                canonicalizer.setExclusive();
            }
            // The exclusive form is our own, written for the node the library's canonicaliser was made for.
            std::optional<internal::ExclusiveCanonicalizer> exclusiveForm;
            if (!inclusive11 && exclusive) {
                exclusiveForm.emplace(internal::exclusiveSetup(canonicalizer));
            }
            const auto library = [&canonicalizer](char* piece, std::size_t size) {
                return canonicalizer.outputBuffer(reinterpret_cast<unsigned char*>(piece), size);
            };
            // Canonical XML 1.1 of one element: the library's, its first tag mended.
            std::optional<internal::Inclusive11Reader> inclusive11Form;
            if (inclusive11) {
                inclusive11Form.emplace(internal::exclusiveSetup(canonicalizer), library);
            }
            char buffer[pieceSize];
            for (;;) {
                const std::size_t count = exclusiveForm     ? exclusiveForm->read(buffer, sizeof buffer)
                                          : inclusive11Form ? inclusive11Form->read(buffer, sizeof buffer)
                                                            : library(buffer, sizeof buffer);
                if (count == 0) {
                    break;
                }
                output.write(buffer, static_cast<std::streamsize>(count));
            }
            output.flush();
            if (!output) {
                // The output took fewer bytes than the canonical form has: a shorter document is no result.
                internal::fail(crypto::exception::CryptoErrors::XmlCanonicalizationFailed,
                               "the output refused the canonical bytes", "canonicalizeXmlImpl");
            }
        },
        "xml canonicalization ", crypto::exception::CryptoErrors::XmlCanonicalizationFailed, "canonicalizeXmlImpl");
}

}  // namespace korvo::plugin::xml
