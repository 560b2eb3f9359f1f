#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The xml:base that Canonical XML 1.1 writes on an element of a document subset whose parent is left out: the
// element's own value joined onto the values of the left-out ancestors around it, as the relative references they
// are, so that the subset resolves its references as the document did.
namespace korvo::plugin::xml::internal {

// One join of the recommendation (RFC 3986 sections 5.2.2 to 5.2.4, its dot-segment removal modified): the reference
// resolved against the base, where either may be relative. A base whose last segment is "." or ".." names that
// folder; "//" in a merged path becomes "/"; ".." segments that climb above a relative path stay at its start.
std::u16string joinUriReferences(std::u16string_view base, std::u16string_view reference);

// The value to write for the element, none for no attribute: `own` is the element's own xml:base, `omitted` the
// xml:base values of the left-out ancestors up to the nearest written one, innermost first; each joined onto the next
// outer one. A value alone is written as it stands. Throws CryptoException 30037, the values named, where other
// readers of Canonical XML 1.1 would write another value than this join: a join with a value holding characters
// outside a URI or an escaped dot, a dot segment other than at the start of a relative path, a base with an opaque
// path ("urn:x:y"), a base whose last but one character is a dot (but for one ending in ".."), a relative base with a
// reference ending in a dot segment, a climb out of a relative base's folder or above a root, a "//" in the path of a
// value taken whole (absolute, a network path, an absolute path), which libxml2 keeps. An empty result is
// given as it is: Canonical XML 1.1 writes no empty xml:base (see ExclusiveCanonicalizer).
std::optional<std::u16string> fixedBase(std::optional<std::u16string_view> own,
                                        const std::vector<std::u16string_view>& omitted);

}  // namespace korvo::plugin::xml::internal
