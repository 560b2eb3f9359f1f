#pragma once

#include "xml_document/xml_document.h"

#include <istream>
#include <string>

// A document read once as a stream, never built as a DOM: what signing the whole of it needs.
namespace korvo::plugin::xml::internal {

struct StreamedDocument {
    // The exclusive canonical form (UTF-8), what a signature over the whole document digests.
    std::string canonical;
    // The document as signing writes it (XmlDocument::content of the canonical form parsed again), in the encoding
    // its declaration names, cut before the document element's end tag: `written`, then a signature, then `tail`.
    std::string written;
    std::string tail;
    XmlDocument::Encoding encoding = XmlDocument::Encoding::Utf8;
    // The document element's start tag in the canonical form: the document a signature is built in stands for the
    // whole one with this element alone.
    std::string rootTag;
    std::string rootName;

    // Reads the whole stream; the failures of readDocument.
    static StreamedDocument read(std::istream& input);

    // The document element alone, as in the canonical form: a parse of its start and end tags.
    XmlDocument standIn() const;
};

}  // namespace korvo::plugin::xml::internal
