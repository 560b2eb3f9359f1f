#pragma once

#include "xml_document/xml_document.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace korvo::plugin::xml {

namespace internal {
// Every remaining byte of the stream, read in blocks.
std::vector<char> readAll(std::istream& stream);
}  // namespace internal

struct XmlDocument::Impl {
    // Parses size bytes: ApplicationException 20001 for none, XmlException 31006 for input that is not well-formed.
    Impl(const char* bytes, unsigned long size);
    // A document with only a root element.
    Impl(const wchar_t* rootName, const wchar_t* namespaceUri, const wchar_t* prefix);
    // A created document is released, a parsed one goes with its parser.
    ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    xercesc::DOMDocument* document = nullptr;
    bool ownsDocument = false;
    // The size of the parsed bytes: what writing the document again most likely needs.
    std::size_t inputSize = 0;
    boost::shared_ptr<xercesc::XercesDOMParser> parser;
};

}  // namespace korvo::plugin::xml
