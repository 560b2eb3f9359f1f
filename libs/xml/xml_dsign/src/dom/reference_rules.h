#pragma once

#include "dom/id_index.h"

#include "xml_document/xml_element.h"

#include <string>
#include <unordered_set>
#include <vector>

// What a check holds a signature's References to before the library reads it, and how they find the elements they
// name: nothing outside the document is read, nothing of the document's author runs, no chain is digested but the one
// judged, no more is read than a check reads, and an Id value names one element.
namespace korvo::plugin::xml::internal {

// A signature of a shape no check reads: ApplicationException 20022 with the text attached, thrown as the caller's
// (verifyXmlSignatures', unless another is named) from that place.
[[noreturn]] void refuseShape(const std::string& text, const char* file, int line,
                              const char* caller = "verifyXmlSignatures");

// Before the library reads the signature, every Reference it would load: those inside the signature (of SignedInfo
// and of manifests in its objects) and those of every ds:Manifest elsewhere in the document that a Reference of Type
// Manifest names, in turn. Each points into the document ("" or "#id", else 20022), is read by its schema (see
// readReference: 20022 for another shape, CryptoException 30008 for a transform a check does not accept), no
// SignedInfo or Manifest holds more than maxReferences of them, nor SignedInfo and the manifests it reaches together,
// and each manifest is read once (20022). Gives the Id values they name.
std::vector<std::u16string> checkReferences(const XmlElement& signature, const IdIndex& ids);

// A value that more than one element carries, among the ones the References name: the library would take the first
// of them, wherever a page moved the signed one to. None when each names one element or none.
const std::u16string* sharedId(const std::vector<std::u16string>& named, const IdIndex& ids);

// The library finds the element of a "#id" by the DOM's own Id attributes alone: the attributes of the values the
// References name become the DOM's Id attributes by markId, the one rule of which attributes name an element.
// `marked` holds the values marked so far in the document.
void markReferencedIds(const std::vector<std::u16string>& named, const IdIndex& ids,
                       std::unordered_set<std::u16string>& marked);

}  // namespace korvo::plugin::xml::internal
