#include "stream/streamed_document.h"

#include "canonical/canonical_text.h"
#include "canonical/smev_writer.h"
#include "dom/id_index.h"
#include "stream/streamed_canonicalizer.h"
#include "stream/written_form.h"
#include "xml_document/document_reader.h"
#include "xml_document/xml_text.h"

#include <xercesc/sax2/Attributes.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace korvo::plugin::xml::internal {
namespace {

using namespace std::string_view_literals;

// What both readings share: the parser's events handed to the canonicaliser, whose start tags count the document's
// ds:Signature elements, and the written form made from the canonical form.
class Reading : public DocumentEvents, public CanonicalHandler {
public:
    explicit Reading(StreamedDocument& document) : document_(document) {}

    void declaration(XmlDocument::Encoding encoding) override { document_.encoding = encoding; }
    void scanned(DocumentScan& scan) override { reserveForm(document_.written, scan.bytes); }

protected:
    void countSignature(const CanonicalTag& tag) {
        // The namespace's length is measured only for an element of that name.
        if (tag.localName() == u"Signature"sv && tag.uri == std::u16string_view(DSIGConstants::s_unicodeStrURIDSIG)) {
            ++document_.signatures;
        }
    }

    // Made at the first node: the declaration, which names the encoding, comes before any.
    WrittenForm& writtenForm() {
        if (!writtenForm_) {
            writtenForm_.emplace(document_.encoding, document_.written, document_.tail);
        }
        return *writtenForm_;
    }

    StreamedDocument& document_;
    StreamedCanonicalizer canonicalizer_{*this};

private:
    std::optional<WrittenForm> writtenForm_;
};

// The written form and the canonical form of the whole document, for a signature of it.
class WholeDocumentReading : public Reading {
public:
    explicit WholeDocumentReading(StreamedDocument& document) : Reading(document), canonical_(document.canonical) {}

    void scanned(DocumentScan& scan) override {
        Reading::scanned(scan);
        reserveForm(document_.canonical, scan.bytes);
    }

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
        countSignature(tag);
        const std::size_t begin = document_.canonical.size();
        canonical_.startTag(tag);
        if (tag.root) {
            document_.rootTag = document_.canonical.substr(begin);
            appendUtf8(document_.rootName, tag.qname);
        }
        writtenForm().startTag(tag);
    }
    void endTag(std::u16string_view qname, bool root) override {
        canonical_.endTag(qname, root);
        writtenForm().endTag(qname, root);
    }
    void text(const XMLCh* text, std::size_t length) override {
        const std::size_t begin = document_.canonical.size();
        canonical_.text(text, length);
        if (writtenForm().encoding().encoding() == XmlDocument::Encoding::Utf8) {
            writtenForm().escapedText(std::string_view(document_.canonical).substr(begin));
        } else {
            writtenForm().text(text, length);
        }
    }
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override {
        canonical_.instruction(target, data, position);
        writtenForm().instruction(target, data, position);
    }

private:
    CanonicalBytes canonical_;
};

// The written form and what a signature of one element needs of it: the element and the receiver found as their
// start tags come, the element's SMEV form and its start tag, the receiver's context, the Id's carriers.
class ElementReading : public Reading {
public:
    ElementReading(StreamedDocument& document, ElementToSign plan) : Reading(document), plan_(std::move(plan)) {
        document_.element.emplace();
        document_.element->id = plan_.id;
    }

    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override {
        // With the value asked for known, only its carriers are counted.
        ids_.count(attributes, plan_.id);
        const bool inside = inside_ > 0;
        canonicalizer_.startElement(uri, qname, attributes);
        if (starting_) {
            // The element's start tag in its own exclusive canonical form: what its stand-in is made of.
            CanonicalBytes apex(document_.element->startTag);
            StreamedCanonicalizer(apex).startElement(uri, qname, attributes);
            starting_ = false;
        } else if (!inside) {
            return;
        }
        ++inside_;
        smev_->startElement(uri, localName, attributes);
        document_.element->smevRefused = smev_->refused();
    }
    void endElement(const XMLCh*, const XMLCh* localName, const XMLCh* qname) override {
        if (inside_ > 0) {
            smev_->endElement(localName);
            --inside_;
        }
        canonicalizer_.endElement(qname);
    }
    void characters(const XMLCh* text, std::size_t length) override {
        canonicalizer_.characters(text, length);
        if (inside_ > 0) {
            smev_->characters(text, length);
        }
    }
    void processingInstruction(const XMLCh* target, const XMLCh* data) override {
        canonicalizer_.processingInstruction(target, data);
        if (inside_ > 0) {
            smev_->processingInstruction();
        }
    }

    void startTag(const CanonicalTag& tag) override {
        countSignature(tag);
        writtenForm().startTag(tag);
        follow(tag);
    }
    void endTag(std::u16string_view qname, bool root) override {
        if (receiverOpen_ == depth_) {
            document_.element->insertAt = root ? document_.written.size() : writtenForm().size();
            document_.element->signaturesBefore = document_.signatures;
            receiverOpen_ = 0;
        }
        if (!context_.empty() && context_.back().depth == depth_) {
            context_.pop_back();
        }
        --depth_;
        for (std::optional<StreamedPath>* path : {&plan_.element, &plan_.receiver}) {
            if (*path) {
                (*path)->endElement();
            }
        }
        writtenForm().endTag(qname, root);
    }
    void text(const XMLCh* text, std::size_t length) override { writtenForm().text(text, length); }
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override {
        writtenForm().instruction(target, data, position);
    }

    const IdIndex::Counts& ids() const { return ids_.counts(); }

private:
    // The element to sign and the receiver, as their start tags come.
    void follow(const CanonicalTag& tag) {
        ++depth_;
        SignedElement& element = *document_.element;
        attributes_.clear();
        for (const CanonicalTag::Attribute& attribute : tag.attributes) {
            attributes_.push_back({attribute.uri, attribute.localName, attribute.value});
        }
        for (std::optional<StreamedPath>* path : {&plan_.element, &plan_.receiver}) {
            if (*path) {
                for (const CanonicalTag::Declaration& declaration : tag.declarations) {
                    (*path)->declare(declaration.prefix, declaration.uri);
                }
            }
        }
        const std::u16string_view localName = tag.localName();
        bool signedHere = false;
        if (plan_.element) {
            const auto match = plan_.element->startElement(tag.uri, localName, attributes_);
            element.streamCanTell = element.streamCanTell && match != StreamedPath::Match::unknown &&
                                    !(match == StreamedPath::Match::yes && element.found);
            signedHere = match == StreamedPath::Match::yes && !element.found;
            if (signedHere) {
                const auto id = idOf(tag);
                element.streamCanTell = element.streamCanTell && id.has_value();
                element.id = id.value_or(std::u16string_view());
            }
        } else if (!element.found) {
            signedHere = carries(tag, element.id);
        }
        const bool received = plan_.receiver ? receive(*plan_.receiver, tag, localName) : tag.root;
        // Only the receiver's ancestors and the receiver itself make its stand-in's context: none can lie inside an
        // element below which the receiver's path matches nothing.
        if (received || (plan_.receiver && plan_.receiver->reachesBelow())) {
            keepContext(tag);
        }
        if (received) {
            receiverFound_ = true;
            element.receiverTags.clear();
            for (const Context& level : context_) {
                element.receiverTags += level.tag;
            }
            element.receiverLevels = context_.size();
            if (context_.empty() || context_.back().depth != depth_) {
                element.receiverTags += "<s>";
                ++element.receiverLevels;
            }
            receiverOpen_ = depth_;
            element.receiverInside = inside_ > 0 || signedHere;
            writtenForm().holdOpen();
        }
        if (signedHere) {
            element.found = true;
            appendUtf8(element.name, tag.qname);
            smev_.emplace(element.smev);
            starting_ = true;
        }
    }

    // The declarations and xml:* attributes of an element that has any, for the receiver's stand-in.
    void keepContext(const CanonicalTag& tag) {
        const auto inXml = [](const CanonicalTag::Attribute& attribute) { return attribute.uri == xmlNamespace; };
        if (tag.declarations.empty() && std::none_of(tag.attributes.begin(), tag.attributes.end(), inXml)) {
            return;
        }
        std::string out = "<s";
        for (const CanonicalTag::Declaration& declaration : tag.declarations) {
            appendDeclaration(out, declaration.prefix, declaration.uri);
        }
        for (const CanonicalTag::Attribute& attribute : tag.attributes) {
            if (inXml(attribute)) {
                appendAttribute(out, attribute.qname, attribute.value);
            }
        }
        out += '>';
        context_.push_back({depth_, std::move(out)});
    }

    bool receive(StreamedPath& path, const CanonicalTag& tag, std::u16string_view localName) {
        const auto match = path.startElement(tag.uri, localName, attributes_);
        SignedElement& element = *document_.element;
        element.streamCanTell = element.streamCanTell && match != StreamedPath::Match::unknown &&
                                !(match == StreamedPath::Match::yes && receiverFound_);
        return match == StreamedPath::Match::yes && !receiverFound_;
    }

    std::optional<std::u16string_view> idOf(const CanonicalTag& tag) const {
        for (const CanonicalTag::Attribute& attribute : tag.attributes) {
            if (attribute.qname == plan_.idName) {
                return attribute.value;
            }
        }
        return std::nullopt;
    }

    // Whether the tag carries the value in any Id attribute, as a referenceURI names an element.
    static bool carries(const CanonicalTag& tag, std::u16string_view value) {
        return std::any_of(tag.attributes.begin(), tag.attributes.end(),
                           [value](const CanonicalTag::Attribute& a) { return a.value == value && isIdName(a.qname); });
    }

    ElementToSign plan_;
    // An open element that declares a namespace or carries an xml:* attribute: its depth and its stand-in tag.
    struct Context {
        std::size_t depth;
        std::string tag;
    };
    std::vector<StreamedPath::Attribute> attributes_;
    std::vector<Context> context_;
    std::size_t depth_ = 0;
    bool receiverFound_ = false;
    std::size_t receiverOpen_ = 0;  // the receiver's depth while it is open, else 0
    std::size_t inside_ = 0;        // the depth inside the element to sign; 0 outside it
    bool starting_ = false;         // the element to sign has just been found: its start tag comes next
    std::optional<SmevReading> smev_;
    IdCounter ids_;
};

}  // namespace

void SmevReading::startElement(const XMLCh* uri, const XMLCh* localName, const xercesc::Attributes& attributes) {
    const std::u16string_view ns(uri);
    if (refused_ || ns.empty()) {
        refused_ = true;
        return;
    }
    flushText();
    attributes_.clear();
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
        const std::u16string_view name(attributes.getQName(i));
        if (!declaresNamespace(name)) {
            attributes_.push_back({attributes.getURI(i), attributes.getLocalName(i), attributes.getValue(i)});
        }
    }
    writer_.startElement(ns, localName, attributes_);
}

void SmevReading::endElement(const XMLCh* localName) {
    if (!refused_) {
        flushText();
        writer_.endElement(localName);
    }
}

void SmevReading::flushText() {
    if (!text_.empty() && !refused_) {
        writer_.text(text_);
    }
    text_.clear();
}

// Room for the forms at once: a string that grows holds its old and its new copy at each step. What is reserved
// and never written takes no memory.
void reserveForm(std::string& form, std::uint64_t input) {
    form.reserve(static_cast<std::size_t>(input + input / 2));
}

StreamedDocument StreamedDocument::read(std::istream& input) {
    StreamedDocument document;
    WholeDocumentReading reading(document);
    readDocument(input, reading);
    return document;
}

StreamedDocument StreamedDocument::read(std::istream& input, ElementToSign plan) {
    StreamedDocument document;
    ElementReading reading(document, std::move(plan));
    readDocument(input, reading);
    SignedElement& element = *document.element;
    const auto carriers = reading.ids().find(element.id);
    element.carriers = carriers == reading.ids().end() ? 0 : carriers->second;
    return document;
}

XmlDocument StreamedDocument::standIn() const {
    return XmlDocument(boost::string_view(rootTag + "</" + rootName + ">"));
}

}  // namespace korvo::plugin::xml::internal
