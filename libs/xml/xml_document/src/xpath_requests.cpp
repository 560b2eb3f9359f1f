#include "xml_document/xml_document.h"

#include "xml_document/xpath_bounds.h"
#include "xml_document_impl.h"
#include "xml_string.h"
#include "xml_throw.h"

#include <xalanc/DOMSupport/XalanDocumentPrefixResolver.hpp>
#include <xalanc/XPath/XObject.hpp>
#include <xalanc/XPath/XPathEvaluator.hpp>
#include <xalanc/XalanTransformer/XercesDOMWrapperParsedSource.hpp>
#include <xalanc/XercesParserLiaison/XercesDOMSupport.hpp>
#include <xalanc/XercesParserLiaison/XercesDocumentWrapper.hpp>
#include <xalanc/XercesParserLiaison/XercesParserLiaison.hpp>
#include <xercesc/dom/DOM.hpp>

#include <cstdint>

namespace korvo::plugin::xml {

// The Xalan view of one document, built at its first XPath request and kept until the DOM changes.
class XpathHelper {
public:
    explicit XpathHelper(xercesc::DOMDocument* document)
        : liaison(xalanc::XalanMemMgrs::getDefaultXercesMemMgr()),
          support(liaison),
          evaluator(xalanc::XalanMemMgrs::getDefaultXercesMemMgr()),
          source(document, liaison, support, xalanc::XalanDOMString(xalanc::XalanMemMgrs::getDefaultXercesMemMgr()),
                 xalanc::XalanMemMgrs::getDefaultXercesMemMgr()),
          wrapper(xalanc::XalanMemMgrs::getDefaultXercesMemMgr(), document, false, false, false) {}

    xalanc::XObjectPtr evaluate(xercesc::DOMNode* context, const std::wstring& expression) {
        try {
            const xalanc::XalanDocumentPrefixResolver resolver(
                source.getDocument(), xalanc::XalanDOMString(xalanc::XalanMemMgrs::getDefaultXercesMemMgr()),
                xalanc::XalanMemMgrs::getDefaultXercesMemMgr());
            const std::u16string text = internal::toXml(expression);
            xalanc::XalanNode* node = wrapper.mapNode(context);
            return evaluator.evaluate(support, node, text.c_str(), resolver);
        } catch (...) {
            KORVO_THROW(exception::XmlException(make_error_code(XmlError::XPathError)));
        }
    }

    // The DOM node behind a node of the result.
    const xercesc::DOMNode* domNode(xalanc::XalanNode* node) const { return wrapper.mapNode(node); }

private:
    xalanc::XercesParserLiaison liaison;
    xalanc::XercesDOMSupport support;
    xalanc::XPathEvaluator evaluator;
    xalanc::XercesDOMWrapperParsedSource source;
    xalanc::XercesDocumentWrapper wrapper;
};

namespace {

std::wstring wide(const xalanc::XalanDOMString& text) {
    return internal::fromXml(text.c_str(), text.length());
}

// The node-set of the expression; null for any other kind of result.
const xalanc::NodeRefListBase* nodeSet(const xalanc::XObjectPtr& result) {
    if (result.null() || result->getType() != xalanc::XObject::eTypeNodeSet) {
        return nullptr;
    }
    return &result->nodeset();
}

xalanc::XObjectPtr evaluate(XmlDocument::Impl& impl, const std::wstring& expression,
                            const boost::optional<XmlElement>& context) {
    checkXPath(expression);
    if (!impl.xpathHelper) {
        try {
            impl.xpathHelper = boost::make_shared<XpathHelper>(impl.document);
        } catch (...) {
            KORVO_XML_THROW(exception::XmlException(make_error_code(XmlError::XPathError)), "evaluate");
        }
    }
    xercesc::DOMNode* node =
        context ? static_cast<xercesc::DOMNode*>(static_cast<xercesc::DOMElement*>(*context)) : impl.document;
    return impl.xpathHelper->evaluate(node, expression);
}

template <typename Visit>
void forEachNode(XmlDocument::Impl& impl, const std::wstring& expression, const boost::optional<XmlElement>& context,
                 Visit visit) {
    const xalanc::XObjectPtr result = evaluate(impl, expression, context);
    if (const xalanc::NodeRefListBase* nodes = nodeSet(result)) {
        for (xalanc::NodeRefListBase::size_type i = 0; i < nodes->getLength(); ++i) {
            if (!visit(nodes->item(i))) {
                return;
            }
        }
    }
}

xercesc::DOMElement* element(const XpathHelper& helper, xalanc::XalanNode* node) {
    const xercesc::DOMNode* dom = helper.domNode(node);
    if (dom == nullptr || dom->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
        return nullptr;
    }
    return const_cast<xercesc::DOMElement*>(static_cast<const xercesc::DOMElement*>(dom));
}

// The nodes of the result that are elements, in node-set order; at most `limit` of them.
std::vector<XmlElement> elements(XmlDocument::Impl& impl, const std::wstring& expression,
                                 const boost::optional<XmlElement>& context, std::size_t limit) {
    std::vector<XmlElement> found;
    forEachNode(impl, expression, context, [&](xalanc::XalanNode* node) {
        if (xercesc::DOMElement* dom = element(*impl.xpathHelper, node)) {
            found.emplace_back(dom);
        }
        return found.size() < limit;
    });
    return found;
}

}  // namespace

boost::optional<std::wstring> XmlDocument::valueRequest(const std::wstring& expression,
                                                        const boost::optional<XmlElement>& context) const {
    const xalanc::XObjectPtr result = evaluate(*impl, expression, context);
    const xalanc::NodeRefListBase* nodes = nodeSet(result);
    if (nodes == nullptr || nodes->getLength() == 0) {
        return boost::none;
    }
    return wide(result->str());
}

std::vector<std::wstring> XmlDocument::valuesRequest(const std::wstring& expression,
                                                     const boost::optional<XmlElement>& context) const {
    std::vector<std::wstring> values;
    forEachNode(*impl, expression, context, [&values](xalanc::XalanNode* node) {
        values.push_back(wide(node->getNodeValue()));
        return true;
    });
    return values;
}

boost::optional<XmlElement> XmlDocument::elementRequest(const std::wstring& expression,
                                                        const boost::optional<XmlElement>& context) const {
    const std::vector<XmlElement> first = elements(*impl, expression, context, 1);
    return first.empty() ? boost::none : boost::make_optional(first.front());
}

std::vector<XmlElement> XmlDocument::elementsRequest(const std::wstring& expression,
                                                     const boost::optional<XmlElement>& context) const {
    return elements(*impl, expression, context, SIZE_MAX);
}

}  // namespace korvo::plugin::xml
