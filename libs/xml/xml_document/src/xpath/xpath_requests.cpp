#include "xml_document/xml_document.h"

#include "xml_document/xpath_expression.h"
#include "xpath_evaluator.h"
#include "xpath_model.h"

#include "../xml_document_impl.h"
#include "../xml_string.h"

#include <xercesc/dom/DOM.hpp>

#include <cstdint>
#include <new>
#include <unordered_map>

namespace korvo::plugin::xml {

// What the XPath requests of one document read besides its nodes, gathered at its first request and kept until the
// DOM changes: the namespace of each prefix's first declaration in document order, which a prefix in an expression
// means.
class XpathHelper {
public:
    explicit XpathHelper(const xpath::Model& model) {
        for (const xpath::Model::Declaration& declaration : model.declarations()) {
            const std::u16string_view prefix = model.interned(declaration.prefix);
            if (!prefix.empty()) {
                prefixes.emplace(prefix, declaration.uri);
            }
        }
    }

    std::unordered_map<std::u16string, std::u16string> prefixes;
};

namespace {

using xpath::Node;

const std::u16string xmlPrefixNamespace(internal::xmlNamespace);

// The work one request may do, in units (xpath_budget.h): sixteen for each node and character of the document, about
// what parsing it cost, and room for long expressions over small documents.
constexpr std::size_t budgetPerUnit = 16;
constexpr std::size_t budgetBase = std::size_t(1) << 20;

// The nodes an expression selects, with the model they are of and what their evaluation may still spend.
struct Selection {
    explicit Selection(const xercesc::DOMDocument* document)
        : model(document), budget(budgetBase + budgetPerUnit * model.units()) {}

    xpath::Evaluator evaluator() { return xpath::Evaluator(model, budget); }

    const xpath::Model model;
    xpath::Budget budget;
    std::vector<Node> nodes;
};

std::unique_ptr<Selection> select(XmlDocument::Impl& impl, const std::wstring& expression,
                                  const boost::optional<XmlElement>& context) {
    const xpath::ExprPtr tree = xpath::parse(expression);
    try {
        auto selection = std::make_unique<Selection>(impl.document);
        if (!impl.xpathHelper) {
            impl.xpathHelper = boost::make_shared<XpathHelper>(selection->model);
        }
        const auto& prefixes = impl.xpathHelper->prefixes;
        // The prefix xml is bound by definition; any other means what the document first declares for it.
        xpath::bindNames(*tree, selection->model, [&prefixes](const std::u16string& prefix) -> const std::u16string* {
            if (prefix == u"xml") {
                return &xmlPrefixNamespace;
            }
            const auto found = prefixes.find(prefix);
            return found == prefixes.end() ? nullptr : &found->second;
        });
        if (tree->type != xpath::Type::nodeSet) {
            return selection;
        }
        const xpath::Index start =
            context ? selection->model.indexOf(static_cast<xercesc::DOMElement*>(*context)) : xpath::Index(0);
        if (start == xpath::noIndex) {
            xpath::refuse("XPath context element not in the document");
        }
        selection->nodes = selection->evaluator().select(*tree, Node{start, 0});
        return selection;
    } catch (const std::bad_alloc&) {
        xpath::refuse("XPath evaluation out of memory");
    }
}

std::wstring wide(const std::u16string& text) {
    return internal::fromXml(text.c_str(), text.size());
}

// The elements among the nodes, in their order; at most `limit` of them.
std::vector<XmlElement> elements(const Selection& selection, std::size_t limit) {
    std::vector<XmlElement> found;
    for (const Node node : selection.nodes) {
        if (found.size() == limit) {
            break;
        }
        if (node.sub == 0 && selection.model[node.index].kind == xpath::NodeKind::element) {
            const auto* element = static_cast<const xercesc::DOMElement*>(selection.model[node.index].node);
            found.emplace_back(const_cast<xercesc::DOMElement*>(element));
        }
    }
    return found;
}

}  // namespace

boost::optional<std::wstring> XmlDocument::valueRequest(const std::wstring& expression,
                                                        const boost::optional<XmlElement>& context) const {
    const std::unique_ptr<Selection> selection = select(*impl, expression, context);
    if (selection->nodes.empty()) {
        return boost::none;
    }
    return wide(selection->evaluator().stringValue(selection->nodes.front()));
}

std::vector<std::wstring> XmlDocument::valuesRequest(const std::wstring& expression,
                                                     const boost::optional<XmlElement>& context) const {
    const std::unique_ptr<Selection> selection = select(*impl, expression, context);
    xpath::Evaluator evaluator = selection->evaluator();
    std::vector<std::wstring> values;
    for (const Node node : selection->nodes) {
        values.push_back(wide(evaluator.nodeValue(node)));
    }
    return values;
}

boost::optional<XmlElement> XmlDocument::elementRequest(const std::wstring& expression,
                                                        const boost::optional<XmlElement>& context) const {
    const std::vector<XmlElement> first = elements(*select(*impl, expression, context), 1);
    return first.empty() ? boost::none : boost::make_optional(first.front());
}

std::vector<XmlElement> XmlDocument::elementsRequest(const std::wstring& expression,
                                                     const boost::optional<XmlElement>& context) const {
    return elements(*select(*impl, expression, context), SIZE_MAX);
}

}  // namespace korvo::plugin::xml
