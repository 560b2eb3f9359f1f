#include "xml_dsign/constants.h"
#include "xml_dsign/gost_keys.h"
#include "xml_dsign/provider_scope.h"
#include "xml_dsign/smev_transform.h"
#include "xml_dsign/xml_dsign.h"

#include "dom/dom_verification.h"
#include "dom/id_index.h"
#include "xsec/xsec_support.h"

#include "crypto_core/crypto_constants.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/converter.h"
#include "xml_document/oasis.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGKeyInfoList.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/framework/XSECEnv.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/framework/XSECURIResolver.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvo::plugin::xml {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using exception::ApplicationErrors;
using exception::ApplicationException;

constexpr char function[] = "verifyXmlSignatures";
constexpr char16_t manifestType[] = u"http://www.w3.org/2000/09/xmldsig#Manifest";

// The library would open http, https and file URIs of References and KeyInfo retrieval methods; nothing outside
// the document is ever read here, whatever a signature names.
class RefusingResolver : public XSECURIResolver {
public:
    xercesc::BinInputStream* resolveURI(const XMLCh*) override {
        throw XSECException(XSECException::ErrorOpeningURI, "only same-document references are read");
    }
    void setBaseURI(const XMLCh*) override {}
    XSECURIResolver* clone() override { return new RefusingResolver; }
};

template <class E>
[[noreturn]] void refuse(const E& e, const std::string& text, int line) {
    exception::setValue(e, text);
    boost::throw_exception(e << exception::Message_(text), boost::source_location(__FILE__, line, function));
}

bool sameDocument(std::u16string_view uri) {
    return uri.empty() || (uri.size() > 1 && uri[0] == u'#' && uri.find(u'(') == std::u16string_view::npos);
}

bool acceptedTransform(const std::wstring& uri) {
    namespace c = crypto::constant;
    static const std::vector<std::wstring> accepted = {
        converter::utf8_to_utf16(c::uri_envelope),
        c::uri_exc_c14n_noc_w,
        L"http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
        L"http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
        L"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
        L"http://www.w3.org/2006/12/xml-c14n11",
        L"http://www.w3.org/2006/12/xml-c14n11#WithComments",
        c::uri_smev_transform_w,
    };
    return std::find(accepted.begin(), accepted.end(), uri) != accepted.end();
}

bool inSignatureNamespace(const xercesc::DOMNode* node) {
    const XMLCh* ns = node->getNamespaceURI();
    return ns != nullptr && std::u16string_view(ns) == std::u16string_view(DSIGConstants::s_unicodeStrURIDSIG);
}

bool isDs(const xercesc::DOMNode* node, std::u16string_view local) {
    return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && inSignatureNamespace(node) &&
           std::u16string_view(node->getLocalName()) == local;
}

// The child elements of that name in the signature's namespace, read from the DOM itself: a list of the document's
// (XmlElement::children) is kept by the document and found again in a pool that slows with every list made, and
// there would be several per Reference.
std::vector<xercesc::DOMElement*> dsChildren(const xercesc::DOMElement* parent, std::u16string_view local) {
    std::vector<xercesc::DOMElement*> found;
    for (xercesc::DOMElement* child = parent->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (isDs(child, local)) {
            found.push_back(child);
        }
    }
    return found;
}

[[noreturn]] void refuseStructure(const xercesc::DOMElement* child, const xercesc::DOMElement* parent, int line) {
    refuse(ApplicationException(ApplicationErrors::invalidDataFormat),
           internal::utf8(child->getNodeName()) + " in " + internal::utf8(parent->getNodeName()), line);
}

// Where the signature's schema names its own elements alone, an element of another namespace is refused: the library
// and other readers would each skip it, fail on it or take it in their own way, and so digest another chain than
// the one judged here.
void ownElementsOnly(const xercesc::DOMElement* parent) {
    for (const xercesc::DOMElement* child = parent->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (!inSignatureNamespace(child)) {
            refuseStructure(child, parent, __LINE__);
        }
    }
}

// The chain of a Reference as it is digested: ds:Transform elements alone inside ds:Transforms, and the SMEV
// transform, which is attached after the library's own, nowhere but at the end.
void checkChain(const xercesc::DOMElement* reference) {
    ownElementsOnly(reference);
    for (const xercesc::DOMElement* transforms = reference->getFirstElementChild(); transforms != nullptr;
         transforms = transforms->getNextElementSibling()) {
        if (!isDs(transforms, u"Transforms")) {
            continue;
        }
        static const std::u16string smevUri = internal::xmlText(std::wstring(crypto::constant::uri_smev_transform_w));
        const XMLCh* smevSeen = nullptr;
        for (const xercesc::DOMElement* transform = transforms->getFirstElementChild(); transform != nullptr;
             transform = transform->getNextElementSibling()) {
            if (!isDs(transform, u"Transform")) {
                refuseStructure(transform, transforms, __LINE__);
            }
            const XMLCh* algorithm = transform->getAttribute(u"Algorithm");
            const bool smev = smevUri == algorithm;
            if (smevSeen != nullptr && !smev) {
                refuse(ApplicationException(ApplicationErrors::invalidDataFormat),
                       internal::utf8(smevSeen) + " before " + internal::utf8(algorithm), __LINE__);
            }
            if (smev) {
                smevSeen = algorithm;
            }
        }
    }
}

void checkReference(const xercesc::DOMElement* reference) {
    const XMLCh* uri = reference->getAttributeNode(u"URI") != nullptr ? reference->getAttribute(u"URI") : nullptr;
    if (uri == nullptr || !sameDocument(uri)) {
        refuse(ApplicationException(ApplicationErrors::invalidDataFormat),
               uri != nullptr ? internal::utf8(uri) : std::string("a Reference without URI"), __LINE__);
    }
    for (const xercesc::DOMElement* transforms : dsChildren(reference, u"Transforms")) {
        for (xercesc::DOMElement* transform : dsChildren(transforms, u"Transform")) {
            // One without an algorithm is the library's to refuse.
            const auto algorithm = XmlElement(transform).getAttributeImpl(L"Algorithm");
            if (algorithm && !acceptedTransform(*algorithm)) {
                refuse(CryptoException(CryptoErrors::AlgorithmNotFound), converter::utf16_to_utf8(*algorithm),
                       __LINE__);
            }
        }
    }
}

// Before the library reads the signature, every Reference it would load: those inside the signature (of SignedInfo
// and of manifests in its objects) and those of every ds:Manifest elsewhere in the document that a Reference of Type
// Manifest names, in turn. Each points into the document, and only canonicalisation, the enveloped-signature and the
// SMEV transforms are applied: XPath and XSLT would run code of the document's author, other URIs would be fetched.
// Gives the Id values they name.
std::vector<std::u16string> checkReferences(const XmlElement& signature, const internal::IdIndex& ids) {
    const std::u16string ns = internal::xmlText(std::wstring(constant::xmldsig_namespace));
    std::vector<xercesc::DOMElement*> references;
    // Item by item up to the first none: the list's length is a walk of the whole subtree each time it is asked.
    const auto referencesIn = [&](xercesc::DOMElement* element) {
        xercesc::DOMNodeList* found = element->getElementsByTagNameNS(ns.c_str(), u"Reference");
        xercesc::DOMNode* node = nullptr;
        for (XMLSize_t i = 0; (node = found->item(i)) != nullptr; ++i) {
            references.push_back(static_cast<xercesc::DOMElement*>(node));
        }
    };
    xercesc::DOMElement* const own = signature;
    ownElementsOnly(own);
    for (const xercesc::DOMElement* child = own->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (isDs(child, u"SignedInfo")) {
            ownElementsOnly(child);
        }
    }
    referencesIn(own);
    std::unordered_set<const xercesc::DOMElement*> manifests;
    std::vector<std::u16string> named;
    for (std::size_t i = 0; i < references.size(); ++i) {
        checkReference(references[i]);
        checkChain(references[i]);
        const xercesc::DOMNode* parent = references[i]->getParentNode();
        if (isDs(parent, u"Manifest") && manifests.insert(static_cast<const xercesc::DOMElement*>(parent)).second) {
            ownElementsOnly(static_cast<const xercesc::DOMElement*>(parent));
        }
        const std::u16string_view uri(references[i]->getAttribute(u"URI"));
        if (uri.empty()) {
            continue;
        }
        named.emplace_back(uri.substr(1));
        const internal::IdIndex::Carriers* carriers = ids.find(named.back());
        if (carriers == nullptr || std::u16string_view(references[i]->getAttribute(u"Type")) != manifestType) {
            continue;
        }
        for (xercesc::DOMElement* manifest : carriers->elements) {
            if (isDs(manifest, u"Manifest") && manifests.insert(manifest).second) {
                ownElementsOnly(manifest);
                referencesIn(manifest);
            }
        }
    }
    return named;
}

// A value that more than one element carries, among the ones the References name: the library would take the first
// of them, wherever a page moved the signed one to.
const std::u16string* sharedId(const std::vector<std::u16string>& named, const internal::IdIndex& ids) {
    for (const std::u16string& value : named) {
        if (ids.count(value) > 1) {
            return &value;
        }
    }
    return nullptr;
}

// Signers that name their Id attribute with a prefix (a request's referenceNS) point to an attribute in that
// prefix's namespace, which the library finds only once that namespace is registered with the name "Id". Registered
// for the attributes that carry a value a Reference of this signature points to, and for nothing else.
void registerReferencedIdNamespaces(DSIGSignature& loaded, const std::vector<std::u16string>& named,
                                    const internal::IdIndex& ids) {
    std::unordered_set<std::u16string> registered;
    for (const std::u16string& value : named) {
        if (const internal::IdIndex::Carriers* carriers = ids.find(value)) {
            for (const std::u16string& ns : carriers->namespaces) {
                if (registered.insert(ns).second) {
                    loaded.registerIdAttributeNameNS(ns.c_str(), u"Id");
                }
            }
        }
    }
}

// The library finds the element of a "#id" by the DOM's own Id attributes first, and only then by walking the
// document for an attribute of an Id name, once per Reference: many References would make that walk quadratic. The
// attributes it would find that way, of values one element alone carries (a value that several carry is refused
// without a digest), become the DOM's Id attributes, which it finds at once: the same element.
void markReferencedIds(const std::vector<std::u16string>& named, const internal::IdIndex& ids,
                       std::unordered_set<std::u16string>& marked) {
    for (const std::u16string& value : named) {
        const internal::IdIndex::Carriers* carriers = ids.find(value);
        if (carriers == nullptr || ids.count(value) != 1 || !marked.insert(value).second) {
            continue;
        }
        for (xercesc::DOMElement* element : carriers->elements) {
            xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
            for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
                auto* attribute = static_cast<xercesc::DOMAttr*>(attributes->item(i));
                const std::u16string_view name(attribute->getNodeName());
                const bool byName = attribute->getNamespaceURI() == nullptr && (name == u"Id" || name == u"id");
                const bool byNamespace =
                    attribute->getNamespaceURI() != nullptr && std::u16string_view(attribute->getLocalName()) == u"Id";
                if ((byName || byNamespace) && value == attribute->getValue()) {
                    element->setIdAttributeNode(attribute, true);
                }
            }
        }
    }
}

// The SMEV transform elements of the signature's References, which the library does not know: taken out of the
// DOM while it reads the signature, put back at their places before anything is canonicalised, and replaced in the
// library's transform chains by our own transform. Only those the library would have read as transforms: elements
// of the signature's namespace all the way down, the others being refused before.
class SmevTransforms {
public:
    explicit SmevTransforms(const XmlElement& signature) {
        std::size_t index = 0;
        try {
            for (const xercesc::DOMElement* signedInfo : dsChildren(signature, u"SignedInfo")) {
                for (const xercesc::DOMElement* reference : dsChildren(signedInfo, u"Reference")) {
                    for (const xercesc::DOMElement* transforms : dsChildren(reference, u"Transforms")) {
                        for (xercesc::DOMElement* element : dsChildren(transforms, u"Transform")) {
                            const XmlElement transform(element);
                            if (transform.attribute<std::wstring>(L"Algorithm") ==
                                crypto::constant::uri_smev_transform_w) {
                                found_.push_back({index, transform, nullptr, nullptr});
                            }
                        }
                    }
                    ++index;
                }
            }
        } catch (const std::exception& e) {
            // The library then decides on the transform without an algorithm; those before it still count.
            BOOST_LOG_TRIVIAL(info) << "applySignatureTransforms: " << boost::diagnostic_information(e);
        }
    }

    ~SmevTransforms() { putBack(); }

    SmevTransforms(const SmevTransforms&) = delete;
    SmevTransforms& operator=(const SmevTransforms&) = delete;

    void takeOut() {
        for (Found& found : found_) {
            xercesc::DOMElement* element = found.element;
            found.parent = element->getParentNode();
            found.next = element->getNextSibling();
            found.parent->removeChild(element);
        }
    }

    // In reverse, so that each element finds the sibling it stood before.
    void putBack() {
        for (auto found = found_.rbegin(); found != found_.rend(); ++found) {
            if (found->parent != nullptr) {
                found->parent->insertBefore(found->element, found->next);
                found->parent = nullptr;
            }
        }
    }

    // Each at the end of its own Reference's chain, where the format puts it.
    void attach(DSIGSignature& signature, const XSECEnv& environment, xercesc::DOMDocument* document) const {
        DSIGReferenceList* references = signature.getReferenceList();
        for (const Found& found : found_) {
            DSIGTransformList* transforms =
                found.reference < references->getSize() ? references->item(found.reference)->getTransforms() : nullptr;
            if (transforms == nullptr) {
                throw XSECException(XSECException::TransformError, "the SMEV transform has no Reference");
            }
            auto transform = std::make_unique<DSIGTransformSMEV>(&environment);
            transform->createBlankTransform(document);
            transforms->addTransform(transform.release());
        }
    }

private:
    struct Found {
        std::size_t reference;
        XmlElement element;
        xercesc::DOMNode* parent;
        xercesc::DOMNode* next;
    };
    std::vector<Found> found_;
};

// What a Reference of SignedInfo digests and how, as one text: its URI, its transforms and its digest method; none for
// one that reads a manifest or whose transforms or method carry parameters, which are not compared.
boost::optional<std::u16string> contentKey(const xercesc::DOMElement* reference) {
    std::u16string key;
    const auto append = [&key](const xercesc::DOMElement* element, const XMLCh* name) {
        const xercesc::DOMAttr* attribute = element->getAttributeNode(name);
        key += attribute != nullptr ? u'+' : u'-';
        key += attribute != nullptr ? attribute->getValue() : u"";
        key += u'\0';
    };
    append(reference, u"URI");
    if (reference->getAttributeNode(u"Type") != nullptr) {
        return boost::none;
    }
    for (const xercesc::DOMElement* child = reference->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (isDs(child, u"Transforms")) {
            for (const xercesc::DOMElement* transform = child->getFirstElementChild(); transform != nullptr;
                 transform = transform->getNextElementSibling()) {
                if (transform->getFirstElementChild() != nullptr) {
                    return boost::none;
                }
                append(transform, u"Algorithm");
            }
        } else if (isDs(child, u"DigestMethod")) {
            if (child->getFirstElementChild() != nullptr) {
                return boost::none;
            }
            key += u'|';
            append(child, u"Algorithm");
        }
    }
    return key;
}

// The Base64 text of a Reference's digest value without its white space, which a decoder skips.
std::u16string digestValueText(const xercesc::DOMElement* reference) {
    std::u16string text;
    for (const xercesc::DOMElement* child = reference->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling()) {
        if (isDs(child, u"DigestValue") && child->getTextContent() != nullptr) {
            for (const XMLCh* c = child->getTextContent(); *c != 0; ++c) {
                if (*c != u' ' && *c != u'\t' && *c != u'\n' && *c != u'\r') {
                    text += *c;
                }
            }
        }
    }
    return text;
}

// References of SignedInfo that name the same content through the same transforms and digest method digest the same
// bytes: the library digests each such content once, however many References repeat it (it would digest them one by
// one, each in full). False when two of them carry different digest values, which cannot both hold.
bool digestEachContentOnce(DSIGSignature& loaded, const XmlElement& signature) {
    std::vector<const xercesc::DOMElement*> references;
    for (const xercesc::DOMElement* child = static_cast<xercesc::DOMElement*>(signature)->getFirstElementChild();
         child != nullptr; child = child->getNextElementSibling()) {
        if (isDs(child, u"SignedInfo")) {
            for (const xercesc::DOMElement* reference = child->getFirstElementChild(); reference != nullptr;
                 reference = reference->getNextElementSibling()) {
                if (isDs(reference, u"Reference")) {
                    references.push_back(reference);
                }
            }
        }
    }
    DSIGReferenceList* list = loaded.getReferenceList();
    if (list == nullptr || list->getSize() != references.size()) {
        return true;  // not the References read here: left to the library
    }
    std::unordered_map<std::u16string, std::u16string> digests;  // content: its digest value
    std::vector<DSIGReferenceList::size_type> repeated;
    for (std::size_t i = 0; i < references.size(); ++i) {
        const auto key = contentKey(references[i]);
        if (!key) {
            continue;
        }
        const auto [first, added] = digests.emplace(*key, digestValueText(references[i]));
        if (!added) {
            if (first->second != digestValueText(references[i])) {
                return false;
            }
            repeated.push_back(i);
        }
    }
    for (auto i = repeated.rbegin(); i != repeated.rend(); ++i) {
        delete list->removeReference(*i);
    }
    return true;
}

// The certificate text of the signature: the first BinarySecurityToken beside it in a WS-Security header, else the
// first X.509 certificate of its KeyInfo; none when it carries neither.
boost::optional<std::u16string> certificateText(const XmlElement& signature, const DSIGSignature& loaded) {
    auto* parent = static_cast<xercesc::DOMElement*>(signature)->getParentNode();
    const std::u16string wsse = internal::xmlText(std::wstring(constant::wsseNamespace));
    if (parent != nullptr && parent->getNamespaceURI() != nullptr && wsse == parent->getNamespaceURI()) {
        xercesc::DOMNodeList* tokens =
            static_cast<xercesc::DOMElement*>(parent)->getElementsByTagNameNS(wsse.c_str(), u"BinarySecurityToken");
        if (tokens->getLength() == 0 || tokens->item(0)->getTextContent() == nullptr) {
            return boost::none;
        }
        return std::u16string(tokens->item(0)->getTextContent());
    }
    const DSIGKeyInfoList* keyInfo = loaded.getKeyInfoList();
    for (DSIGKeyInfoList::size_type i = 0; i < keyInfo->getSize(); ++i) {
        const DSIGKeyInfo* item = keyInfo->item(i);
        if (item->getKeyInfoType() == DSIGKeyInfo::KEYINFO_X509) {
            const XMLCh* text = static_cast<const DSIGKeyInfoX509*>(item)->getCertificateItem(0);
            return std::u16string(text != nullptr ? text : u"");
        }
    }
    return boost::none;
}

std::vector<SignatureInfo> verify(XmlDocument& document, const Verifier& verifier,
                                  const internal::PreparedDigests* prepared) {
    xercesc::DOMDocument* dom = document;
    // Declared before the provider: the SMEV transforms that its signatures own keep a pointer to it.
    const auto environment = boost::make_shared<XSECEnv>(dom);
    XSECProvider library;
    RefusingResolver resolver;
    library.setDefaultURIResolver(&resolver);

    // A skeleton holds the signatures alone: how many elements carry an Id is counted in the whole document.
    const internal::IdIndex ids = prepared != nullptr ? internal::IdIndex(dom, *prepared->ids) : internal::IdIndex(dom);
    std::vector<SignatureInfo> rows;
    std::unordered_set<std::u16string> marked;
    std::size_t index = 0;
    for (const XmlElement& element : document.elementsByTagNameNS(constant::xmldsig_namespace, L"Signature")) {
        // Declared before the signature, which reads from it until it is gone.
        std::shared_ptr<void> preparedInput;
        const std::vector<std::u16string> named = checkReferences(element, ids);
        markReferencedIds(named, ids, marked);
        SmevTransforms smev(element);
        const internal::ProvidedSignature owned =
            internal::provided(library, library.newSignatureFromDOM(dom, element));
        DSIGSignature* signature = owned.get();
        // Our own signatures point to their elements by an "Id" attribute that no schema declares.
        signature->setIdByAttributeName(true);
        signature->registerIdAttributeNameNS(internal::xmlText(std::wstring(oasis::idNamespace())).c_str(), u"Id");
        registerReferencedIdNamespaces(*signature, named, ids);
        smev.takeOut();
        signature->load();
        smev.putBack();
        smev.attach(*signature, *environment, dom);
        const bool oneDigestPerContent = digestEachContentOnce(*signature, element);
        if (prepared != nullptr) {
            preparedInput = prepared->prepare(*signature, *environment, index);
        }
        ++index;

        const auto text = certificateText(element, *signature);
        if (!text) {
            continue;
        }
        const auto certificate = PublicKey::readCertificate(text->c_str(), verifier.certificate);
        const auto provider = verifier.provider(certificate);
        if (!provider) {
            boost::throw_exception(CryptoException(CryptoErrors::XmlCryptoProviderNotFound),
                                   boost::source_location(__FILE__, __LINE__, function));
        }
        signature->setSigningKey(new PublicKey(certificate, provider, verifier.hasher));
        bool valid = false;
        if (const std::u16string* shared = sharedId(named, ids)) {
            BOOST_LOG_TRIVIAL(warning) << "validation error: the Id \"" << internal::utf8(shared->c_str())
                                       << "\" is carried by " << ids.count(*shared) << " elements";
        } else if (!oneDigestPerContent) {
            BOOST_LOG_TRIVIAL(warning) << "validation error: References to the same content carry different digests";
        } else {
            const ProviderScope scope(provider);
            valid = signature->verify();
            if (!valid) {
                BOOST_LOG_TRIVIAL(warning) << "validation error: " << internal::utf8(signature->getErrMsgs());
            }
        }
        rows.push_back({certificate, valid});
    }
    return rows;
}

// A signature the library cannot read is a document in no format we verify.
[[noreturn]] void unreadable(const char* kind, const std::string& message, int line) {
    BOOST_LOG_TRIVIAL(warning) << "xml signature verification " << kind << message;
    refuse(ApplicationException(ApplicationErrors::invalidDataFormat), message, line);
}

}  // namespace

std::vector<SignatureInfo> internal::checkSignatures(XmlDocument& document, const Verifier& verifier,
                                                     const PreparedDigests* prepared) {
    try {
        oasis::removeOasisExtensions(document);
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(info) << "removeOasisExtensions: " << boost::diagnostic_information(e);
    }
    try {
        return verify(document, verifier, prepared);
    } catch (const exception::XmlException& e) {
        boost::throw_exception(CryptoException(e.code()), boost::source_location(__FILE__, __LINE__, function));
    } catch (const xercesc::XMLException& e) {
        unreadable("xml-error: ", internal::utf8(e.getMessage()), __LINE__);
    } catch (const xercesc::DOMException& e) {
        unreadable("DOM-error: ", internal::utf8(e.getMessage()), __LINE__);
    } catch (const XSECException& e) {
        unreadable("xsec-error: ", internal::utf8(e.getMsg()), __LINE__);
    } catch (const XSECCryptoException& e) {
        unreadable("xsec-error: ", e.getMsg() != nullptr ? std::string(e.getMsg()) : std::string(), __LINE__);
    }
}

std::vector<SignatureInfo> verifyXmlSignatures(XmlDocument& document, const Verifier& verifier) {
    return internal::checkSignatures(document, verifier, nullptr);
}

}  // namespace korvo::plugin::xml
