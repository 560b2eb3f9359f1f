/*
 * Turns one pass of parser events into the results its plan asks for: the canonical form with
 * signature ranges, the skeletons, the Id counts and the forms of wanted elements. Each event goes
 * to the tag writer, the open form readings and the canonicaliser, which calls back through
 * startTag and endTag, where the ranges are measured. The element depth kept by `tags_` ties these
 * together: it marks where a captured signature and each reading end. In a hinted reading,
 * scanned() has to complete the plan before the first element arrives.
 */
#include "stream/signed_reading.h"

#include <xercesc/sax2/Attributes.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

#include <string_view>
#include <utility>

namespace korvo::plugin::xml::internal {
namespace {

bool isSignature(std::u16string_view uri, std::u16string_view localName) {
    return localName == u"Signature" && uri == std::u16string_view(DSIGConstants::s_unicodeStrURIDSIG);
}

}  // namespace

SignedReading::SignedReading(SignedSkeleton& document, const Plan& plan)
    : document_(document), plan_(plan), canonical_(document.canonical) {
    tags_.out[SkeletonTags::skeletonOnly] = plan.skeleton;
    tags_.out[SkeletonTags::withElements] = plan.withElements;
}

// The plan from the "URI" attributes, before the parse begins; room for the forms: most often the one element read is
// most of the document.
void SignedReading::scanned(DocumentScan& scan) {
    if (plan_.hinted) {
        plan_.canonical = scan.uris.empty;
        if (!scan.uris.ids.empty()) {
            // The values move into the document and the plan points at them there, so the pointers
            // do not depend on the scan's lifetime.
            SignedSkeleton::Aside& aside = document_.aside;
            aside.values = std::move(scan.uris.ids);
            plan_.wanted = &aside.values;
            plan_.elements = &aside.elements;
            plan_.carriedOutside = &aside.carriedOutside;
            tags_.out[SkeletonTags::withElements] = &aside.skeleton;
        }
    }
    if (plan_.canonical) {
        reserveForm(document_.canonical, scan.bytes);
    }
    // The form's size can be guessed only for a single value; with several, reserving the full
    // size for each would multiply the memory.
    if (plan_.wanted != nullptr && plan_.wanted->size() == 1) {
        reserveForm((*plan_.elements)[std::u16string((*plan_.wanted)[0])].smev, scan.bytes);
    }
}

void SignedReading::startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname,
                                 const xercesc::Attributes& attributes) {
    if (plan_.first) {
        ids_.count(attributes);
    }
    tags_.push(qname, attributes);
    const bool signature = isSignature(uri, localName);
    // Inside a signature, nested ones included, nothing counts as wanted. `captured_` keeps the
    // depth of the outermost signature, so the end of a nested one does not stop the capture.
    if (captured_ != 0 || signature) {
        // A signature's ancestors first, each once, however many signatures they hold.
        tags_.writeOpen(SkeletonTags::skeletonOnly);
        tags_.writeOpen(SkeletonTags::withElements);
        if (captured_ == 0) {
            captured_ = tags_.depth();
        }
    } else if (plan_.wanted != nullptr) {
        startWanted(attributes);
    }
    // Runs after startWanted, so a reading opened by this very element receives its start tag too.
    for (Reading& reading : readings_) {
        reading.form.startElement(uri, localName, attributes);
    }
    if (plan_.canonical) {
        // startTag() looks at the last entry, so it must be there before the canonicaliser is
        // called; endTag() takes it off again.
        signatureStarts_.push_back(signature);
        canonicalizer_.startElement(uri, qname, attributes);
    } else if (plan_.first && signature) {
        // No canonical form to place it in: counted all the same.
        document_.signatures.push_back({0, 0});
    }
}

void SignedReading::endElement(const XMLCh*, const XMLCh* localName, const XMLCh* qname) {
    for (Reading& reading : readings_) {
        reading.form.endElement(localName);
    }
    // The closing element goes to the forms first, and only then are its readings dropped. One
    // element can have several readings at the same depth, one for each wanted Id value it
    // carries, hence the loop.
    while (!readings_.empty() && readings_.back().depth == tags_.depth()) {
        readings_.back().element.refused = readings_.back().form.refused();
        readings_.pop_back();
    }
    if (plan_.canonical) {
        canonicalizer_.endElement(qname);
    }
    // Compared before the pop, while the depth still counts the closing element.
    if (captured_ == tags_.depth()) {
        captured_ = 0;
    }
    tags_.pop(qname);
}

void SignedReading::characters(const XMLCh* text, std::size_t length) {
    if (captured_ != 0) {
        tags_.characters(text, length);
    }
    for (Reading& reading : readings_) {
        reading.form.characters(text, length);
    }
    if (plan_.canonical) {
        canonicalizer_.characters(text, length);
    }
}

void SignedReading::processingInstruction(const XMLCh* target, const XMLCh* data) {
    if (captured_ != 0) {
        tags_.processingInstruction(target, data);
    }
    for (Reading& reading : readings_) {
        reading.form.processingInstruction();
    }
    if (plan_.canonical) {
        canonicalizer_.processingInstruction(target, data);
    }
}

// Comments reach only the skeleton; neither the canonical form nor the element forms get them.
void SignedReading::comment(const XMLCh* text, std::size_t length) {
    if (captured_ != 0) {
        tags_.comment(text, length);
    }
}

void SignedReading::startTag(const CanonicalTag& tag) {
    if (signatureStarts_.back()) {
        ranges_.push_back(document_.signatures.size());
        // The start is the size before the tag is written, and the end is filled in by endTag().
        // Entries are added at the start tag, so an outer signature gets index 0 and one nested in
        // it index 1, although the inner one ends first; `ranges_` remembers which is open.
        document_.signatures.push_back({document_.canonical.size(), 0});
    }
    canonical_.startTag(tag);
}

void SignedReading::endTag(std::u16string_view qname, bool root) {
    canonical_.endTag(qname, root);
    // Measured after the end tag is written, so the range covers it: a signature from byte 100 to
    // byte 899 gives {100, 900}.
    if (signatureStarts_.back()) {
        document_.signatures[ranges_.back()].end = document_.canonical.size();
        ranges_.pop_back();
    }
    signatureStarts_.pop_back();
}

// An element outside the signatures that carries a wanted value goes into the skeleton with its ancestors, and its
// form is read (see Plan::countsKnown). One look-up per Id attribute: the values may be as many as the document's
// attributes.
void SignedReading::startWanted(const xercesc::Attributes& attributes) {
    bool carries = false;
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
        if (!isIdName(attributes.getQName(i))) {
            continue;
        }
        if (!plan_.wanted->contains(attributes.getValue(i))) {
            continue;
        }
        const std::u16string value(attributes.getValue(i));
        carries = true;
        if (plan_.carriedOutside != nullptr) {
            plan_.carriedOutside->insert(value);
        }
        // The reading keeps a reference to this entry; unordered_map leaves references valid when
        // later values are inserted.
        SignedSkeleton::Element& element = (*plan_.elements)[value];
        bool read = !element.found;
        if (plan_.countsKnown) {
            const auto count = document_.ids.find(value);
            // A value carried by two elements is not read at all when the counts are known, since
            // it names no single element.
            read = read && count != document_.ids.end() && count->second == 1;
        }
        // `found` is set at once, so a later carrier of the same value, or a second Id attribute
        // repeating it here, opens no second reading.
        if (read) {
            element.found = true;
            readings_.push_back({tags_.depth(), element, SmevReading(element.smev)});
        }
    }
    if (carries) {
        tags_.writeOpen(SkeletonTags::withElements);
    }
}

}  // namespace korvo::plugin::xml::internal
