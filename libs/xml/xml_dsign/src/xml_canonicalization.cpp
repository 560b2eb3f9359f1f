#include "xml_dsign/xml_canonicalization.h"

#include "xsec_support.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>

namespace korvo::plugin::xml {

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
            unsigned char buffer[1024];
            while (const XMLSize_t count = canonicalizer.outputBuffer(buffer, sizeof buffer)) {
                output.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(count));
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
