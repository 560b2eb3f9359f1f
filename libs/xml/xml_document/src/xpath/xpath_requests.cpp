#include "xml_document/xml_document.h"

#include "xml_document/xpath_expression.h"
#include "xpath_evaluator.h"
#include "xpath_model.h"

#include "../xml_document_impl.h"
#include "../xml_string.h"

#include <xercesc/dom/DOM.hpp>

#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace korvo::plugin::xml {
namespace {

using xpath::Node;

// The work one request may do, in units (xpath_budget.h): sixteen for each node and character of the document, about
// what parsing it cost, and room for long expressions over small documents.
constexpr std::size_t budgetPerUnit = 16;
constexpr std::size_t budgetBase = std::size_t(1) << 20;

// The nodes an expression selects, with the model they are of, the expression with its names bound to the model's
// and what their evaluation may still spend.
struct Selection {
    Selection(const xercesc::DOMDocument* document, xpath::ExprPtr expression)
        : model(document), tree(std::move(expression)), budget(budgetBase + budgetPerUnit * model.units()) {}

    xpath::Evaluator evaluator() { return xpath::Evaluator(model, names, budget); }

    const xpath::Model model;
    const xpath::ExprPtr tree;
    xpath::BoundNames names;
    xpath::Budget budget;
    std::vector<Node> nodes;
};

// The namespace of each prefix's first declaration in document order, which a prefix in an expression means.
std::unordered_map<std::u16string_view, std::u16string_view> firstDeclarations(const xpath::Model& model) {
    std::unordered_map<std::u16string_view, std::u16string_view> prefixes;
    for (const xpath::Model::Declaration& declaration : model.declarations()) {
        const std::u16string_view prefix = model.interned(declaration.prefix);
        if (!prefix.empty()) {
            prefixes.emplace(prefix, declaration.uri);
        }
    }
    return prefixes;
}

std::unique_ptr<Selection> select(const XmlDocument::Impl& impl, const std::wstring& expression,
                                  const boost::optional<XmlElement>& context) {
    xpath::ExprPtr tree = xpath::parse(expression);
    try {
        // The document as it is now: its nodes and what its prefixes mean.
        auto selection = std::make_unique<Selection>(impl.document, std::move(tree));
        const xpath::Expr& parsed = *selection->tree;
        std::optional<std::unordered_map<std::u16string_view, std::u16string_view>> prefixes;
        // The prefix xml is bound by definition; any other means what the document first declares for it.
        const auto resolve = [&](const std::u16string& prefix) -> std::optional<std::u16string_view> {
            if (prefix == u"xml") {
                return internal::xmlNamespace;
            }
            if (!prefixes) {
                prefixes = firstDeclarations(selection->model);
            }
            const auto found = prefixes->find(prefix);
            return found != prefixes->end() ? std::optional<std::u16string_view>(found->second) : std::nullopt;
        };
        xpath::bindNames(parsed, selection->model, resolve, selection->names);
        if (parsed.type != xpath::Type::nodeSet) {
            return selection;
        }
        const xpath::Index start =
            context ? selection->model.indexOf(static_cast<xercesc::DOMElement*>(*context)) : xpath::Index(0);
        if (start == xpath::noIndex) {
            xpath::refuse("XPath context element not in the document");
        }
        selection->nodes = selection->evaluator().select(parsed, Node{start, 0});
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
