#pragma once

#include "canonical/byte_stage.h"
#include "canonical/exclusive_canonicalizer.h"
#include "canonical/transform_parameters.h"

#include <xercesc/util/XercesDefs.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// The parameters of a SignedInfo's CanonicalizationMethod (see parametersOf), none without one: the library refuses a
// SignedInfo without it.
TransformParameters methodParameters(const xercesc::DOMElement* signedInfo);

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
