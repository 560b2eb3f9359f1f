/*
 * Walks the elements behind a canonical form in step with that form and puts plain attributes
 * named "xmlns..." back into it. CanonicalElements gives the source elements one at a time;
 * restorePlainXmlnsAttributes pairs them with the elements of a parsed document, while
 * PlainXmlnsAttributes pairs them with start tags as text. Both compare names at each step and
 * throw a transform error when the two sides part. The pairing rests on position alone, so each
 * element's start tag has to be passed to restore() once, in document order.
 */
#include "plain_xmlns_attributes.h"

#include "xsec_support.h"

#include "shared/converter.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/transformers/TXFMBase.hpp>
#include <xsec/utils/XSECXPathNodeList.hpp>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::plugin::xml::internal {
namespace {

constexpr std::u16string_view xmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

std::u16string_view view(const XMLCh* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

[[noreturn]] void mismatch() {
    throw XSECException(XSECException::TransformError, "the canonical form does not follow its input's elements");
}

// The element after `element` in document order within the subtree of `top`; none after its last.
const xercesc::DOMElement* following(const xercesc::DOMElement* element, const xercesc::DOMNode* top) {
    if (const xercesc::DOMElement* child = element->getFirstElementChild()) {
        return child;
    }
    // With no child, climb until an ancestor has a next sibling. For <a><b><c/></b><d/></a>, c has
    // none, b has d, so d follows c. The test against `top` comes before the sibling look-up, so
    // the walk never leaves the subtree; the node type test ends it at a document, which makes the
    // cast below valid.
    for (const xercesc::DOMNode* at = element; at != top && at->getNodeType() == xercesc::DOMNode::ELEMENT_NODE;
         at = at->getParentNode()) {
        if (const xercesc::DOMElement* sibling = static_cast<const xercesc::DOMElement*>(at)->getNextElementSibling()) {
            return sibling;
        }
    }
    return nullptr;
}

const xercesc::DOMElement* firstOf(const xercesc::DOMNode* start) {
    if (start == nullptr) {
        return nullptr;
    }
    if (start->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE) {
        return static_cast<const xercesc::DOMDocument*>(start)->getDocumentElement();
    }
    return start->getNodeType() == xercesc::DOMNode::ELEMENT_NODE ? static_cast<const xercesc::DOMElement*>(start)
                                                                  : nullptr;
}

// True for "xmlnsA" but false for "xmlns" and "xmlns:a" when these are declarations. A name
// shorter than five characters just fails the comparison.
bool plainXmlns(const xercesc::DOMAttr* attribute) {
    return view(attribute->getName()).substr(0, 5) == u"xmlns" && !isNamespaceDeclaration(attribute);
}

// The element's plain attributes named "xmlns...", as canonical XML writes them, in their written order.
std::vector<std::pair<std::string, std::string>> plainXmlnsAttributes(const xercesc::DOMElement* element) {
    std::vector<std::pair<std::string, std::string>> found;
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        const auto* attribute = static_cast<const xercesc::DOMAttr*>(attributes->item(i));
        if (!plainXmlns(attribute)) {
            continue;
        }
        std::string value;
        // The value is escaped byte by byte, which is sound in UTF-8 because bytes of multibyte
        // characters never equal these ASCII ones. ">" stays as it is in an attribute value:
        // a<b>"c" becomes a&lt;b>&quot;c&quot;.
        for (const char c : utf8(attribute->getValue())) {
            switch (c) {
                case '&':
                    value += "&amp;";
                    break;
                case '<':
                    value += "&lt;";
                    break;
                case '"':
                    value += "&quot;";
                    break;
                case '\t':
                    value += "&#x9;";
                    break;
                case '\n':
                    value += "&#xA;";
                    break;
                case '\r':
                    value += "&#xD;";
                    break;
                default:
                    value += c;
            }
        }
        found.emplace_back(utf8(attribute->getName()), std::move(value));
    }
    // Unqualified attributes by name; UTF-8 bytes compare as code points do.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

bool isNamespaceDeclaration(const xercesc::DOMAttr* attribute) {
    // Xerces gives a local name only to nodes made with namespace support; for the others the name
    // itself has to decide.
    if (attribute->getLocalName() != nullptr) {
        return view(attribute->getNamespaceURI()) == xmlnsNamespace;
    }
    const std::u16string_view name = view(attribute->getName());
    return name == u"xmlns" || name.substr(0, 6) == u"xmlns:";
}

CanonicalElements::CanonicalElements(const xercesc::DOMNode* start, const XSECXPathNodeList* only)
    : start_(start), only_(only) {}

const xercesc::DOMElement* CanonicalElements::next() {
    do {
        // `begun_` tells a walk not yet started from one that has ended, since `last_` is null in
        // both. After the end, further calls keep giving null instead of starting again.
        last_ = begun_ ? (last_ != nullptr ? following(last_, start_) : nullptr) : firstOf(start_);
        begun_ = true;
    } while (last_ != nullptr && only_ != nullptr && !only_->hasNode(last_));
    return last_;
}

void restorePlainXmlnsAttributes(const xercesc::DOMNode* from, xercesc::DOMDocument* to) {
    CanonicalElements sources(from, nullptr);
    CanonicalElements targets(to, nullptr);
    for (const xercesc::DOMElement* source = sources.next(); source != nullptr; source = sources.next()) {
        // The walker hands out const elements; the target belongs to `to`, which the caller passed
        // as modifiable.
        auto* target = const_cast<xercesc::DOMElement*>(targets.next());
        if (target == nullptr || view(target->getTagName()) != view(source->getTagName())) {
            mismatch();
        }
        const xercesc::DOMNamedNodeMap* attributes = source->getAttributes();
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
            const auto* attribute = static_cast<const xercesc::DOMAttr*>(attributes->item(i));
            // Only the attributes are added, so the walk over `to` is not disturbed. An attribute
            // of the same name already on the target gets the source's value.
            if (plainXmlns(attribute)) {
                target->setAttribute(attribute->getName(), attribute->getValue());
            }
        }
    }
    // Elements left over in `to` are as much a mismatch as missing ones. When `from` is null there
    // are no sources, so any root element in `to` ends here.
    if (targets.next() != nullptr) {
        mismatch();
    }
}

PlainXmlnsAttributes::PlainXmlnsAttributes(TXFMBase& canonicalizer) : elements_(nullptr, nullptr) {
    // The stage's input is its own, kept protected for the stages: read here through the member as a stage sees it.
    struct Stage : TXFMBase {
        // Protected access is granted through Stage, but the type of &Stage::input is a pointer to
        // a member of TXFMBase, so it applies to any stage without a cast.
        static TXFMBase* inputOf(TXFMBase& stage) { return stage.*(&Stage::input); }
    };
    TXFMBase* source = Stage::inputOf(canonicalizer);
    // A stage without input is treated like one whose input has no nodes, and both end in the
    // exception below.
    switch (source != nullptr ? source->getNodeType() : TXFMBase::DOM_NODE_NONE) {
        case TXFMBase::DOM_NODE_DOCUMENT:
            elements_ = CanonicalElements(source->getDocument(), nullptr);
            break;
        case TXFMBase::DOM_NODE_DOCUMENT_FRAGMENT:
        case TXFMBase::DOM_NODE_DOCUMENT_NODE:
            elements_ = CanonicalElements(source->getFragmentNode(), nullptr);
            break;
        case TXFMBase::DOM_NODE_XPATH_NODESET:
            // The walk keeps only the address of the node list, so the input stage must outlive
            // this object.
            elements_ = CanonicalElements(source->getDocument(), &source->getXPathNodeList());
            break;
        default:
            throw XSECException(XSECException::TransformError, "the canonical form has no input to follow");
    }
}

// `tag` holds the name and the ` name="value"` pieces: declarations, unqualified attributes by name, qualified ones.
void PlainXmlnsAttributes::restore(std::string& tag) {
    if (tag.rfind("!--", 0) == 0) {
        // A comment is no element's start tag, whoever hands it on as one.
        return;
    }
    // Each start tag uses up one element, even when nothing has to be restored; otherwise the next
    // tag would be compared with the wrong element.
    const xercesc::DOMElement* element = elements_.next();
    // Without attributes there is no space, find gives npos, and the minimum makes the whole tag
    // the name.
    const std::size_t nameEnd = std::min(tag.find(' '), tag.size());
    if (element == nullptr || std::string_view(tag).substr(0, nameEnd) != utf8(element->getTagName())) {
        mismatch();
    }
    const auto missing = plainXmlnsAttributes(element);
    if (missing.empty()) {
        return;
    }
    std::string restored = tag.substr(0, nameEnd);
    auto next = missing.begin();
    const auto write = [&](const std::pair<std::string, std::string>& attribute) {
        restored += ' ' + attribute.first + "=\"" + attribute.second + '"';
    };
    // `at` stands on the space before a piece, and `end` on its closing quote. Quotes inside
    // values must be written as &quot;, or a piece would end too early. With xmlnsX="v" missing, a
    // xmlns:p="u" b="1" p:c="2" becomes a xmlns:p="u" b="1" xmlnsX="v" p:c="2": the declaration is
    // copied, "b" sorts before "xmlnsX", and the qualified p:c forces the write.
    for (std::size_t at = nameEnd; at < tag.size();) {
        const std::size_t equals = tag.find("=\"", at);
        const std::size_t end = tag.find('"', equals + 2);
        const std::string_view name = std::string_view(tag).substr(at + 1, equals - at - 1);
        const bool declaration = name == "xmlns" || name.substr(0, 6) == "xmlns:";
        const bool qualified = !declaration && name.find(':') != std::string_view::npos;
        // Both lists are sorted by name, so one pass merges them. A declaration never triggers a
        // write, and the first qualified attribute flushes everything still waiting.
        for (; next != missing.end() && !declaration && (qualified || next->first < name); ++next) {
            write(*next);
        }
        restored.append(tag, at, end + 1 - at);
        at = end + 1;
    }
    // Whatever sorts after the last unqualified attribute, with no qualified one behind it, is
    // still to be written, as is everything when the tag had no attributes.
    for (; next != missing.end(); ++next) {
        write(*next);
    }
    tag = std::move(restored);
}

}  // namespace korvo::plugin::xml::internal
