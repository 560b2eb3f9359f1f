/*
 * Reads a document from a stream and passes its content to a DocumentEvents handler. readDocument
 * picks the source: a stream that can tell its position is read in place through StreamSource,
 * another is first held in memory as a whole. Either way parse hands the source to parseChecked
 * with a function that runs the Xerces reader, whose callbacks Events turns into calls on the
 * handler. The source must be able to make more than one stream, as the document is also read
 * before its parse.
 */
#include "xml_document/document_reader.h"

#include "document_bounds.h"
#include "document_parser.h"

#include "process/exception.h"
#include "xml_document/encodings.h"
#include "xml_document/parser_error_handler.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

// The stream's bytes for the parser as it asks for them, from where the stream stood when reading began. A failed
// read is no end of the document.
class StreamBytes : public xercesc::BinInputStream {
public:
    StreamBytes(std::istream& input, std::uint64_t& total) : input_(input), total_(total) {}

    XMLFilePos curPos() const override { return total_; }

    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        // Zero tells the parser that the input has ended. With 10 bytes left and 4096 asked for,
        // read takes the 10 and sets eofbit and failbit but not badbit, so 10 is returned and the
        // next call stops here.
        if (!input_.good()) {
            return 0;
        }
        input_.read(reinterpret_cast<char*>(toFill), static_cast<std::streamsize>(maxToRead));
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

// A source that can be read more than once: each stream made starts again where the stream stood at first.
class StreamSource : public xercesc::InputSource {
public:
    StreamSource(std::istream& input, std::istream::pos_type start) : input_(input), start_(start) { setSystemId(u""); }

    xercesc::BinInputStream* makeStream() const override {
        // The flags go first: a pass that reached the end leaves failbit set, and seekg does
        // nothing then. Streams made here share the input and the count, so making another one
        // moves an earlier one back too, and none may outlive this source.
        input_.clear();
        input_.seekg(start_);
        total_ = 0;
        return new StreamBytes(input_, total_);
    }

    std::uint64_t total() const { return total_; }

private:
    std::istream& input_;
    std::istream::pos_type start_;
    // Mutable because makeStream is const in InputSource yet has to restart the count.
    mutable std::uint64_t total_ = 0;
};

// The parser's events for the document's handler.
class Events : public xercesc::DefaultHandler, public xercesc::XMLDocumentHandler {
public:
    explicit Events(DocumentEvents& events) : events_(events) {}

    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override {
        events_.startElement(uri, localname, qname, attributes);
    }
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override {
        events_.endElement(uri, localname, qname);
    }
    void characters(const XMLCh* const chars, const XMLSize_t length) override { events_.characters(chars, length); }
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override {
        events_.characters(chars, length);
    }
    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override {
        events_.processingInstruction(target, data);
    }
    void comment(const XMLCh* const chars, const XMLSize_t length) override {
        // Comments between startDTD and endDTD belong to the DOCTYPE and not to the document's
        // content, so the handler does not get them.
        if (!inDtd_) {
            events_.comment(chars, length);
        }
    }
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override { inDtd_ = true; }
    void endDTD() override { inDtd_ = false; }

    // Of the scanner's own handler only the XML declaration counts; the rest comes through SAX.
    void XMLDecl(const XMLCh* const, const XMLCh* const encoding, const XMLCh* const, const XMLCh* const) override {
        events_.declaration(getEncoding(encoding));
    }
    // The empty overrides from here on satisfy XMLDocumentHandler's pure virtual methods; passing
    // these calls on would report the same content twice.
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
    DocumentEvents& events_;
    bool inDtd_ = false;
};

// The handler is registered three times: for content, for comments and the bounds of the DTD, and
// for the XML declaration. The parser keeps plain pointers to it, so the handler must outlive the
// parser; parse declares it first and so destroys it last.
std::unique_ptr<xercesc::SAX2XMLReader> reader(Events& handler) {
    std::unique_ptr<xercesc::SAX2XMLReader> made(xercesc::XMLReaderFactory::createXMLReader());
    configureParser(*made);
    // The declarations come with the attributes, as a start tag writes them.
    made->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpacePrefixes, true);
    made->setContentHandler(&handler);
    made->setLexicalHandler(&handler);
    made->installAdvDocHandler(&handler);
    return made;
}

void parse(const xercesc::InputSource& source, const std::function<std::uint64_t()>& total, DocumentEvents& events) {
    Events handler(events);
    const auto parser = reader(handler);
    DocumentScan scan;
    // urisWanted is asked once, before parseChecked starts, so a handler must know its answer
    // before it gets any event.
    parseChecked(
        source, total,
        [&](const xercesc::InputSource& read, ParserErrorHandler& errors) {
            // Taken before the parser starts, because a new stream from StreamSource sets the
            // count back to zero. The handler gets the scan ahead of the first event of the parse.
            scan.bytes = total();
            events.scanned(scan);
            parser->setErrorHandler(&errors);
            parser->parse(read);
            // The parser outlives this call, so it must not keep a pointer to an error handler
            // that it does not own.
            parser->setErrorHandler(nullptr);
        },
        events.urisWanted() ? &scan.uris : nullptr);
}

}  // namespace

DocumentEvents::~DocumentEvents() = default;

void DocumentEvents::comment(const XMLCh*, std::size_t) {}

bool DocumentEvents::urisWanted() const {
    return false;
}

void DocumentEvents::scanned(DocumentScan&) {}

void readDocument(std::istream& input, DocumentEvents& events) {
    const std::istream::pos_type start = input.tellg();
    // tellg gives -1 for a stream without a position, such as a pipe, and for one that has already
    // failed.
    if (start != std::istream::pos_type(-1)) {
        const StreamSource source(input, start);
        parse(
            source, [&source] { return source.total(); }, events);
        return;
    }
    std::string held;
    // The iterators read the stream's buffer directly, so a failure may come as an exception from
    // the buffer; the check of badbit below covers a stream marked as broken. Both end as in
    // readBytes, so that a partly read text is not parsed as a whole document.
    try {
        held.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
    }
    if (input.bad()) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
    }
    // With false the source does not take over the buffer but points into `held`, which must stay
    // unchanged until the parse is done.
    const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(held.data()), held.size(), u"", false);
    parse(
        source, [&held] { return static_cast<std::uint64_t>(held.size()); }, events);
}

}  // namespace korvo::plugin::xml::internal
