/*
 * Builds a SignedSkeleton from one reading of a stream, or from two when the first did not foresee
 * which Ids would be asked for. After read, takeElements tries to answer a request from what was
 * set aside; when it returns false, readElements does the work from the stream, which the caller
 * must have put back at the document's start. Both rely on the Id counts of the first reading.
 */
#include "stream/signed_skeleton.h"

#include "stream/signed_reading.h"
#include "xml_document/document_reader.h"

#include <algorithm>
#include <string_view>

namespace korvo::plugin::xml::internal {

SignedSkeleton SignedSkeleton::read(std::istream& input, bool asHinted) {
    SignedSkeleton document;
    SignedReading::Plan plan;
    plan.first = true;
    plan.hinted = asHinted;
    plan.canonical = true;
    plan.skeleton = &document.skeleton;
    SignedReading reading(document, plan);
    readDocument(input, reading);
    document.ids = reading.ids();
    return document;
}

void SignedSkeleton::readElements(std::istream& input, const std::vector<std::u16string>& values) {
    aside = Aside();
    // The plan below points its output at this same string, so the first reading's text has to go
    // beforehand.
    skeleton.clear();
    elements.clear();
    // The plan holds only a pointer to this set, so it has to outlive the reading.
    const IdSet wanted(values);
    SignedReading::Plan plan;
    plan.wanted = &wanted;
    plan.withElements = &skeleton;
    plan.elements = &elements;
    plan.countsKnown = true;
    SignedReading reading(*this, plan);
    readDocument(input, reading);
}

// With a and b hinted and both met outside the signatures, asking for a alone gives false, since
// the skeleton also holds b's carrier; asking for both succeeds. All checks come before the first
// move, so a refusal leaves the state whole.
bool SignedSkeleton::takeElements(const std::vector<std::u16string>& values) {
    const std::unordered_set<std::u16string> asked(values.begin(), values.end());
    const auto hinted = [this](const std::u16string& value) { return aside.values.contains(value); };
    // Another value's carrier outside the signatures would stand in the skeleton too.
    if (aside.values.empty() || !std::all_of(values.begin(), values.end(), hinted) ||
        std::any_of(aside.carriedOutside.begin(), aside.carriedOutside.end(),
                    [&asked](const std::u16string& value) { return asked.count(value) == 0; })) {
        return false;
    }
    skeleton = std::move(aside.skeleton);
    elements.clear();
    for (const std::u16string& value : values) {
        // readElements keeps an entry for each value met outside the signatures (and for a value asked alone), with
        // a form only where one element carries the value.
        if (aside.carriedOutside.count(value) == 0 && values.size() != 1) {
            continue;
        }
        Element& element = elements[value];
        const auto count = ids.find(value);
        const auto made = aside.elements.find(value);
        // A value carried twice (count 2) keeps a default entry, neither found nor refused, and
        // the form of its first carrier is dropped.
        if (count != ids.end() && count->second == 1 && made != aside.elements.end()) {
            element = std::move(made->second);
        }
    }
    aside = Aside();
    return true;
}

CanonicalPieces SignedSkeleton::without(std::size_t signature) const {
    if (canonical.empty()) {
        return {};
    }
    // For a range of 40 to 60 in 100 bytes, the pieces are bytes 0 to 39 and 60 to 99. An index
    // past the last signature throws.
    const Range& range = signatures.at(signature);
    const std::string_view all(canonical);
    return {all.substr(0, range.begin), all.substr(range.end)};
}

}  // namespace korvo::plugin::xml::internal
