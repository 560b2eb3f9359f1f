#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

class DSIGReferenceList;

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The parameters of a canonical form, read by one reader wherever they stand: in a SignedInfo's
// CanonicalizationMethod and in a Reference's ds:Transform.
namespace korvo::plugin::xml::internal {

// The prefixes of an InclusiveNamespaces PrefixList as the exclusive recommendation reads it, a list of XML Schema
// NMTOKENS: split at white space (space, tab, carriage return, line feed), several of them one separator; "#default"
// is the default namespace, given as "". (xmlsec1 splits at single spaces and takes the empty name between two, or
// before a leading one, for the default namespace: a signer writes single spaces.)
std::vector<std::u16string> prefixList(std::u16string_view list);

// The parameters of a CanonicalizationMethod or a ds:Transform: of an exclusive form (the transform table's column),
// the prefixes of its one ec:InclusiveNamespaces PrefixList (prefixList), none without one. Any other element in it
// (another element, a second list, a list without PrefixList, a list under another transform) is `fault`, which a
// check refuses before anything is digested: every reader would take it in its own way, or skip it. Text and comments
// in it are no parameters.
struct TransformParameters {
    std::vector<std::u16string> inclusivePrefixes;
    std::string fault;  // empty: none
};
TransformParameters parametersOf(const xercesc::DOMElement* element);

// Hands the library's canonical transforms of the References it loaded (and of the manifests they name) the prefix
// lists as parametersOf reads them, in place of its own reading of the attribute. `kept` holds the texts handed over,
// which must outlive the signature's work.
void handPrefixLists(DSIGReferenceList* references, std::deque<std::u16string>& kept);

}  // namespace korvo::plugin::xml::internal
