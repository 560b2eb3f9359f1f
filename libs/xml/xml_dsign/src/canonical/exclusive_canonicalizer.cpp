#include "canonical/exclusive_canonicalizer.h"

#include "canonical/canonical_text.h"

#include "xml_document/document_reader.h"

#include "shared/converter.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/utils/XSECXPathNodeList.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvo::plugin::xml::internal {
namespace {

using xercesc::DOMNode;

constexpr XMLCh xmlnsUri[] = u"http://www.w3.org/2000/xmlns/";
constexpr XMLCh xmlUri[] = u"http://www.w3.org/XML/1998/namespace";

enum class Escape { none, text, attribute };

// The text in UTF-8 with the references canonical XML writes for text or for attribute values. A surrogate without
// its partner, which no parsed document holds, becomes U+FFFD.
void append(std::string& out, const XMLCh* text, Escape escape = Escape::none) {
    if (text == nullptr) {
        return;
    }
    for (const XMLCh* c = text; *c != 0; ++c) {
        const char16_t unit = *c;
        if (escape != Escape::none) {
            const char* reference = canonicalEscape(unit, escape == Escape::attribute);
            if (reference != nullptr) {
                out += reference;
                continue;
            }
        }
        if (isLeadSurrogate(unit) && isTrailSurrogate(c[1])) {
            converter::append_utf8(out, codePointOf(unit, c[1]));
            ++c;
        } else if (isSurrogate(unit)) {
            converter::append_utf8(out, 0xFFFD);
        } else {
            converter::append_utf8(out, unit);
        }
    }
}

std::string bytesOf(const XMLCh* text) {
    std::string out;
    append(out, text);
    return out;
}

bool same(const XMLCh* a, const XMLCh* b) {
    return a == b || textOf(a) == textOf(b);
}

// One attribute as it is written and sorted: by namespace URI, then local name.
struct Written {
    std::string uri;
    std::string local;
    const DOMNode* node;
};

}  // namespace

bool isNamespaceDeclaration(const DOMNode* attribute, std::u16string_view* prefix) {
    const std::u16string_view name = textOf(attribute->getNodeName());
    if (same(attribute->getNamespaceURI(), xmlnsUri) ||
        (attribute->getNamespaceURI() == nullptr && declaresNamespace(name))) {
        if (prefix != nullptr) {
            *prefix = name.size() > 6 ? name.substr(6) : std::u16string_view();
        }
        return true;
    }
    return false;
}

ExclusiveCanonicalizer::ExclusiveCanonicalizer(Setup setup)
    : setup_(std::move(setup)),
      listed_(setup_.inclusivePrefixes.begin(), setup_.inclusivePrefixes.end()),
      node_(setup_.start) {
    done_ = node_ == nullptr;
    if (done_ || setup_.inclusivePrefixes.empty()) {
        return;
    }
    // What the start node's ancestors declare for the listed prefixes is in scope at the first output element.
    std::vector<xercesc::DOMElement*> ancestors;
    for (DOMNode* at = node_->getParentNode(); at != nullptr && at->getNodeType() == DOMNode::ELEMENT_NODE;
         at = at->getParentNode()) {
        ancestors.push_back(static_cast<xercesc::DOMElement*>(at));
    }
    for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
        declareListed(*ancestor, true);
    }
}

std::size_t ExclusiveCanonicalizer::read(char* buffer, std::size_t size) {
    while (offset_ == pending_.size() && !done_) {
        pending_.clear();
        offset_ = 0;
        step();
    }
    const std::size_t count = std::min(size, pending_.size() - offset_);
    std::memcpy(buffer, pending_.data() + offset_, count);
    offset_ += count;
    return count;
}

void ExclusiveCanonicalizer::step() {
    if (entering_) {
        enter(node_);
        const auto type = node_->getNodeType();
        const bool parent =
            type == DOMNode::ELEMENT_NODE || type == DOMNode::DOCUMENT_NODE || type == DOMNode::ENTITY_REFERENCE_NODE;
        if (parent && node_->getFirstChild() != nullptr) {
            node_ = node_->getFirstChild();
        } else {
            entering_ = false;
        }
        return;
    }
    leave(node_);
    if (node_ == setup_.start) {
        done_ = true;
    } else if (DOMNode* sibling = node_->getNextSibling()) {
        node_ = sibling;
        entering_ = true;
    } else {
        node_ = node_->getParentNode();
    }
}

bool ExclusiveCanonicalizer::selected(const DOMNode* node) const {
    return setup_.selection == nullptr || setup_.selection->hasNode(node);
}

void ExclusiveCanonicalizer::enter(DOMNode* node) {
    const DOMNode* parent = node->getParentNode();
    const bool topLevel = parent != nullptr && parent->getNodeType() == DOMNode::DOCUMENT_NODE;
    switch (node->getNodeType()) {
        case DOMNode::ELEMENT_NODE: {
            auto* element = static_cast<xercesc::DOMElement*>(node);
            afterDocumentElement_ = afterDocumentElement_ || topLevel;
            open_.push_back({selected(element), renderedUndo_.size(), declaredUndo_.size()});
            if (!setup_.inclusivePrefixes.empty()) {
                declareListed(element, false);
            }
            if (open_.back().written) {
                startTag(element);
            }
            break;
        }
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE:
            if (selected(node)) {
                append(pending_, node->getNodeValue(), Escape::text);
            }
            break;
        case DOMNode::COMMENT_NODE:
        case DOMNode::PROCESSING_INSTRUCTION_NODE: {
            if ((node->getNodeType() == DOMNode::COMMENT_NODE && !setup_.comments) || !selected(node)) {
                break;
            }
            // Outside the document element, a line break separates each of them from it.
            if (topLevel && afterDocumentElement_) {
                pending_ += '\n';
            }
            if (node->getNodeType() == DOMNode::COMMENT_NODE) {
                pending_ += "<!--";
                append(pending_, node->getNodeValue());
                pending_ += "-->";
            } else {
                pending_ += "<?";
                append(pending_, node->getNodeName());
                if (const XMLCh* data = node->getNodeValue(); data != nullptr && *data != 0) {
                    pending_ += ' ';
                    append(pending_, data);
                }
                pending_ += "?>";
            }
            if (topLevel && !afterDocumentElement_) {
                pending_ += '\n';
            }
            break;
        }
        default:
            break;
    }
}

void ExclusiveCanonicalizer::leave(DOMNode* node) {
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) {
        return;
    }
    const Level level = open_.back();
    open_.pop_back();
    if (level.written) {
        pending_ += "</";
        append(pending_, node->getNodeName());
        pending_ += '>';
        writtenDepths_.pop_back();
    }
    for (; renderedUndo_.size() > level.rendered; renderedUndo_.pop_back()) {
        rendered_[renderedUndo_.back()].pop_back();
    }
    for (; declaredUndo_.size() > level.declared; declaredUndo_.pop_back()) {
        declared_[declaredUndo_.back().prefix].pop_back();
    }
}

const XMLCh* ExclusiveCanonicalizer::innermost(const Bindings& bindings, std::u16string_view prefix) {
    const auto found = bindings.find(prefix);
    return found == bindings.end() || found->second.empty() ? nullptr : found->second.back();
}

bool ExclusiveCanonicalizer::listed(std::u16string_view prefix) const {
    return listed_.count(prefix) != 0;
}

void ExclusiveCanonicalizer::declareListed(xercesc::DOMElement* element, bool seed) {
    xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    const XMLSize_t count = attributes != nullptr ? attributes->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode* attribute = attributes->item(i);
        std::u16string_view prefix;
        if (isNamespaceDeclaration(attribute, &prefix) && listed(prefix)) {
            declared_[prefix].push_back(attribute->getNodeValue());
            // Seeds are never undone: they stand below every element written.
            if (!seed) {
                declaredUndo_.push_back({prefix, open_.size()});
            }
        }
    }
}

// A listed prefix is rendered as inclusive canonical XML renders it: where its declaration in scope differs from the
// one in scope at the nearest output ancestor, or at the first output element. Only the prefixes declared since that
// ancestor can differ.
void ExclusiveCanonicalizer::renderListed(Handled& handled) {
    // Each candidate with the number of its declarations made since the nearest output ancestor.
    std::unordered_map<std::u16string_view, std::size_t> candidates;
    if (writtenDepths_.empty()) {
        for (const std::u16string& prefix : setup_.inclusivePrefixes) {
            candidates.emplace(prefix, 0);
        }
    } else {
        for (auto at = declaredUndo_.rbegin(); at != declaredUndo_.rend() && at->depth > writtenDepths_.back(); ++at) {
            ++candidates[at->prefix];
        }
    }
    for (const auto& [prefix, newer] : candidates) {
        const XMLCh* value = innermost(declared_, prefix);
        if (value == nullptr || prefix == u"xml" || !handled.insert(prefix).second) {
            continue;
        }
        const XMLCh* before = nullptr;
        if (textOf(value).empty()) {
            // xmlns="" only undoes a default namespace that an output ancestor has.
            before = innermost(rendered_, prefix);
            before = before != nullptr && textOf(before).empty() ? nullptr : before;
        } else if (!writtenDepths_.empty()) {
            // The value at that ancestor: the innermost declaration made at or above its depth.
            const auto& values = declared_[prefix];
            before = newer < values.size() ? values[values.size() - 1 - newer] : nullptr;
        }
        if (textOf(value).empty() ? before != nullptr : before == nullptr || !same(before, value)) {
            render(prefix, value);
        }
        rendered_[prefix].push_back(value);
        renderedUndo_.push_back(prefix);
    }
}

// The namespace an element or one of its attributes uses, when no listed prefix: rendered unless the nearest output
// ancestor that used the prefix had the same value; the empty default namespace only after a non-empty one.
void ExclusiveCanonicalizer::renderUsed(std::u16string_view prefix, const XMLCh* uri, Handled& handled) {
    if (prefix == u"xml" || listed(prefix) || !handled.insert(prefix).second) {
        return;
    }
    const XMLCh* value = textOf(uri).empty() ? u"" : uri;
    const XMLCh* before = innermost(rendered_, prefix);
    if (textOf(value).empty() ? before != nullptr && !textOf(before).empty()
                              : before == nullptr || !same(before, value)) {
        render(prefix, value);
    }
    rendered_[prefix].push_back(value);
    renderedUndo_.push_back(prefix);
}

void ExclusiveCanonicalizer::render(std::u16string_view prefix, const XMLCh* uri) {
    namespaces_.push_back({bytesOf(std::u16string(prefix).c_str()), uri});
}

void ExclusiveCanonicalizer::startTag(xercesc::DOMElement* element) {
    namespaces_.clear();
    Handled handled;
    renderListed(handled);
    renderUsed(textOf(element->getPrefix()), element->getNamespaceURI(), handled);
    std::vector<Written> attributes;
    xercesc::DOMNamedNodeMap* map = element->getAttributes();
    const XMLSize_t count = map != nullptr ? map->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode* attribute = map->item(i);
        std::u16string_view declared;
        if (isNamespaceDeclaration(attribute, &declared) || !selected(attribute)) {
            continue;
        }
        const XMLCh* uri = attribute->getNamespaceURI();
        const XMLCh* local =
            attribute->getLocalName() != nullptr ? attribute->getLocalName() : attribute->getNodeName();
        attributes.push_back({bytesOf(uri), bytesOf(local), attribute});
        if (!textOf(uri).empty() && !same(uri, xmlUri)) {
            renderUsed(textOf(attribute->getPrefix()), uri, handled);
        }
    }
    std::sort(namespaces_.begin(), namespaces_.end(),
              [](const Rendered& a, const Rendered& b) { return a.prefix < b.prefix; });
    std::sort(attributes.begin(), attributes.end(),
              [](const Written& a, const Written& b) { return a.uri != b.uri ? a.uri < b.uri : a.local < b.local; });

    pending_ += '<';
    append(pending_, element->getNodeName());
    for (const Rendered& ns : namespaces_) {
        pending_ += ns.prefix.empty() ? " xmlns=\"" : " xmlns:" + ns.prefix + "=\"";
        append(pending_, ns.uri, Escape::attribute);
        pending_ += '"';
    }
    for (const Written& attribute : attributes) {
        pending_ += ' ';
        append(pending_, attribute.node->getNodeName());
        pending_ += "=\"";
        append(pending_, attribute.node->getNodeValue(), Escape::attribute);
        pending_ += '"';
    }
    pending_ += '>';
    writtenDepths_.push_back(open_.size());
}

}  // namespace korvo::plugin::xml::internal
