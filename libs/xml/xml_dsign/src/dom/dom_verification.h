#pragma once

#include "xml_document/xml_document.h"
#include "xml_dsign/xml_dsign.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class DSIGSignature;
class XSECEnv;

namespace korvo::plugin::xml::internal {

// What the check of a document that holds less than the whole takes from whoever read the whole: how many elements
// of the whole carry each Id, and the digests prepared while reading, put into each signature once the library has
// loaded it. What `prepare` returns is kept until that signature's check has ended: the prepared transforms read
// from it.
struct PreparedDigests {
    const std::unordered_map<std::u16string, std::size_t>* ids = nullptr;
    std::function<std::shared_ptr<void>(DSIGSignature& signature, const XSECEnv& environment, std::size_t index)>
        prepare;
};

// Checks the signatures of the loaded document (its References held to the request rules first), with the digests
// prepared elsewhere where `prepared` is given; the library's failures are answered with this library's codes. The
// octets canonicalised and digested, all signatures together, are bounded by the bytes of the whole document read
// (`documentOctets`, see CheckWork): past that, ApplicationException 20022.
std::vector<SignatureInfo> checkSignatures(XmlDocument& document, const Verifier& verifier,
                                           const PreparedDigests* prepared, std::uint64_t documentOctets);

}  // namespace korvo::plugin::xml::internal
