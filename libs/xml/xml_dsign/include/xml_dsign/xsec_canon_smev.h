#pragma once

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/canon/XSECCanon.hpp>

#include <memory>
#include <string>

namespace korvo::plugin::xml {

namespace internal {
class SmevWriter;
}  // namespace internal

// The canonical form of the transform "urn://smev-gov-ru/xmldsig/transform" and of the "normalize" method, a public
// format that other systems compute byte for byte: UTF-8 without declaration; comments, processing instructions and
// white-space-only text left out; every element prefix replaced by ns1, ns2, ... (numbered through the whole output,
// never reused after its scope ends), declared where first needed, unused declarations dropped; qualified attributes
// by (namespace, local name) before plain ones by local name; empty elements as start and end tag; CDATA as escaped
// text; text and attribute values escaped as Canonical XML 1.0 escapes them.
//
// Read it with outputBuffer until it gives 0. Every element must be in a namespace: otherwise the first read throws
// CryptoException 30037 and nothing is written. The document is only read, never changed, and must outlive this.
class XSECCanonSMEV : public XSECCanon {
public:
    // The whole document.
    explicit XSECCanonSMEV(xercesc::DOMDocument* document);
    // The subtree of the start node; its ancestors contribute nothing, not even their namespaces.
    XSECCanonSMEV(xercesc::DOMDocument* document, xercesc::DOMNode* startNode);
    ~XSECCanonSMEV() override;

    XSECCanonSMEV(const XSECCanonSMEV&) = delete;
    XSECCanonSMEV& operator=(const XSECCanonSMEV&) = delete;

protected:
    // Refills the base's buffer with the bytes of the next nodes; sets the all-done flag after the last one.
    XMLSize_t processNextNode() override;

private:
    // One step of the walk: the bytes of the node to visit, then the move to the next one.
    void step();
    void startTag(const xercesc::DOMElement* element);
    void endTag(const xercesc::DOMElement* element);
    void advance();

    xercesc::DOMNode* start_;
    xercesc::DOMNode* node_;
    bool returning_ = false;
    bool checked_ = false;
    std::string bytes_;
    std::unique_ptr<internal::SmevWriter> writer_;
};

}  // namespace korvo::plugin::xml
