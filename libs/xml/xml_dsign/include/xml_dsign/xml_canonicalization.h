#pragma once

#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"

#include <ostream>

class XSECC14n20010315;

namespace korvo::plugin::xml {

// Writes the canonical form of the whole document to the output, comments left out: Canonical XML 1.1 when
// `inclusive11` is set (whatever `exclusive` says), else Exclusive XML Canonicalization 1.0 without an inclusive
// prefix list when `exclusive` is set, else Canonical XML 1.0. The bytes are UTF-8, written in pieces of at most
// 1024 bytes and flushed. A failure of the library, or an output that refuses the bytes, is CryptoException 30037
// (the cause as its message); an "Xml" error passes as a CryptoException of the same code.
void canonicalizeXml(XmlDocument& document, std::ostream& output, bool inclusive11, bool exclusive);

// The same for one element of the document and its subtree, with the namespace declarations and xml:* attributes that
// the chosen form takes from the element's ancestors: under Canonical XML 1.1 xml:lang and xml:space, and the
// ancestors' xml:base values joined onto the element's own; a join that readers of 1.1 make differently is refused
// with 30037, the values named.
void canonicalizeXml(XmlDocument& document, XmlElement& element, std::ostream& output, bool inclusive11,
                     bool exclusive);

// The worker of both: the library's canonicaliser, made for the document or the element, names the start node; our
// own canonicaliser writes the form.
void canonicalizeXmlImpl(XSECC14n20010315& canonicalizer, std::ostream& output, bool inclusive11, bool exclusive);

}  // namespace korvo::plugin::xml
