/*
 * Writes a DOM subtree as UTF-8 canonical text in which the document's own prefixes are replaced
 * by numbered ones, blank text nodes, comments and processing instructions are dropped and
 * attributes are sorted. processNextNode is the entry: it checks the subtree once, then repeats
 * step until enough bytes are gathered or the walk ends. A step writes what the current node calls
 * for and lets advance move on, so node_ and returning_ carry the whole walk from one call to the
 * next, without recursion. startTag and endTag must pair up, since they push and pop the namespace
 * bookkeeping in scopes_, declarations_ and inScope_.
 */
#include "xml_dsign/xsec_canon_smev.h"

#include "plain_xmlns_attributes.h"
#include "xsec_support.h"

#include "shared/converter.h"

#include <xercesc/dom/DOM.hpp>

#include <algorithm>
#include <string_view>

namespace korvo::plugin::xml {
namespace {

// A threshold rather than a cap: it is compared between steps, so one long text node or start tag
// can carry a chunk well past it.
constexpr std::size_t stepBytes = 16 * 1024;

// A null and an empty string look the same to callers, which lets one empty() test cover both ways
// of having no namespace.
std::u16string_view view(const XMLCh* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// What a piece of text is escaped as: names not at all, text and attribute values as Canonical XML 1.0 does.
enum class Escape { None, Text, Attribute };

// "&#x" and the upper-case hexadecimal code: how a character without a UTF-8 form (a lone surrogate) is written.
void appendReference(std::string& out, char32_t c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    do {
        hex.insert(hex.begin(), digits[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    out += "&#x" + hex + ";";
}

// Null means the character is written as it stands. Tab and line feed are escaped in attribute
// values because a parser reading the output would turn them into spaces; a bare carriage return
// would come back as a line feed, so it is escaped in text too.
const char* escaped(char16_t c, Escape escape) {
    switch (c) {
        case u'&':
            return escape == Escape::None ? nullptr : "&amp;";
        case u'<':
            return escape == Escape::None ? nullptr : "&lt;";
        case u'>':
            return escape == Escape::Text ? "&gt;" : nullptr;
        case u'"':
            return escape == Escape::Attribute ? "&quot;" : nullptr;
        case u'\t':
            return escape == Escape::Attribute ? "&#x9;" : nullptr;
        case u'\n':
            return escape == Escape::Attribute ? "&#xA;" : nullptr;
        case u'\r':
            return escape == Escape::None ? nullptr : "&#xD;";
        default:
            return nullptr;
    }
}

// The UTF-16 text as UTF-8, escaped as asked.
void appendUtf8(std::string& out, std::u16string_view text, Escape escape) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            const char* replacement = escaped(c, escape);
            replacement != nullptr ? out.append(replacement) : out.append(1, static_cast<char>(c));
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // A surrogate pair is joined into one code point: D83D DE00 gives 10000 + F400 + 200 =
            // 1F600 (hexadecimal). The extra increment below skips the low half, which would
            // otherwise be written again as a lone surrogate.
            converter::append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            appendReference(out, c);
        } else {
            converter::append_utf8(out, c);
        }
    }
}

bool hasNamespace(const xercesc::DOMNode* element) {
    return !view(element->getNamespaceURI()).empty();
}

// The first element of the subtree, in document order, that has no namespace.
const xercesc::DOMNode* elementWithoutNamespace(const xercesc::DOMNode* start) {
    const xercesc::DOMNode* node = start;
    while (node != nullptr) {
        if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && !hasNamespace(node)) {
            return node;
        }
        if (node->getFirstChild() != nullptr) {
            node = node->getFirstChild();
            continue;
        }
        // Climbs until a node has a next sibling, but not above the start, so siblings of the
        // start itself are outside the search.
        while (node != start && node->getNextSibling() == nullptr) {
            node = node->getParentNode();
        }
        node = node == start ? nullptr : node->getNextSibling();
    }
    return nullptr;
}

// Only blanks, tabs, line feeds (and the vertical tab and form feed of XML 1.1): text between elements. A carriage
// return reaches the DOM only from a character reference and is written escaped, so it is content.
bool isBlank(std::u16string_view text) {
    // Empty text counts as blank. One other character makes the whole node content, and its
    // surrounding blanks are then written unchanged.
    return std::all_of(text.begin(), text.end(),
                       [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == 0x0B || c == 0x0C; });
}

struct Attribute {
    const XMLCh* uri;  // null or empty: a plain attribute
    std::u16string_view localName;
    const XMLCh* value;
    unsigned long long number = 0;
};

// Qualified attributes by (namespace, local name), then plain ones by local name, code unit by code unit.
bool writtenBefore(const Attribute& a, const Attribute& b) {
    const std::u16string_view aUri = view(a.uri);
    const std::u16string_view bUri = view(b.uri);
    if (aUri.empty() != bUri.empty()) {
        // Exactly one of the two has a namespace here, and the one that has it goes first.
        return !aUri.empty();
    }
    if (aUri != bUri) {
        return aUri < bUri;
    }
    return a.localName < b.localName;
}

void appendPrefix(std::string& out, unsigned long long number) {
    out += "ns";
    out += std::to_string(number);
}

}  // namespace

XSECCanonSMEV::XSECCanonSMEV(xercesc::DOMDocument* document) : XSECCanon(document), start_(document), node_(document) {}

// start_ stays put as the mark where the walk ends, while node_ moves. Ancestors of the start are
// not consulted, so a namespace declared above it is declared again at its first use inside.
XSECCanonSMEV::XSECCanonSMEV(xercesc::DOMDocument* document, xercesc::DOMNode* startNode)
    : XSECCanon(document, startNode), start_(startNode), node_(startNode) {}

XSECCanonSMEV::~XSECCanonSMEV() = default;

XMLSize_t XSECCanonSMEV::processNextNode() {
    bytes_.clear();
    if (!checked_) {
        // Set before the search so that the subtree is scanned once. The scan precedes the first
        // byte, so a refused document yields no partial output; marking the walk done makes a
        // later call return zero bytes instead of starting to write.
        checked_ = true;
        if (const xercesc::DOMNode* element = elementWithoutNamespace(start_)) {
            m_allNodesDone = true;
            internal::fail(crypto::exception::CryptoErrors::XmlCanonicalizationFailed,
                           "element without a namespace: " + internal::utf8(element->getNodeName()), "processNextNode");
        }
    }
    // Steps that write nothing do not end the loop, so a result of zero means that the walk is
    // over.
    while (!m_allNodesDone && bytes_.size() < stepBytes) {
        step();
    }
    m_buffer.sbMemcpyIn(bytes_.data(), bytes_.size());
    m_bufferLength = bytes_.size();
    m_bufferPoint = 0;
    return m_bufferLength;
}

// An element is stepped on twice, going down for its start tag and coming back for its end tag,
// even when it has no children. Text is written on the way down only.
void XSECCanonSMEV::step() {
    switch (node_->getNodeType()) {
        case xercesc::DOMNode::ELEMENT_NODE: {
            const auto* element = static_cast<const xercesc::DOMElement*>(node_);
            returning_ ? endTag(element) : startTag(element);
            break;
        }
        case xercesc::DOMNode::TEXT_NODE:
        case xercesc::DOMNode::CDATA_SECTION_NODE: {
            // CDATA goes out as ordinary escaped text, without its section markers.
            const std::u16string_view text = view(node_->getNodeValue());
            if (!returning_ && !isBlank(text)) {
                appendUtf8(bytes_, text, Escape::Text);
            }
            break;
        }
        case xercesc::DOMNode::COMMENT_NODE:
        case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE:
        case xercesc::DOMNode::DOCUMENT_TYPE_NODE:
            // Marks the node as already finished, so advance goes to its sibling or parent and
            // never enters its children.
            returning_ = true;
            break;
        default:
            // The document, entity references and the like write nothing; their children are walked.
            break;
    }
    advance();
}

void XSECCanonSMEV::advance() {
    if (!returning_) {
        if (node_->getFirstChild() != nullptr) {
            node_ = node_->getFirstChild();
            return;
        }
        // A childless node stays current for one more step; that is how an empty element still
        // gets a separate end tag.
        returning_ = true;
        return;
    }
    if (node_ == start_) {
        m_allNodesDone = true;
    } else if (node_->getNextSibling() != nullptr) {
        node_ = node_->getNextSibling();
        returning_ = false;
    } else {
        // returning_ stays true, so the next step closes the parent.
        node_ = node_->getParentNode();
    }
}

// A namespace in scope keeps its number; otherwise the next one is taken and also noted in made,
// for the caller to write out. Numbers are not given back when a scope closes, so two siblings
// that each declare the same namespace get different prefixes.
unsigned long long XSECCanonSMEV::prefixFor(const XMLCh* uri, std::vector<Declaration>& made) {
    const auto found = inScope_.find(view(uri));
    if (found != inScope_.end()) {
        return found->second;
    }
    const Declaration declaration{++counter_, uri};
    declarations_.push_back(declaration);
    inScope_.emplace(view(uri), declaration.number);
    made.push_back(declaration);
    return declaration.number;
}

// Numbers are taken by the element first, then by its qualified attributes in sorted order, which
// is why sorting comes before numbering. With the counter at 4 and nothing in scope, an element in
// namespace A with attributes y (plain) and x (namespace B) takes ns5, x takes ns6, and y is
// written last without a prefix.
void XSECCanonSMEV::startTag(const xercesc::DOMElement* element) {
    std::vector<Declaration> made;
    // The size is recorded before prefixFor can add to declarations_, so begin is the index of
    // this element's first own declaration.
    scopes_.push_back({declarations_.size(), 0});
    scopes_.back().number = prefixFor(element->getNamespaceURI(), made);

    std::vector<Attribute> attributes;
    const xercesc::DOMNamedNodeMap* nodes = element->getAttributes();
    const XMLSize_t count = nodes == nullptr ? 0 : nodes->getLength();
    attributes.reserve(count);
    for (XMLSize_t i = 0; i < count; ++i) {
        const auto* attribute = static_cast<const xercesc::DOMAttr*>(nodes->item(i));
        // The input's declarations are never written: the output declares its own prefixes.
        if (internal::isNamespaceDeclaration(attribute)) {
            continue;
        }
        // An attribute created without namespace support has no local name in the DOM; its full
        // name stands in.
        const XMLCh* local = attribute->getLocalName();
        attributes.push_back({attribute->getNamespaceURI(), view(local != nullptr ? local : attribute->getName()),
                              attribute->getValue()});
    }
    std::sort(attributes.begin(), attributes.end(), writtenBefore);
    for (Attribute& attribute : attributes) {
        if (!view(attribute.uri).empty()) {
            attribute.number = prefixFor(attribute.uri, made);
        }
    }

    bytes_ += '<';
    appendPrefix(bytes_, scopes_.back().number);
    bytes_ += ':';
    appendUtf8(bytes_, view(element->getLocalName()), Escape::None);
    for (const Declaration& declaration : made) {
        bytes_ += " xmlns:";
        appendPrefix(bytes_, declaration.number);
        bytes_ += "=\"";
        appendUtf8(bytes_, view(declaration.uri), Escape::Attribute);
        bytes_ += '"';
    }
    for (const Attribute& attribute : attributes) {
        bytes_ += ' ';
        if (!view(attribute.uri).empty()) {
            appendPrefix(bytes_, attribute.number);
            bytes_ += ':';
        }
        appendUtf8(bytes_, attribute.localName, Escape::None);
        bytes_ += "=\"";
        appendUtf8(bytes_, view(attribute.value), Escape::Attribute);
        bytes_ += '"';
    }
    bytes_ += '>';
}

// Relies on scopes_.back() being the entry this element's startTag pushed, which holds because
// inner elements have popped theirs by now.
void XSECCanonSMEV::endTag(const xercesc::DOMElement* element) {
    bytes_ += "</";
    appendPrefix(bytes_, scopes_.back().number);
    bytes_ += ':';
    appendUtf8(bytes_, view(element->getLocalName()), Escape::None);
    bytes_ += '>';
    // Each namespace is declared at most once in scope: what this element declared leaves scope with it.
    for (std::size_t i = scopes_.back().begin; i < declarations_.size(); ++i) {
        inScope_.erase(view(declarations_[i].uri));
    }
    // Comes after the loop, which still reads the entries cut here: with begin 3 and five
    // declarations, entries 3 and 4 leave inScope_ and then the list.
    declarations_.resize(scopes_.back().begin);
    scopes_.pop_back();
}

}  // namespace korvo::plugin::xml
