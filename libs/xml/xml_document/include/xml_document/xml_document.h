#pragma once

#include "xml_document/xml_element.h"
#include "xml_document/xml_encoding.h"

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml {

// The messages of one schema validation, in arrival order.
struct XsdValidateResult {
    std::vector<std::wstring> warnings;
    std::vector<std::wstring> errors;       // validity errors
    std::vector<std::wstring> fatalErrors;  // well-formedness errors
};

// An XML document: a shared handle to a Xerces DOM, parsed from bytes or created with only a root element. Copies
// share one document, which lives while any copy does; a document belongs to one thread at a time. The XML platforms
// must be running (XmlGlobalInitializer).
//
// Parsing reads well-formedness only and skips any DOCTYPE: no DTD, external entity or schema is ever read.
class XmlDocument {
public:
    using Encoding = XmlEncoding;

    // Each parsing constructor throws ApplicationException 20001 for no bytes and XmlException 31006, with the
    // parser's report attached, for input that is not well-formed, or that nests deeper than 512 elements, has more
    // than 1,024 namespace declarations in scope at one element, more than 1,024 other attributes on one element or
    // a namespace name longer than 1,024 characters (refused before anything of it is built).
    explicit XmlDocument(std::istream& stream);
    explicit XmlDocument(boost::string_view bytes);
    explicit XmlDocument(const std::vector<char>& bytes);
    XmlDocument(const char* bytes, unsigned long size);
    // A new document with only a root element, in the namespace when a prefix is given too.
    XmlDocument(const wchar_t* rootName, const wchar_t* namespaceUri, const wchar_t* prefix);

    // The document element; 31000 when there is none.
    XmlElement root() const;
    // New elements, attached nowhere.
    XmlElement createElement(const std::wstring& name) const;
    XmlElement createElementNS(const std::wstring& name, const wchar_t* namespaceUri, const wchar_t* prefix) const;
    boost::optional<XmlElement> renameElement(XmlElement& element, const std::wstring& namespaceUri,
                                              const std::wstring& qualifiedName) const;
    boost::optional<XmlElement> importNode(XmlElement& element, bool deep) const;
    void normalize();
    std::vector<XmlElement> elementsByTagName(const std::wstring& tagName) const;
    std::vector<XmlElement> elementsByTagNameNS(const std::wstring& namespaceUri, const std::wstring& localName) const;

    // The encoding the XML declaration names; none or one outside the table gives Utf8.
    Encoding getXmlEncoding() const;
    // The encoding the parser read the bytes in, mapped the same way.
    Encoding getInputEncoding() const;
    // The number of bytes the document was parsed from; 0 for one made in memory.
    std::size_t inputSize() const;

    // The whole document serialised in the encoding, XML declaration first, no byte-order mark. A document that
    // cannot be written whole (a name the encoding cannot hold) is XmlException 31008, never a shorter document.
    template <typename T>
    T content(Encoding encoding, bool prettyPrint = false) const;

    // XPath 1.0 over the document, from the context element or the document node; a node-set in document order,
    // each node once. A prefix in the expression means the namespace of its first declaration in the document (the
    // prefix xml is bound by definition); a name without prefix means no namespace. Every expression is evaluated
    // (all axes, the core functions, string values), its work counted against one budget proportional to the
    // document: an expression that is not XPath 1.0 or beyond the bounds of checkXPath, a prefix not declared, a
    // variable, or work beyond the budget is XmlException 31009 with the reason attached; a result that is not a
    // node-set selects nothing. Each request reads the document as it stands then, changes made before it included.
    boost::optional<std::wstring> valueRequest(const std::wstring& expression,
                                               const boost::optional<XmlElement>& context = boost::none) const;
    std::vector<std::wstring> valuesRequest(const std::wstring& expression,
                                            const boost::optional<XmlElement>& context = boost::none) const;
    boost::optional<XmlElement> elementRequest(const std::wstring& expression,
                                               const boost::optional<XmlElement>& context = boost::none) const;
    std::vector<XmlElement> elementsRequest(const std::wstring& expression,
                                            const boost::optional<XmlElement>& context = boost::none) const;

    // Checks the bytes against the schema file (the schema of elements without namespace): true when there are
    // neither errors nor fatal errors. The result, when given, receives this run's messages. Only the schema file
    // and the local schema files it includes are read; no DTD, entity or schema named by the document. XmlException
    // 31007 only when the reader itself fails.
    static bool validateByXsd(const std::vector<char>& bytes, const boost::filesystem::path& schema,
                              XsdValidateResult* result);
    static bool validateByXsd(std::istream& stream, const boost::filesystem::path& schema, XsdValidateResult* result);

    operator xercesc::DOMDocument*() const;

    struct Impl;

private:
    boost::shared_ptr<Impl> impl;
};

template <>
std::string XmlDocument::content<std::string>(Encoding encoding, bool prettyPrint) const;
template <>
std::vector<char> XmlDocument::content<std::vector<char>>(Encoding encoding, bool prettyPrint) const;

}  // namespace korvo::plugin::xml
