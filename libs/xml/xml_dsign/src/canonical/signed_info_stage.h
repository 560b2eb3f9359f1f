#pragma once

#include "canonical/byte_stage.h"
#include "canonical/exclusive_canonicalizer.h"

#include <xercesc/util/XercesDefs.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// The prefixes of an InclusiveNamespaces PrefixList as the exclusive recommendation reads it, a list of XML Schema
// NMTOKENS: split at white space (space, tab, carriage return, line feed), several of them one separator; "#default"
// is the default namespace, given as "". (xmlsec1 splits at single spaces and takes the empty name between two, or
// before a leading one, for the default namespace: a signer writes single spaces.)
std::vector<std::u16string> prefixList(std::u16string_view list);

// The parameters of a SignedInfo's CanonicalizationMethod: of an exclusive form, the prefixes of its one
// ec:InclusiveNamespaces PrefixList (prefixList), none without one. Any other element in the method (another
// element, a second list, a list without PrefixList, a list under an inclusive form) is `fault`, which a check
// refuses before anything is digested: every reader would take it in its own way, or skip it. Text and comments in
// it are no parameters.
struct MethodParameters {
    std::vector<std::u16string> inclusivePrefixes;
    std::string fault;  // empty: none
};
MethodParameters methodParameters(const xercesc::DOMElement* signedInfo);

// A SignedInfo canonicalised as its CanonicalizationMethod says, parameters included, by our own canonicaliser: put
// on the library's canonicalisation stage of a SignedInfo, whose form, start and comments setting it takes (the
// library takes no parameters for it). Another input stage passes unchanged. A method with a fault is read as
// CryptoException 30037 with the fault attached (a check has refused it before).
class SignedInfoStage : public ByteStage {
public:
    explicit SignedInfoStage(xercesc::DOMDocument* document) : ByteStage(document) {}

    void setInput(TXFMBase* newInput) override;
    unsigned int readBytes(XMLByte* const buffer, const unsigned int size) override;

private:
    std::optional<ExclusiveCanonicalizer> canonical_;
    std::string fault_;
};

}  // namespace korvo::plugin::xml::internal
