#include "xml_dsign/xml_canonicalization.h"

#include "exclusive_default_namespace.h"
#include "xsec_support.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>

#include <algorithm>
#include <string>

namespace korvo::plugin::xml {
namespace {

using internal::ExclusiveDefaultNamespace;

constexpr std::size_t pieceSize = 1024;

// Writes the pending bytes in pieces of at most 1024, all of them at the end, else only whole pieces.
void writePieces(std::ostream& output, std::string& pending, bool end) {
    std::size_t written = 0;
    while (pending.size() - written >= pieceSize || (end && written < pending.size())) {
        const std::size_t count = std::min(pieceSize, pending.size() - written);
        output.write(pending.data() + written, static_cast<std::streamsize>(count));
        written += count;
    }
    pending.erase(0, written);
}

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
            const bool filtered = !inclusive11 && exclusive;
            ExclusiveDefaultNamespace defaultNamespace;
            std::string pending;
            char buffer[pieceSize];
            while (const XMLSize_t count =
                       canonicalizer.outputBuffer(reinterpret_cast<unsigned char*>(buffer), sizeof buffer)) {
                if (!filtered) {
                    output.write(buffer, static_cast<std::streamsize>(count));
                    continue;
                }
                defaultNamespace.filter(buffer, count, pending);
                writePieces(output, pending, false);
            }
            writePieces(output, pending, true);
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
