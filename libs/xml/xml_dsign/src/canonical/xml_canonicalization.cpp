/*
 * Writes the canonical form of a whole document or of one element to a stream, without comments.
 * Both canonicalizeXml overloads merely make a library canonicaliser that marks the starting node;
 * canonicalizeXmlImpl takes the setup from it, chooses the form and copies the bytes of
 * ExclusiveCanonicalizer in pieces. Failures inside the copying are raised as
 * XmlCanonicalizationFailed.
 */
#include "xml_dsign/xml_canonicalization.h"

#include "canonical/exclusive_canonicalizer.h"
#include "xsec/xsec_private_access.h"
#include "xsec/xsec_support.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>

#include <utility>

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
            // Our own canonicaliser writes every form, for the node the library's canonicaliser was made for.
            internal::CanonicalizerSetup setup = internal::startOf(canonicalizer);
            setup.comments = false;
            using Form = internal::CanonicalizerSetup::Form;
            // inclusive11 wins when both flags are set; with neither, the result is inclusive 1.0.
            setup.form = inclusive11 ? Form::inclusive11 : exclusive ? Form::exclusive : Form::inclusive10;
            internal::ExclusiveCanonicalizer canonical(std::move(setup));
            char buffer[pieceSize];
            // A count of 0 ends the form, and a piece may be shorter than the buffer, so just
            // count bytes are written. A form of 2500 bytes takes at least three reads and the one
            // that gives 0.
            for (std::size_t count = 0; (count = canonical.read(buffer, sizeof buffer)) != 0;) {
                output.write(buffer, static_cast<std::streamsize>(count));
            }
            // Flushing comes before the test, so that a failure to pass on bytes still held in the
            // stream's buffer shows in its state.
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
