#include "canonical/inclusive11_apex.h"

#include "canonical/base_fixup.h"
#include "canonical/canonical_text.h"
#include "canonical/document_order.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/utils/XSECXPathNodeList.hpp>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;

bool selectedIn(const XSECXPathNodeList* selection, const DOMNode* node) {
    return selection == nullptr || selection->hasNode(node);
}

// The first element written: the start node, or with a selection the first selected element in document order.
const DOMElement* firstWritten(const DOMNode* start, const XSECXPathNodeList* selection) {
    return firstElement(start, [selection](const DOMElement* element) { return selectedIn(selection, element); });
}

// The left-out element ancestors of the element, innermost first, up to the nearest written one.
std::vector<const DOMElement*> omittedAncestors(const DOMElement* element, const XSECXPathNodeList* selection) {
    std::vector<const DOMElement*> omitted;
    for (const DOMNode* at = element->getParentNode(); at != nullptr && at->getNodeType() == DOMNode::ELEMENT_NODE;
         at = at->getParentNode()) {
        if (selection != nullptr && selection->hasNode(at)) {
            break;
        }
        omitted.push_back(static_cast<const DOMElement*>(at));
    }
    return omitted;
}

const DOMNode* xmlAttribute(const DOMElement* element, const XMLCh* local) {
    return element->getAttributeNodeNS(xmlNamespace.data(), local);
}

bool carriesXmlAttribute(const DOMElement* element) {
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        if (textOf(attributes->item(i)->getNamespaceURI()) == xmlNamespace) {
            return true;
        }
    }
    return false;
}

// The first start tag of canonical bytes: where it stands, its name and its namespace declarations as written (each
// with its leading blank).
struct WrittenTag {
    std::size_t begin = 0;  // at its "<"
    std::size_t end = 0;    // just past its ">"
    std::string name;
    std::vector<std::string> declarations;
};

// Where the first start tag ends in the canonical bytes, with its name and namespace declarations; none while the
// bytes do not hold all of it. Text holds no "<" (it is escaped), attribute values no '"'; comments and instructions
// before it are skipped.
std::optional<WrittenTag> firstTag(const std::string& bytes) {
    std::size_t at = 0;
    for (;;) {
        at = bytes.find('<', at);
        if (at == std::string::npos || at + 1 >= bytes.size()) {
            return std::nullopt;
        }
        if (bytes.compare(at, 4, "<!--") == 0 || bytes[at + 1] == '?') {
            const std::size_t end = bytes.find(bytes[at + 1] == '?' ? "?>" : "-->", at + 2);
            if (end == std::string::npos) {
                return std::nullopt;
            }
            at = end;
            continue;
        }
        break;
    }
    WrittenTag tag;
    tag.begin = at;
    std::size_t name = at + 1;
    std::size_t pos = name;
    while (pos < bytes.size() && bytes[pos] != ' ' && bytes[pos] != '>') {
        ++pos;
    }
    if (pos >= bytes.size()) {
        return std::nullopt;
    }
    tag.name = bytes.substr(name, pos - name);
    while (bytes[pos] == ' ') {
        const std::size_t equals = bytes.find("=\"", pos);
        const std::size_t close = equals == std::string::npos ? equals : bytes.find('"', equals + 2);
        if (close == std::string::npos || close + 1 >= bytes.size()) {
            return std::nullopt;
        }
        const std::string attribute = bytes.substr(pos, close + 1 - pos);
        const std::string attributeName = bytes.substr(pos + 1, equals - pos - 1);
        if (attributeName == "xmlns" || attributeName.rfind("xmlns:", 0) == 0) {
            tag.declarations.push_back(attribute);
        }
        pos = close + 1;
    }
    if (bytes[pos] != '>') {
        return std::nullopt;
    }
    tag.end = pos + 1;
    return tag;
}

}  // namespace

Inclusive11Reader::Inclusive11Reader(const ExclusiveCanonicalizer::Setup& setup, Source source)
    : source_(std::move(source)), selection_(setup.selection) {
    const DOMElement* first = setup.start != nullptr ? firstWritten(setup.start, setup.selection) : nullptr;
    if (first == nullptr) {
        return;
    }
    bool xmlAttributes = xmlAttribute(first, u"base") != nullptr;
    const std::vector<const DOMElement*> omitted = omittedAncestors(first, setup.selection);
    for (const DOMElement* ancestor : omitted) {
        xmlAttributes = xmlAttributes || carriesXmlAttribute(ancestor);
    }
    if (!omitted.empty() && xmlAttributes) {
        apex_ = first;
    }
}

std::size_t Inclusive11Reader::read(char* buffer, std::size_t size) {
    if (apex_ != nullptr) {
        rewriteFirstTag();
        apex_ = nullptr;
    }
    if (offset_ < pending_.size()) {
        const std::size_t count = std::min(size, pending_.size() - offset_);
        std::memcpy(buffer, pending_.data() + offset_, count);
        offset_ += count;
        return count;
    }
    return source_(buffer, size);
}

void Inclusive11Reader::rewriteFirstTag() {
    std::optional<WrittenTag> tag;
    char piece[1024];
    while (!(tag = firstTag(pending_))) {
        const std::size_t count = source_(piece, sizeof piece);
        if (count == 0) {
            return;  // no element was written after all: nothing to mend
        }
        pending_.append(piece, count);
    }

    // The attributes of 1.1: the element's own (its xml:base aside), xml:lang and xml:space of the nearest left-out
    // ancestor where the element has none, and the joined xml:base.
    std::vector<CanonicalTag::Attribute> attributes;
    std::optional<std::u16string_view> ownBase;
    const xercesc::DOMNamedNodeMap* own = apex_->getAttributes();
    for (XMLSize_t i = 0; own != nullptr && i < own->getLength(); ++i) {
        const DOMNode* attribute = own->item(i);
        if (isNamespaceDeclaration(attribute) || !selectedIn(selection_, attribute)) {
            continue;
        }
        const std::u16string_view uri = textOf(attribute->getNamespaceURI());
        const XMLCh* local =
            attribute->getLocalName() != nullptr ? attribute->getLocalName() : attribute->getNodeName();
        if (uri == xmlNamespace && textOf(local) == u"base") {
            ownBase = textOf(attribute->getNodeValue());
            continue;
        }
        attributes.push_back({textOf(attribute->getNodeName()), uri, textOf(local), textOf(attribute->getNodeValue())});
    }
    const std::vector<const DOMElement*> omitted = omittedAncestors(apex_, selection_);
    for (const XMLCh* inherited : {u"lang", u"space"}) {
        if (xmlAttribute(apex_, inherited) != nullptr) {
            continue;
        }
        for (const DOMElement* ancestor : omitted) {
            if (const DOMNode* found = xmlAttribute(ancestor, inherited)) {
                attributes.push_back(
                    {textOf(found->getNodeName()), xmlNamespace, textOf(inherited), textOf(found->getNodeValue())});
                break;
            }
        }
    }
    std::vector<std::u16string_view> bases;
    for (const DOMElement* ancestor : omitted) {
        if (const DOMNode* found = xmlAttribute(ancestor, u"base")) {
            bases.push_back(textOf(found->getNodeValue()));
        }
    }
    const std::optional<std::u16string> base = fixedBase(ownBase, bases);
    if (base) {
        attributes.push_back({u"xml:base", xmlNamespace, u"base", *base});
    }
    std::sort(attributes.begin(), attributes.end(),
              [](const CanonicalTag::Attribute& a, const CanonicalTag::Attribute& b) {
                  const int byUri = codePointCompare(a.uri, b.uri);
                  return byUri != 0 ? byUri < 0 : codePointCompare(a.localName, b.localName) < 0;
              });

    std::string written = "<" + tag->name;
    for (const std::string& declaration : tag->declarations) {
        written += declaration;
    }
    for (const CanonicalTag::Attribute& attribute : attributes) {
        appendAttribute(written, attribute.qname, attribute.value);
    }
    written += '>';
    pending_.replace(tag->begin, tag->end - tag->begin, written);
}

}  // namespace korvo::plugin::xml::internal
