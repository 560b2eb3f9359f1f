// A request's XPath over a request's document: the input's first line is the expression (UTF-8), the rest the
// document (a small one of every kind of node when there is none). The expression is read by the one parser or
// refused with 31009; over the document every request answers a node-set in document order without duplicates, or
// 31009 once the work budget is spent, within its time; two evaluations answer alike; and a path the stream follows
// selects, as the document is read, the element the parsed document selects.
#include "fuzz_support.h"

#include "process/exception.h"
#include "process/xml_error.h"
#include "shared/converter.h"
#include "xml_document/document_reader.h"
#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_document/xml_text.h"
#include "xml_document/xpath_expression.h"

#include "stream/streamed_path.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax2/Attributes.hpp>

#include <cstdint>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace korvo::plugin;

constexpr char defaultDocument[] =
    R"(<r xmlns:p="urn:p" xml:lang="en" Id="r"><p:a Id="a" n="1">t<b xml:id="k" n="2.5"/><!--c--></p:a>)"
    R"(<?pi d?><c xmlns="urn:d" Id="c"><p:a Id="a2"><![CDATA[x]]></p:a></c>u</r>)";

// The longest any request may take here: far beyond what the budget lets an evaluation do on a document this size.
constexpr double mostSeconds = 5.0;

bool isXPathError(const exception::XmlException& e) {
    return e.code().value() == static_cast<int>(xml::XmlError::XPathError);
}

double cpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The request's answer, or none for its 31009; any other failure is a finding.
template <typename Request>
auto answered(Request request) -> std::optional<decltype(request())> {
    const double start = cpuSeconds();
    std::optional<decltype(request())> answer;
    try {
        answer = request();
    } catch (const exception::XmlException& e) {
        KORVO_FUZZ_CHECK(isXPathError(e));
    }
    KORVO_FUZZ_CHECK(cpuSeconds() - start < mostSeconds);
    return answer;
}

// The elements in document order, each once.
void checkOrder(const std::vector<xml::XmlElement>& elements) {
    for (std::size_t i = 1; i < elements.size(); ++i) {
        const xercesc::DOMElement* before = elements[i - 1];
        const xercesc::DOMElement* after = elements[i];
        KORVO_FUZZ_CHECK((before->compareDocumentPosition(after) & xercesc::DOMNode::DOCUMENT_POSITION_FOLLOWING) != 0);
    }
}

// The places (in document order, from 0) of the elements the path selects as the document is read; none when a
// prefix declared further on leaves one undecided.
class StreamedMatches : public xml::internal::DocumentEvents {
public:
    explicit StreamedMatches(xml::internal::StreamedPath path) : path_(std::move(path)) {}

    void declaration(xml::XmlDocument::Encoding) override {}
    void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh*,
                      const xercesc::Attributes& attributes) override {
        std::vector<xml::internal::StreamedPath::Attribute> plain;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            const std::u16string_view qname(attributes.getQName(i));
            if (xml::internal::declaresNamespace(qname)) {
                path_.declare(qname.size() > 5 ? qname.substr(6) : std::u16string_view(), attributes.getValue(i));
            } else {
                plain.push_back({attributes.getURI(i), attributes.getLocalName(i), attributes.getValue(i)});
            }
        }
        const auto match = path_.startElement(uri, localName, plain);
        decided = decided && match != xml::internal::StreamedPath::Match::unknown;
        if (match == xml::internal::StreamedPath::Match::yes) {
            places.push_back(element_);
        }
        ++element_;
    }
    void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override { path_.endElement(); }
    void characters(const XMLCh*, std::size_t) override {}
    void processingInstruction(const XMLCh*, const XMLCh*) override {}

    std::vector<std::size_t> places;
    bool decided = true;

private:
    xml::internal::StreamedPath path_;
    std::size_t element_ = 0;
};

// Where the element stands among the document's elements, in document order.
std::size_t placeOf(const xml::XmlDocument& document, const xml::XmlElement& element) {
    const xercesc::DOMNodeList* all = static_cast<xercesc::DOMDocument*>(document)->getElementsByTagName(u"*");
    xercesc::DOMNode* node = nullptr;
    for (XMLSize_t i = 0; (node = all->item(i)) != nullptr; ++i) {
        if (node == static_cast<xercesc::DOMElement*>(element)) {
            return i;
        }
    }
    return SIZE_MAX;
}

void checkStream(const xml::XmlDocument& document, const std::string& bytes, const xml::xpath::Expr& tree,
                 const std::optional<std::vector<xml::XmlElement>>& parsed) {
    auto path = xml::internal::StreamedPath::of(tree);
    if (!path || !parsed) {
        return;
    }
    StreamedMatches matches(std::move(*path));
    std::istringstream input(bytes);
    try {
        xml::internal::readDocument(input, matches);
    } catch (const exception::Exception&) {
        return;
    }
    if (matches.decided && !matches.places.empty()) {
        KORVO_FUZZ_CHECK(!parsed->empty() && placeOf(document, parsed->front()) == matches.places.front());
    }
}

}  // namespace

void korvo::plugin::fuzz::setUpTarget() {
    static const xml::XmlGlobalInitializer platforms;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);
    const std::size_t line = input.find('\n');
    const std::wstring expression = converter::utf8_to_utf16(input.substr(0, line));
    std::string bytes = line == std::string::npos ? std::string() : input.substr(line + 1);
    if (bytes.empty()) {
        bytes = defaultDocument;
    }
    const auto tree = answered([&] { return std::shared_ptr<xml::xpath::Expr>(xml::xpath::parse(expression)); });
    std::optional<xml::XmlDocument> document;
    try {
        document.emplace(boost::string_view(bytes));
    } catch (const exception::Exception&) {
        return 0;
    }
    const auto elements = answered([&] { return document->elementsRequest(expression); });
    const auto values = answered([&] { return document->valuesRequest(expression); });
    const auto first = answered([&] { return document->elementRequest(expression); });
    answered([&] { return document->valueRequest(expression); });
    // A form XPath refuses is refused by every request; what one request selects, the others select.
    KORVO_FUZZ_CHECK(tree || (!elements && !values && !first));
    if (elements) {
        checkOrder(*elements);
        KORVO_FUZZ_CHECK(first.has_value());
        KORVO_FUZZ_CHECK(elements->empty() ? !*first : *first && **first == elements->front());
        const auto again = answered([&] { return document->elementsRequest(expression); });
        KORVO_FUZZ_CHECK(again && *again == *elements);
    }
    if (elements && values) {
        KORVO_FUZZ_CHECK(values->size() >= elements->size());
    }
    if (tree) {
        checkStream(*document, bytes, **tree, elements);
    }
    return 0;
}
