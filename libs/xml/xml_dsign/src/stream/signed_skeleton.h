#pragma once

#include "dom/prepared_transform.h"

#include "xml_document/uri_values.h"

#include <cstddef>
#include <istream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A signed document read once as a stream for checking its signatures, never built as a DOM: the signatures are
// built, with their ancestors around them, in a small DOM of their own, and what a whole-document Reference digests
// comes from the canonical form made as the document was read.
namespace korvo::plugin::xml::internal {

struct SignedSkeleton {
    struct Range {
        std::size_t begin;
        std::size_t end;
    };

    // The exclusive canonical form of the whole document (UTF-8), and the bytes of each ds:Signature in it, nested
    // ones too, in document order.
    std::string canonical;
    std::vector<Range> signatures;
    // The outermost ds:Signature elements whole, each inside the start and end tags of its ancestors as they were
    // written (every declaration and attribute): text (UTF-8) that parses into a DOM in which every signature has the
    // context it had in the document. Nothing else of the document is in it.
    std::string skeleton;
    // How many elements of the whole document carry each Id value (in an attribute whose local name is "Id", "ID" or
    // "id", in any namespace).
    std::unordered_map<std::u16string, std::size_t> ids;
    // Elements outside the signatures that References name, read in a second reading: for each Id value asked for
    // that one element alone carries, that element's SMEV canonical form (what exclusive canonicalisation and the
    // SMEV transform of a Reference to it give), or that the form was refused or no such element was met.
    struct Element {
        std::string smev;
        bool found = false;
        bool refused = false;
    };
    std::unordered_map<std::u16string, Element> elements;

    // Reads the whole stream; the failures of readDocument. Made `asHinted`, the reading plans from the values of the
    // "URI" attributes that the scan before the parse hands on (UriValues), which decide nothing: the canonical form
    // is made only where one is empty (else `canonical` stays empty, as once dropped), and the elements outside the
    // signatures that carry one of the values "#id" are read as readElements reads them, kept aside for
    // takeElements. What a value that missed leaves unmade is made by reading again.
    static SignedSkeleton read(std::istream& input, bool asHinted = false);

    // Reads the stream again, from where it stands, for the elements outside the signatures that carry these Id
    // values: the skeleton is made again with each of them among its ancestors (its start and end tags as they were
    // written, nothing of its content but the signatures in it), and `elements` gets the forms. The canonical form,
    // the signatures' ranges and the counts stay those of the first reading.
    void readElements(std::istream& input, const std::vector<std::u16string>& values);

    // What readElements(values) would make, when the first reading made exactly that aside from its hints (every
    // value hinted, and no other hinted value carried outside the signatures): the skeleton and `elements` become
    // it, and true. False (nothing changed) when the stream must be read again. Linear in the values.
    bool takeElements(const std::vector<std::u16string>& values);

    // The canonical form without the bytes of the signature at that index: what the enveloped-signature transform
    // and exclusive canonicalisation of a Reference "" in it give. None once the canonical form has been dropped
    // (no Reference needs it).
    CanonicalPieces without(std::size_t signature) const;

    // What the first reading made aside for the hinted values: the skeleton with their carriers, their forms (a form
    // for the first carrier of each, the counts not yet known), and the values met outside the signatures.
    struct Aside {
        IdSet values;
        std::string skeleton;
        std::unordered_map<std::u16string, Element> elements;
        std::unordered_set<std::u16string> carriedOutside;
    };
    Aside aside;
};

}  // namespace korvo::plugin::xml::internal
