#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>
#include <vector>

class XSECXPathNodeList;

XERCES_CPP_NAMESPACE_BEGIN
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// What a canonicaliser writes: what the library's canonicalisers are set to, read here from their private members,
// and what our own canonicaliser is made with (ExclusiveCanonicalizer::Setup).
struct CanonicalizerSetup {
    enum class Form { exclusive, inclusive10, inclusive11 };

    Form form = Form::exclusive;
    xercesc::DOMNode* start = nullptr;             // the document, or the node whose subtree is written
    const XSECXPathNodeList* selection = nullptr;  // when set, only the nodes it holds are written
    bool comments = false;                         // comments are written
    std::vector<std::u16string>
        inclusivePrefixes;  // exclusive: handled as inclusive canonical XML does; "" the default
};

}  // namespace korvo::plugin::xml::internal
