#pragma once

#include "canonical/canonical_text.h"
#include "dom/id_index.h"
#include "stream/signed_skeleton.h"
#include "stream/skeleton_tags.h"
#include "stream/streamed_canonicalizer.h"
#include "stream/streamed_document.h"

#include "xml_document/document_reader.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The parser's events of a signed document for SignedSkeleton: one reading, which makes what its plan asks for.
namespace korvo::plugin::xml::internal {

// The canonical form with the ranges of the signatures, the skeleton and the Id values, from one reading; and, given
// Id values of elements outside the signatures, the skeleton with those elements and their SMEV forms, in the same
// reading or in one of their own.
class SignedReading : public DocumentEvents, public CanonicalHandler {
public:
    // What one reading makes.
    struct Plan {
        // The first reading: it counts the Id values and keeps the signatures' ranges. Hinted, it plans the rest from
        // the "URI" attributes the scan before the parse met (see SignedSkeleton::read).
        bool first = false;
        bool hinted = false;
        // The whole document's exclusive canonical form.
        bool canonical = false;
        // The skeleton of the signatures alone; none when null.
        std::string* skeleton = nullptr;
        // The values whose carriers outside the signatures are read, the skeleton with those carriers too, and their
        // forms; none when `wanted` is null.
        const IdSet* wanted = nullptr;
        std::string* withElements = nullptr;
        std::unordered_map<std::u16string, SignedSkeleton::Element>* elements = nullptr;
        // With the counts of an earlier reading, a form is read only for a value that one element carries; else for
        // the first carrier of each value, and the values met outside the signatures are noted.
        bool countsKnown = false;
        std::unordered_set<std::u16string>* carriedOutside = nullptr;
    };

    SignedReading(SignedSkeleton& document, const Plan& plan);

    void declaration(XmlEncoding) override {}
    bool urisWanted() const override { return plan_.hinted; }
    void scanned(DocumentScan& scan) override;

    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override;
    void endElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname) override;
    void characters(const XMLCh* text, std::size_t length) override;
    void processingInstruction(const XMLCh* target, const XMLCh* data) override;
    // The canonical form's comments (never handed to a stream's readings) keep the handler's own behaviour.
    using CanonicalHandler::comment;
    // A signature may canonicalise its SignedInfo with comments.
    void comment(const XMLCh* text, std::size_t length) override;

    void startTag(const CanonicalTag& tag) override;
    void endTag(std::u16string_view qname, bool root) override;
    void text(const XMLCh* text, std::size_t length) override { canonical_.text(text, length); }
    void instruction(const XMLCh* target, const XMLCh* data, Position position) override {
        canonical_.instruction(target, data, position);
    }

    IdIndex::Counts ids() { return ids_.take(); }

private:
    // The SMEV form of a wanted element being read, and the depth of that element.
    struct Reading {
        std::size_t depth;
        SignedSkeleton::Element& element;
        SmevReading form;
    };

    void startWanted(const xercesc::Attributes& attributes);

    SignedSkeleton& document_;
    Plan plan_;
    CanonicalBytes canonical_;
    StreamedCanonicalizer canonicalizer_{*this};
    SkeletonTags tags_;
    std::size_t captured_ = 0;  // the depth of the signature being captured; 0 outside any
    std::vector<bool> signatureStarts_;
    std::vector<std::size_t> ranges_;
    IdCounter ids_;
    // Outermost first; a deque, since a form's writer keeps views of its own strings and so must stay where it is.
    std::deque<Reading> readings_;
};

}  // namespace korvo::plugin::xml::internal
