#pragma once

#include "streamed_transform.h"

#include <cstddef>
#include <istream>
#include <string>
#include <unordered_map>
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

    // Reads the whole stream; the failures of readDocument.
    static SignedSkeleton read(std::istream& input);

    // The canonical form without the bytes of the signature at that index: what the enveloped-signature transform
    // and exclusive canonicalisation of a Reference "" in it give.
    CanonicalPieces without(std::size_t signature) const;
};

}  // namespace korvo::plugin::xml::internal
