#pragma once

#include "canonical/smev_writer.h"
#include "stream/streamed_path.h"

#include "xml_document/xml_document.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
XERCES_CPP_NAMESPACE_END

// A document read once as a stream, never built as a DOM: what signing the whole of it, or one element of it, needs.
namespace korvo::plugin::xml::internal {

// The element a signature covers and the one that receives it, as a request names them.
struct ElementToSign {
    std::u16string idName;                 // the qualified name of the Id attribute
    std::u16string id;                     // the Id value of the element; empty: the element `element` selects
    std::optional<StreamedPath> element;   // with an empty `id`
    std::optional<StreamedPath> receiver;  // none: the document element
};

// What reading found of them.
struct SignedElement {
    // False when the stream cannot tell (an XPath that selects more than one element or depends on a declaration
    // further on, an element selected by XPath that has no Id): the parsed document is signed instead.
    bool streamCanTell = true;
    bool found = false;
    std::u16string id;
    // Its start tag in its own exclusive canonical form, and its name: what the document a signature is built in holds
    // of it.
    std::string startTag;
    std::string name;
    // Its SMEV canonical form: what a Reference to it with exclusive canonicalisation and the SMEV transform
    // digests. Refused (nothing of it made) when an element in it has no namespace, which that form cannot write.
    std::string smev;
    bool smevRefused = false;
    // The receiver as the document a signature is built in holds it: a start tag for it inside one for each of its
    // ancestors that declares a namespace or carries an xml:* attribute, each with those alone (an inclusive canonical
    // form of the signature takes them in from around it), in the canonical form's UTF-8; and how many tags that is.
    std::string receiverTags;
    std::size_t receiverLevels = 0;
    // Where in the written form the signature goes (before the receiver's end tag); none without a receiver. The
    // ds:Signature elements before that place.
    std::optional<std::size_t> insertAt;
    std::size_t signaturesBefore = 0;
    // The receiver is the element or inside it.
    bool receiverInside = false;
    // How many elements of the document carry the Id value (as Id, ID or id in any namespace).
    std::size_t carriers = 0;
};

// The SMEV canonical form of one element from the parser's events of it and of everything inside it: what a
// Reference to it with exclusive canonicalisation and the SMEV transform digests. The same events its exclusive
// canonical form, parsed again, gives: comments are not there (text on both sides of one is one text node) and
// declarations are no attributes.
class SmevReading {
public:
    explicit SmevReading(std::string& out) : writer_(out) {}

    void startElement(const XMLCh* uri, const XMLCh* localName, const xercesc::Attributes& attributes);
    void endElement(const XMLCh* localName);
    void characters(const XMLCh* text, std::size_t length) { text_.append(text, length); }
    // An instruction is dropped, but ends the text node before it.
    void processingInstruction() { flushText(); }
    // An element in it has no namespace, which the form cannot write: nothing of it is made after that.
    bool refused() const { return refused_; }

private:
    void flushText();

    SmevWriter writer_;
    std::u16string text_;  // the text since the last markup: one text node of the form parsed again
    std::vector<SmevWriter::Attribute> attributes_;
    bool refused_ = false;
};

// Room for a form made from that many bytes of input, taken at once (when the reading learns the size, see
// DocumentEvents::scanned): a string that grows holds its old and its new copy at each step. What is reserved and never
// written takes no memory.
void reserveForm(std::string& form, std::uint64_t input);

struct StreamedDocument {
    // The exclusive canonical form (UTF-8), what a signature over the whole document digests; not made for one
    // element's signature.
    std::string canonical;
    // The written form (XmlDocument::content of the canonical form parsed again), in the encoding its declaration
    // names, cut before the document element's end tag: `written`, then a signature, then `tail`.
    std::string written;
    std::string tail;
    XmlDocument::Encoding encoding = XmlDocument::Encoding::Utf8;
    // The document element's start tag in the canonical form: the document a signature is built in stands for the
    // whole one with this element alone.
    std::string rootTag;
    std::string rootName;
    // How many ds:Signature elements the document holds.
    std::size_t signatures = 0;
    std::optional<SignedElement> element;

    // Reads the whole stream for a signature of the whole document; the failures of readDocument.
    static StreamedDocument read(std::istream& input);
    // The same for a signature of one element.
    static StreamedDocument read(std::istream& input, ElementToSign plan);

    // The document element alone, as in the canonical form: a parse of its start and end tags.
    XmlDocument standIn() const;
};

}  // namespace korvo::plugin::xml::internal
