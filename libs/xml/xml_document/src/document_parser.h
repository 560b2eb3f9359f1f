#pragma once

#include <xercesc/parsers/XercesDOMParser.hpp>

namespace korvo::plugin::xml::internal {

// The parser every document is built by, set up by configureParser. An instruction is built with the target the
// scanner read: the scanner reads an instruction's target by the rule of element and attribute names, a character
// above U+FFFF among them (as libxml2 does, and the stream), and the DOM builds elements and attributes unchecked,
// but checks a target again by an older table without those characters and throws, so that only the parsed
// document failed to build what every other reader reads.
class DocumentParser : public xercesc::XercesDOMParser {
public:
    DocumentParser();

    void docPI(const XMLCh* target, const XMLCh* data) override;
};

}  // namespace korvo::plugin::xml::internal
