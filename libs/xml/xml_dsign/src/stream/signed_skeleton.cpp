#include "stream/signed_skeleton.h"

#include "canonical/canonical_text.h"
#include "dom/id_index.h"
#include "stream/streamed_canonicalizer.h"
#include "stream/streamed_document.h"
#include "xml_document/document_reader.h"

#include <xercesc/sax2/Attributes.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

#include <algorithm>
#include <deque>
#include <string_view>

namespace korvo::plugin::xml::internal {
namespace {

bool isSignature(std::u16string_view uri, std::u16string_view localName) {
    return localName == u"Signature" && uri == std::u16string_view(DSIGConstants::s_unicodeStrURIDSIG);
}

// The canonical form with the ranges of the signatures, the skeleton and the Id values, from one reading; or, given
// the Id values of elements outside the signatures, the skeleton with those elements and their SMEV forms.
class SignedReading : public DocumentEvents, public CanonicalHandler {
public:
    SignedReading(SignedSkeleton& document, const std::vector<std::u16string>* wanted)
        : document_(document), canonical_(document.canonical), wanted_(wanted) {}

    void declaration(XmlDocument::Encoding) override {}

    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override {
        if (wanted_ == nullptr) {
            ids_.count(attributes);
        }
        std::string tag = "<";
        appendUtf8(tag, qname);
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            appendAttribute(tag, attributes.getQName(i), attributes.getValue(i));
        }
        tag += '>';
        const bool signature = isSignature(uri, localName);
        open_.push_back({std::move(tag), false});
        if (captured_ == 0 && signature) {
            // Its ancestors first, each once, however many signatures they hold.
            for (Open& ancestor : open_) {
                if (!ancestor.written) {
                    document_.skeleton += ancestor.tag;
                    ancestor.written = true;
                }
            }
            captured_ = open_.size();
        } else if (captured_ != 0) {
            document_.skeleton += open_.back().tag;
            open_.back().written = true;
        } else if (wanted_ != nullptr) {
            startWanted(attributes);
        }
        for (Reading& reading : readings_) {
            reading.form.startElement(uri, localName, attributes);
        }
        if (wanted_ == nullptr) {
            signatureStarts_.push_back(signature);
            canonicalizer_.startElement(uri, qname, attributes);
        }
    }

    void endElement(const XMLCh*, const XMLCh* localName, const XMLCh* qname) override {
        for (Reading& reading : readings_) {
            reading.form.endElement(localName);
        }
        while (!readings_.empty() && readings_.back().depth == open_.size()) {
            readings_.back().element.refused = readings_.back().form.refused();
            readings_.pop_back();
        }
        if (wanted_ == nullptr) {
            canonicalizer_.endElement(qname);
        }
        if (open_.back().written) {
            document_.skeleton += "</";
            appendUtf8(document_.skeleton, qname);
            document_.skeleton += '>';
        }
        if (captured_ == open_.size()) {
            captured_ = 0;
        }
        open_.pop_back();
    }

    void characters(const XMLCh* text, std::size_t length) override {
        if (captured_ != 0) {
            appendEscaped(document_.skeleton, text, length, false);
        }
        for (Reading& reading : readings_) {
            reading.form.characters(text, length);
        }
        if (wanted_ == nullptr) {
            canonicalizer_.characters(text, length);
        }
    }

    void processingInstruction(const XMLCh* target, const XMLCh* data) override {
        if (captured_ != 0) {
            document_.skeleton += "<?";
            appendUtf8(document_.skeleton, target);
            document_.skeleton += ' ';
            appendUtf8(document_.skeleton, data);
            document_.skeleton += "?>";
        }
        for (Reading& reading : readings_) {
            reading.form.processingInstruction();
        }
        if (wanted_ == nullptr) {
            canonicalizer_.processingInstruction(target, data);
        }
    }

    // The canonical form's comments (never handed to a stream's readings) keep the handler's own behaviour.
    using CanonicalHandler::comment;
    // A signature may canonicalise its SignedInfo with comments.
    void comment(const XMLCh* text, std::size_t length) override {
        if (captured_ != 0) {
            document_.skeleton += "<!--";
            appendUtf8(document_.skeleton, std::u16string_view(text, length));
            document_.skeleton += "-->";
        }
    }

    void startTag(const CanonicalTag& tag) override {
        if (signatureStarts_.back()) {
            ranges_.push_back(document_.signatures.size());
            document_.signatures.push_back({document_.canonical.size(), 0});
        }
        canonical_.startTag(tag);
    }
    void endTag(std::u16string_view qname, bool root) override {
        canonical_.endTag(qname, root);
        if (signatureStarts_.back()) {
            document_.signatures[ranges_.back()].end = document_.canonical.size();
            ranges_.pop_back();
        }
        signatureStarts_.pop_back();
    }
    void text(const XMLCh* text, std::size_t length) override { canonical_.text(text, length); }
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override {
        canonical_.instruction(target, data, position);
    }

    IdIndex::Counts ids() { return ids_.take(); }

private:
    struct Open {
        std::string tag;
        bool written;
    };
    // The SMEV form of a wanted element being read, and the depth of that element.
    struct Reading {
        std::size_t depth;
        SignedSkeleton::Element& element;
        SmevReading form;
    };

    // An element outside the signatures that carries a wanted value goes into the skeleton with its ancestors, and
    // its form is read when no other element carries the value.
    void startWanted(const xercesc::Attributes& attributes) {
        bool carries = false;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            const std::u16string_view value(attributes.getValue(i));
            if (!isIdName(attributes.getQName(i)) ||
                std::find(wanted_->begin(), wanted_->end(), value) == wanted_->end()) {
                continue;
            }
            carries = true;
            const auto count = document_.ids.find(std::u16string(value));
            SignedSkeleton::Element& element = document_.elements[std::u16string(value)];
            if (count != document_.ids.end() && count->second == 1 && !element.found) {
                element.found = true;
                readings_.push_back({open_.size(), element, SmevReading(element.smev)});
            }
        }
        if (carries) {
            for (Open& open : open_) {
                if (!open.written) {
                    document_.skeleton += open.tag;
                    open.written = true;
                }
            }
        }
    }

    SignedSkeleton& document_;
    CanonicalBytes canonical_;
    StreamedCanonicalizer canonicalizer_{*this};
    std::vector<Open> open_;
    std::size_t captured_ = 0;  // the depth of the signature being captured; 0 outside any
    std::vector<bool> signatureStarts_;
    std::vector<std::size_t> ranges_;
    IdCounter ids_;
    const std::vector<std::u16string>* wanted_;
    // Outermost first; a deque, since a form's writer keeps views of its own strings and so must stay where it is.
    std::deque<Reading> readings_;
};

}  // namespace

SignedSkeleton SignedSkeleton::read(std::istream& input) {
    SignedSkeleton document;
    reserveForm(document.canonical, remaining(input));
    SignedReading reading(document, nullptr);
    readDocument(input, reading);
    document.ids = reading.ids();
    return document;
}

void SignedSkeleton::readElements(std::istream& input, const std::vector<std::u16string>& values) {
    skeleton.clear();
    elements.clear();
    if (values.size() == 1) {
        // Most often the one element is most of the document.
        reserveForm(elements[values.front()].smev, remaining(input));
    }
    SignedReading reading(*this, &values);
    readDocument(input, reading);
}

CanonicalPieces SignedSkeleton::without(std::size_t signature) const {
    if (canonical.empty()) {
        return {};
    }
    const Range& range = signatures.at(signature);
    const std::string_view all(canonical);
    return {all.substr(0, range.begin), all.substr(range.end)};
}

}  // namespace korvo::plugin::xml::internal
