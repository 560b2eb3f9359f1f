#include "xml_document/xml_document.h"

#include "xml_document/xpath_bounds.h"
#include "xml_document_impl.h"
#include "xml_string.h"
#include "xpath_evaluation.h"
#include "xpath_expression.h"

#include <xercesc/dom/DOM.hpp>

#include <cstdint>
#include <new>

namespace korvo::plugin::xml {

// What the XPath requests of one document read besides its nodes, gathered at its first request and kept until the
// DOM changes.
class XpathHelper {
public:
    explicit XpathHelper(const xercesc::DOMDocument* document) : facts(internal::xpath::factsOf(document)) {}

    const internal::xpath::DocumentFacts facts;
};

namespace {

namespace xpath = internal::xpath;

// The work one request may do, in nodes visited and operations: some thirty for each node of the document, ten times
// what the forms callers use take, and room for long expressions over small documents. A union of hundreds of
// paths over a large document would take minutes; it is refused within seconds instead.
constexpr std::size_t budgetPerNode = 32;
constexpr std::size_t budgetBase = std::size_t(1) << 20;

// The nodes the expression selects, in document order; none for an expression of another type than a node-set.
std::vector<xpath::Node> select(XmlDocument::Impl& impl, const std::wstring& expression,
                                const boost::optional<XmlElement>& context) {
    checkXPath(expression);
    xpath::ExprPtr tree = xpath::parse(internal::toXml(expression));
    try {
        if (!impl.xpathHelper) {
            impl.xpathHelper = boost::make_shared<XpathHelper>(impl.document);
        }
    } catch (const std::bad_alloc&) {
        xpath::refuse("XPath view of the document out of memory");
    }
    const xpath::DocumentFacts& facts = impl.xpathHelper->facts;
    xpath::bind(*tree, [&facts](const std::u16string& prefix) {
        const auto found = facts.prefixes.find(prefix);
        return found == facts.prefixes.end() ? nullptr : &found->second;
    });
    xpath::checkEvaluable(*tree);
    if (tree->type != xpath::Type::nodeSet) {
        return {};
    }
    const xpath::Node start =
        context ? static_cast<xercesc::DOMNode*>(static_cast<xercesc::DOMElement*>(*context)) : impl.document;
    try {
        return xpath::Evaluation(budgetBase + budgetPerNode * facts.nodes).select(*tree, start);
    } catch (const std::bad_alloc&) {
        xpath::refuse("XPath evaluation out of memory");
    }
}

std::wstring wide(const std::u16string& text) {
    return internal::fromXml(text.c_str(), text.size());
}

// The elements among the nodes, in their order; at most `limit` of them.
std::vector<XmlElement> elements(const std::vector<xpath::Node>& nodes, std::size_t limit) {
    std::vector<XmlElement> found;
    for (const xpath::Node node : nodes) {
        if (found.size() == limit) {
            break;
        }
        if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
            found.emplace_back(const_cast<xercesc::DOMElement*>(static_cast<const xercesc::DOMElement*>(node)));
        }
    }
    return found;
}

}  // namespace

boost::optional<std::wstring> XmlDocument::valueRequest(const std::wstring& expression,
                                                        const boost::optional<XmlElement>& context) const {
    const std::vector<xpath::Node> nodes = select(*impl, expression, context);
    if (nodes.empty()) {
        return boost::none;
    }
    return wide(xpath::Evaluation::stringValue(nodes.front()));
}

std::vector<std::wstring> XmlDocument::valuesRequest(const std::wstring& expression,
                                                     const boost::optional<XmlElement>& context) const {
    std::vector<std::wstring> values;
    for (const xpath::Node node : select(*impl, expression, context)) {
        const XMLCh* value = node->getNodeValue();
        values.push_back(value == nullptr ? std::wstring() : internal::fromXml(value));
    }
    return values;
}

boost::optional<XmlElement> XmlDocument::elementRequest(const std::wstring& expression,
                                                        const boost::optional<XmlElement>& context) const {
    const std::vector<XmlElement> first = elements(select(*impl, expression, context), 1);
    return first.empty() ? boost::none : boost::make_optional(first.front());
}

std::vector<XmlElement> XmlDocument::elementsRequest(const std::wstring& expression,
                                                     const boost::optional<XmlElement>& context) const {
    return elements(select(*impl, expression, context), SIZE_MAX);
}

}  // namespace korvo::plugin::xml
