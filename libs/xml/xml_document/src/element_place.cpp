/*
 * Finds where the content of one element starts and where the element ends, by parsing the whole
 * text with a SAX2 reader. Places counts start tags to pick the element and tracks the depth to
 * find its own end tag; elementPlace runs the parse through parseChecked and returns what was
 * noted.
 */
#include "xml_document/element_place.h"

#include "document_bounds.h"
#include "document_parser.h"

#include "xml_document/parser_error_handler.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>

#include <memory>

namespace korvo::plugin::xml {
namespace {

// Notes where the wanted element's start and end tags end, as the parser stands after each.
class Places : public xercesc::DefaultHandler {
public:
    explicit Places(std::size_t order) : order_(order) {}

    void setDocumentLocator(const xercesc::Locator* const locator) override { locator_ = locator; }

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const, const xercesc::Attributes&) override {
        // Elements are counted from zero in document order. In <a><b/><c/></a> with order 1, b
        // starts when started_ is 1 and depth_ is 1, so openAt_ becomes 1.
        if (started_ == order_) {
            place_.emplace();
            place_->contentStart = here();
            openAt_ = depth_;
        }
        ++started_;
        ++depth_;
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        --depth_;
        // The depth is lowered first, so it equals openAt_ at the wanted element's own end tag and
        // is greater at those of its descendants.
        if (place_ && depth_ == openAt_) {
            place_->end = here();
            // No later end tag can match, as the depth does not fall below zero; without this, a
            // following sibling would overwrite the end.
            openAt_ = -1;
        }
    }

    const std::optional<ElementPlace>& place() const { return place_; }

private:
    TextPlace here() const {
        return locator_ != nullptr ? TextPlace{locator_->getLineNumber(), locator_->getColumnNumber()} : TextPlace{};
    }

    const std::size_t order_;
    const xercesc::Locator* locator_ = nullptr;
    std::size_t started_ = 0;
    long depth_ = 0;
    long openAt_ = -1;
    std::optional<ElementPlace> place_;
};

}  // namespace

std::optional<ElementPlace> elementPlace(boost::string_view bytes, std::size_t order) {
    Places places(order);
    std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
    internal::configureParser(*parser);
    parser->setContentHandler(&places);
    const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), u"", false);
    internal::parseChecked(
        source, [&bytes] { return static_cast<std::uint64_t>(bytes.size()); },
        [&](const xercesc::InputSource& read, ParserErrorHandler& errors) {
            parser->setErrorHandler(&errors);
            parser->parse(read);
            parser->setErrorHandler(nullptr);
        });
    // Empty when the document has no more than `order` elements: with three, only orders 0 to 2
    // give a place.
    return places.place();
}

}  // namespace korvo::plugin::xml
