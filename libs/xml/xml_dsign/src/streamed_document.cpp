/*
 * Turns one pass over a parsed stream into a StreamedDocument. Parser events go to the
 * canonicalizer, which calls back into the same DocumentReading object with canonical tags, text
 * and instructions; each callback appends to the canonical bytes first and then feeds the written
 * form. Both outputs grow in the same StreamedDocument. The encoding has to be known before the
 * first node, because the written form is created once, with the encoding set by then.
 */
#include "streamed_document.h"

#include "document_reader.h"
#include "serialized_form.h"
#include "streamed_canonicalizer.h"

#include <optional>

namespace korvo::plugin::xml::internal {
namespace {

// Both forms from one reading: the canonical bytes and the written document.
class DocumentReading : public DocumentEvents, public CanonicalHandler {
public:
    explicit DocumentReading(StreamedDocument& document) : document_(document), canonical_(document.canonical) {}

    void declaration(XmlDocument::Encoding encoding) override { document_.encoding = encoding; }
    void startElement(const XMLCh* uri, const XMLCh*, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override {
        canonicalizer_.startElement(uri, qname, attributes);
    }
    void endElement(const XMLCh*, const XMLCh*, const XMLCh* qname) override { canonicalizer_.endElement(qname); }
    void characters(const XMLCh* text, std::size_t length) override { canonicalizer_.characters(text, length); }
    void processingInstruction(const XMLCh* target, const XMLCh* data) override {
        canonicalizer_.processingInstruction(target, data);
    }

    void startTag(const CanonicalTag& tag) override {
        // The size before the tag marks where it starts: with 20 bytes of instructions ahead of
        // the root, rootTag is cut from offset 20 and holds the tag alone.
        const std::size_t begin = document_.canonical.size();
        canonical_.startTag(tag);
        if (tag.root) {
            document_.rootTag = document_.canonical.substr(begin);
            appendUtf8(document_.rootName, tag.qname);
        }
        form().startTag(tag);
    }
    void endTag(std::u16string_view qname, bool root) override {
        canonical_.endTag(qname, root);
        form().endTag(qname, root);
    }
    void text(const XMLCh* text, std::size_t length) override {
        const std::size_t begin = document_.canonical.size();
        canonical_.text(text, length);
        if (form().encoding().encoding() == XmlDocument::Encoding::Utf8) {
            // The canonical text has just been appended, so everything from begin on is this text,
            // already escaped and in UTF-8, and need not be converted twice. The view points into
            // canonical and holds only until that string grows again.
            form().escapedText(std::string_view(document_.canonical).substr(begin));
        } else {
            form().text(text, length);
        }
    }
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override {
        canonical_.instruction(target, data, position);
        form().instruction(target, data, position);
    }

private:
    // Made at the first node: the declaration, which names the encoding, comes before any.
    SerializedForm& form() {
        if (!form_) {
            form_.emplace(document_.encoding, document_.written, document_.tail);
        }
        return *form_;
    }

    StreamedDocument& document_;
    CanonicalBytes canonical_;
    StreamedCanonicalizer canonicalizer_{*this};
    std::optional<SerializedForm> form_;
};

}  // namespace

StreamedDocument StreamedDocument::read(std::istream& input) {
    StreamedDocument document;
    DocumentReading reading(document);
    readDocument(input, reading);
    return document;
}

XmlDocument StreamedDocument::standIn() const {
    return XmlDocument(boost::string_view(rootTag + "</" + rootName + ">"));
}

}  // namespace korvo::plugin::xml::internal
