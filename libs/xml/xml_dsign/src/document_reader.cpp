/*
 * Parses an XML stream with the Xerces SAX2 reader and passes its events to a DocumentEvents,
 * without building a tree. readDocument connects the parts: StreamSource and StreamBytes feed the
 * parser and count bytes in one shared total, Events bounds and forwards what the parser reports,
 * and ParserErrorHandler collects its errors. Events reach the receiver while parsing is still
 * going on, so whatever it gathered counts only once readDocument has returned without an
 * exception.
 */
#include "document_reader.h"

#include "shared/exception.h"
#include "shared/xml_error.h"
#include "xml_document/parser_error_handler.h"

#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <algorithm>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

// Elements open at one time: the 512th nested element is accepted, the 513th refused.
constexpr std::size_t deepest = 512;
// Sums the declarations of the open elements, so a prefix declared again further in counts again;
// 1024 are accepted, 1025 refused.
constexpr std::size_t declarationsInScope = 1024;

// The stream's bytes for the parser as it asks for them. A failed read is no end of the document.
class StreamBytes : public xercesc::BinInputStream {
public:
    StreamBytes(std::istream& input, std::uint64_t& total) : input_(input), total_(total) {}

    XMLFilePos curPos() const override { return total_; }

    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        // The last read usually comes up short and sets the end and fail bits; its bytes are still
        // returned below, and the next call gives 0, which the parser takes as the end.
        if (!input_.good()) {
            return 0;
        }
        input_.read(reinterpret_cast<char*>(toFill), static_cast<std::streamsize>(maxToRead));
        // Returning 0 here would pass a broken stream off as a finished document, so the failure
        // leaves the parser as an exception.
        if (input_.bad()) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
        }
        const auto count = static_cast<XMLSize_t>(input_.gcount());
        total_ += count;
        return count;
    }

    const XMLCh* getContentType() const override { return nullptr; }

private:
    std::istream& input_;
    std::uint64_t& total_;
};

class StreamSource : public xercesc::InputSource {
public:
    StreamSource(std::istream& input, std::uint64_t& total) : input_(input), total_(total) { setSystemId(u""); }

    // The parser takes ownership of the stream returned, hence the plain new.
    xercesc::BinInputStream* makeStream() const override { return new StreamBytes(input_, total_); }

private:
    std::istream& input_;
    std::uint64_t& total_;
};

// Case does not matter: "CP1251" and "cp1251" both give Windows1251. A null name, as when the
// declaration states no encoding, and names not listed here give Utf8.
XmlDocument::Encoding encodingNamed(const XMLCh* name) {
    std::u16string lowered = name != nullptr ? std::u16string(name) : std::u16string();
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(std::locale());
    for (char16_t& unit : lowered) {
        unit = static_cast<char16_t>(ctype.tolower(static_cast<wchar_t>(unit)));
    }
    for (const char16_t* windows1251 : {u"windows-1251", u"windows1251", u"cp1251"}) {
        if (lowered == windows1251) {
            return XmlDocument::Encoding::Windows1251;
        }
    }
    if (lowered == u"utf-16" || lowered == u"utf16") {
        return XmlDocument::Encoding::Utf16;
    }
    return XmlDocument::Encoding::Utf8;
}

// The parser's events for the document's handler, with the bounds that keep a document from holding a thread: the
// depth and the namespace declarations in scope.
class Events : public xercesc::DefaultHandler, public xercesc::XMLDocumentHandler {
public:
    explicit Events(DocumentEvents& events) : events_(events) {}

    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override {
        // Counts this element's own declarations; they appear among the attributes because
        // readDocument turns the namespace-prefixes feature on.
        std::size_t declared = 0;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            const std::u16string_view name(attributes.getQName(i));
            declared += name == u"xmlns" || name.substr(0, 6) == u"xmlns:" ? 1 : 0;
        }
        // Adds to the total of the nearest open element. With 3 in scope outside and 2 declared
        // here the entry is 5, and popping it in endElement brings back 3 for the next sibling.
        const std::size_t inScope = (declared_.empty() ? 0 : declared_.back()) + declared;
        if (declared_.size() >= deepest) {
            refuse("the document is nested deeper than " + std::to_string(deepest) + " elements");
        }
        if (inScope > declarationsInScope) {
            refuse("more than " + std::to_string(declarationsInScope) + " namespace declarations in scope");
        }
        // Pushed after both bounds are checked and before the event goes on, so the size of
        // declared_ is the number of elements open.
        declared_.push_back(inScope);
        events_.startElement(uri, localname, qname, attributes);
    }
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override {
        declared_.pop_back();
        events_.endElement(uri, localname, qname);
    }
    void characters(const XMLCh* const chars, const XMLSize_t length) override { events_.characters(chars, length); }
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override {
        // Forwarded as ordinary characters, so the receiver gets white space in element content
        // however the parser classes it.
        events_.characters(chars, length);
    }
    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override {
        events_.processingInstruction(target, data);
    }
    void comment(const XMLCh* const chars, const XMLSize_t length) override {
        // Comments between startDTD and endDTD belong to the document type and not to the content,
        // so they are dropped.
        if (!inDtd_) {
            events_.comment(chars, length);
        }
    }
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override { inDtd_ = true; }
    void endDTD() override { inDtd_ = false; }

    // Of the scanner's own handler only the XML declaration counts; the rest comes through SAX.
    void XMLDecl(const XMLCh* const, const XMLCh* const encoding, const XMLCh* const, const XMLCh* const) override {
        // The name is what the declaration states. Without an XML declaration this event does not
        // come, so a receiver needs its own default.
        events_.declaration(encodingNamed(encoding));
    }
    void docCharacters(const XMLCh* const, const XMLSize_t, const bool) override {}
    void docComment(const XMLCh* const) override {}
    void docPI(const XMLCh* const, const XMLCh* const) override {}
    void endDocument() override {}
    void endElement(const xercesc::XMLElementDecl&, const unsigned int, const bool, const XMLCh* const) override {}
    void endEntityReference(const xercesc::XMLEntityDecl&) override {}
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
    void resetDocument() override {}
    void startDocument() override {}
    void startElement(const xercesc::XMLElementDecl&, const unsigned int, const XMLCh* const,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>&, const XMLSize_t, const bool, const bool) override {
    }
    void startEntityReference(const xercesc::XMLEntityDecl&) override {}

private:
    // Puts the report both into the exception's value and into its message; the exception passes
    // through the parser and out of readDocument.
    [[noreturn]] static void refuse(const std::string& report) {
        exception::XmlException e(make_error_code(XmlError::DomParseError));
        exception::setValue(e, report);
        KORVO_THROW(e << exception::Message_(report));
    }

    DocumentEvents& events_;
    std::vector<std::size_t> declared_;
    bool inDtd_ = false;
};

}  // namespace

DocumentEvents::~DocumentEvents() = default;

void DocumentEvents::comment(const XMLCh*, std::size_t) {}

void readDocument(std::istream& input, DocumentEvents& events) {
    std::uint64_t total = 0;
    // The handlers are declared before the reader, which keeps plain pointers to them and so has
    // to be destroyed first.
    Events handler(events);
    ParserErrorHandler errors;
    const std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpacePrefixes, true);
    reader->setFeature(xercesc::XMLUni::fgXercesSchema, false);
    reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    // WFXMLScanner checks well-formedness without validating against a grammar.
    reader->setProperty(xercesc::XMLUni::fgXercesScannerName, const_cast<XMLCh*>(xercesc::XMLUni::fgWFXMLScanner));
    reader->setContentHandler(&handler);
    reader->setLexicalHandler(&handler);
    reader->setErrorHandler(&errors);
    // The SAX handlers do not receive the XML declaration; this second registration is what brings
    // XMLDecl to Events.
    reader->installAdvDocHandler(&handler);
    const StreamSource source(input, total);
    try {
        reader->parse(source);
    } catch (const exception::Exception&) {
        throw;
    } catch (...) {
        // With no byte read there was no document to parse, so the answer is generalError and not
        // a parse error.
        if (total == 0) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError));
        }
        KORVO_THROW(exception::XmlException(make_error_code(XmlError::DomParseError)));
    }
    // The same answer is needed here, since an error handler that collects may let parse return
    // normally on empty input.
    if (total == 0) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError));
    }
    std::ostringstream report;
    bool fatal = false;
    // The report takes in warnings and ordinary errors too, but a fatal error has to be among them
    // for it to be raised; otherwise it is discarded.
    for (const ParserErrorHandler::Error& error : errors.errors()) {
        report << error << "; ";
        fatal = fatal || error.type == ParserErrorHandler::Error::Type::Fatal;
    }
    if (fatal) {
        exception::XmlException e(make_error_code(XmlError::DomParseError));
        exception::setValue(e, report.str());
        KORVO_THROW(e << exception::Message_(report.str()));
    }
}

}  // namespace korvo::plugin::xml::internal
