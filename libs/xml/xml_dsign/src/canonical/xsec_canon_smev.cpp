/*
 * Produces the SMEV canonical form of a document or subtree piece by piece, as the xsec library
 * asks for it through processNextNode. That method first checks the namespaces of the whole
 * subtree, then lets step and advance walk it without recursion and copies what SmevWriter put
 * into bytes_ to the library's buffer. The walk's place between calls is the pair node_ and
 * returning_: a node, and whether its children are already done.
 */
#include "xml_dsign/xsec_canon_smev.h"

#include "canonical/canonical_text.h"
#include "canonical/document_order.h"
#include "canonical/smev_writer.h"
#include "xsec/xsec_support.h"

#include "shared/converter.h"
#include "xml_document/xml_text.h"

#include <xercesc/dom/DOM.hpp>

#include <algorithm>
#include <string_view>

namespace korvo::plugin::xml {
namespace {

// A lower bound for a piece, not a limit: the walk stops after the step that reaches it, so one
// long text can make a piece much larger.
constexpr std::size_t stepBytes = 16 * 1024;

bool hasNamespace(const xercesc::DOMNode* element) {
    return !internal::textOf(element->getNamespaceURI()).empty();
}

// The first element of the subtree, in document order, that has no namespace.
const xercesc::DOMElement* elementWithoutNamespace(const xercesc::DOMNode* start) {
    return internal::firstElement(start, [](const xercesc::DOMElement* element) { return !hasNamespace(element); });
}

}  // namespace

XSECCanonSMEV::XSECCanonSMEV(xercesc::DOMDocument* document)
    : XSECCanon(document), start_(document), node_(document), writer_(std::make_unique<internal::SmevWriter>(bytes_)) {}

XSECCanonSMEV::XSECCanonSMEV(xercesc::DOMDocument* document, xercesc::DOMNode* startNode)
    : XSECCanon(document, startNode),
      start_(startNode),
      node_(startNode),
      writer_(std::make_unique<internal::SmevWriter>(bytes_)) {}

XSECCanonSMEV::~XSECCanonSMEV() = default;

XMLSize_t XSECCanonSMEV::processNextNode() {
    bytes_.clear();
    // The check runs once and before the first byte, so a refused document leaves no partial
    // output. Setting m_allNodesDone first makes a later call after the exception return 0 bytes
    // instead of walking on.
    if (!checked_) {
        checked_ = true;
        if (const xercesc::DOMNode* element = elementWithoutNamespace(start_)) {
            m_allNodesDone = true;
            internal::fail(crypto::exception::CryptoErrors::XmlCanonicalizationFailed,
                           "element without a namespace: " + internal::utf8(element->getNodeName()), "processNextNode");
        }
    }
    // The loop goes on over nodes that write nothing, so a piece of 0 bytes means that the walk
    // has ended.
    while (!m_allNodesDone && bytes_.size() < stepBytes) {
        step();
    }
    m_buffer.sbMemcpyIn(bytes_.data(), bytes_.size());
    m_bufferLength = bytes_.size();
    m_bufferPoint = 0;
    return m_bufferLength;
}

// For <a>x</a> the steps are: start tag of a; text x; x again on the way back, writing nothing;
// end tag of a. The returning_ tests keep text from being written twice.
void XSECCanonSMEV::step() {
    switch (node_->getNodeType()) {
        case xercesc::DOMNode::ELEMENT_NODE: {
            const auto* element = static_cast<const xercesc::DOMElement*>(node_);
            returning_ ? endTag(element) : startTag(element);
            break;
        }
        case xercesc::DOMNode::TEXT_NODE:
        case xercesc::DOMNode::CDATA_SECTION_NODE: {
            if (!returning_) {
                writer_->text(internal::textOf(node_->getNodeValue()));
            }
            break;
        }
        case xercesc::DOMNode::COMMENT_NODE:
        case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE:
        case xercesc::DOMNode::DOCUMENT_TYPE_NODE:
            // Marks the node as done before advance, which then passes over it and any children,
            // such as those of a document type.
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
        returning_ = true;
        return;
    }
    // The start node is tested before its siblings, so a walk begun at an element inside a
    // document does not run on into the elements after it.
    if (node_ == start_) {
        m_allNodesDone = true;
    } else if (node_->getNextSibling() != nullptr) {
        node_ = node_->getNextSibling();
        returning_ = false;
    } else {
        // returning_ stays true here, so the parent's next step writes its end tag.
        node_ = node_->getParentNode();
    }
}

void XSECCanonSMEV::startTag(const xercesc::DOMElement* element) {
    std::vector<internal::SmevWriter::Attribute> attributes;
    const xercesc::DOMNamedNodeMap* nodes = element->getAttributes();
    const XMLSize_t count = nodes == nullptr ? 0 : nodes->getLength();
    for (XMLSize_t i = 0; i < count; ++i) {
        const auto* attribute = static_cast<const xercesc::DOMAttr*>(nodes->item(i));
        // The input's declarations are never written: the output declares its own prefixes.
        if (internal::isNamespaceDeclaration(attribute)) {
            continue;
        }
        // The DOM gives a null local name for an attribute created without namespace support; its
        // full name serves then.
        const XMLCh* local = attribute->getLocalName();
        attributes.push_back({internal::textOf(attribute->getNamespaceURI()),
                              internal::textOf(local != nullptr ? local : attribute->getName()),
                              internal::textOf(attribute->getValue())});
    }
    writer_->startElement(internal::textOf(element->getNamespaceURI()), internal::textOf(element->getLocalName()),
                          attributes);
}

void XSECCanonSMEV::endTag(const xercesc::DOMElement* element) {
    writer_->endElement(internal::textOf(element->getLocalName()));
}

}  // namespace korvo::plugin::xml
