#pragma once

#include <string_view>
#include <vector>

namespace korvo::plugin::crypto {

// How the XML library applies a transform of a Reference.
enum class XmlTransformKind {
    enveloped,         // the enveloped-signature transform
    canonicalization,  // one of the canonical-XML forms, which the library names by the URI
    smev,              // the SMEV transform, attached by this system to the library's chain
};

// Where a transform stands in a Reference's chain. Signing puts a chain in this order, keeping the order given among
// transforms of one place. Signing and a check alike refuse a chain in which a `first` transform follows another, or a
// transform follows a `last` one (that one is attached after the library has read the others, so another reader would
// digest another chain); one that holds two canonical forms; and one whose SMEV transform follows the
// enveloped-signature transform straight (which leaves a node set that the SMEV form does not read). So every canonical
// form is written by our own canonicaliser: a form before the last, which a later stage reads as bytes, would be the
// library's. Signing may add one canonical form alone, and a chain names each transform once.
enum class XmlTransformPlace { first, any, last };

// One transform of an XML signature's Reference that the system knows.
struct XmlTransform {
    std::string_view uri;
    std::string_view alias;  // how a request may name it (a key of the alias interpreter); empty: by its URI alone
    XmlTransformKind kind;
    bool exclusive;  // an exclusive canonical form: the one kind of transform that takes parameters (a PrefixList)
    XmlTransformPlace place;
    bool signable;    // a signing request may ask for it
    bool checkable;   // a check accepts it (any other transform is refused before anything is digested)
    bool streamable;  // the stream can prepare what it gives, without parameters, as the document is read
};

// Every transform the system knows, one row each.
const std::vector<XmlTransform>& xmlTransforms();

// The row of the URI (exactly those bytes); none for a transform the system does not know.
const XmlTransform* findXmlTransform(std::string_view uri);

}  // namespace korvo::plugin::crypto
