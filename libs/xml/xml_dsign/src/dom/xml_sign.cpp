#include "xml_dsign/constants.h"
#include "xml_dsign/gost_keys.h"
#include "xml_dsign/provider_scope.h"
#include "xml_dsign/xades.h"
#include "xml_dsign/xml_dsign.h"

#include "dom/dom_signing.h"
#include "dom/id_index.h"
#include "dom/reference_chain.h"
#include "xsec/xsec_support.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "process/xml_error.h"
#include "shared/base64.h"
#include "shared/converter.h"

#include <boost/make_shared.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/framework/XSECEnv.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include <memory>
#include <string>

namespace korvo::plugin::xml {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;
using internal::xmlText;

std::wstring newUuid() {
    boost::uuids::random_generator generator;
    return converter::utf8_to_utf16(boost::uuids::to_string(generator()));
}

bool is512(const crypto::ICertificate& certificate) {
    return certificate.hashAlgorithm() == oid::cpGostR3411_12_512;
}

// The signed element and the value the Reference points to: the handed-in element, by its Id (one it is given when
// it has none), else the first element carrying the Id value asked for, else none (the whole document).
struct Target {
    boost::optional<XmlElement> element;
    std::wstring id;
};

// An Id value the Reference would name that another element carries too: the library, and every verifier, would
// take the first of them, which need not be the element the request selected and the dialog showed. Refused before
// anything is signed.
void ensureUnique(const internal::IdIndex& ids, const std::wstring& id) {
    if (ids.count(xmlText(id)) <= 1) {
        return;
    }
    const std::string text = converter::utf16_to_utf8(id);
    const exception::ApplicationException e(exception::ApplicationErrors::invalidDataFormat);
    exception::setValue(e, text);
    boost::throw_exception(e << exception::Message_(text), boost::source_location(__FILE__, __LINE__, "signXml"));
}

// Gives the element the request's Id attribute with a new value, in the prefix's namespace where one is bound.
std::wstring addId(XmlElement& elementToSign, const std::wstring& idName, const SignatureContext& context) {
    const std::wstring id = L"SigId-" + newUuid();
    // A prefixed name whose prefix is bound where the element stands goes into that namespace, as the written
    // document will read back: otherwise the canonical form signed here (without the prefix's declaration) would
    // differ from the one of the written document, and no one could verify it.
    auto* element = static_cast<xercesc::DOMElement*>(elementToSign);
    const XMLCh* ns =
        context.referenceNS.empty() ? nullptr : element->lookupNamespaceURI(xmlText(context.referenceNS).c_str());
    if (ns != nullptr) {
        element->setAttributeNS(ns, xmlText(idName).c_str(), xmlText(id).c_str());
    } else {
        elementToSign.setAttributeImpl(idName.c_str(), id);
    }
    return id;
}

// The element the request selected keeps its own Id in the request's Id attribute, or is given one; a referenceURI
// names the element that carries the value in any Id attribute. The value's one carrier is marked for the library.
Target findTarget(XmlDocument& document, boost::optional<XmlElement>& elementToSign, const std::wstring& idName,
                  const SignatureContext& context) {
    Target target;
    if (elementToSign) {
        target.element = elementToSign;
        const auto id = elementToSign->getAttributeImpl(idName.c_str());
        target.id = id ? *id : addId(*elementToSign, idName, context);
    } else if (!context.referenceURI.empty()) {
        target.id = converter::utf8_to_utf16(context.referenceURI);
    }
    if (target.id.empty()) {
        return target;
    }
    const internal::IdIndex ids(document);
    ensureUnique(ids, target.id);
    if (const internal::IdIndex::Carriers* carriers = ids.find(xmlText(target.id)); carriers && !elementToSign) {
        target.element = XmlElement(carriers->elements.front());
    }
    internal::markId(ids, xmlText(target.id));
    return target;
}

// Every digest and the signature value go through the provider of the signer's key, never another's.
boost::shared_ptr<crypto::IProvider> signerProvider(const crypto::ICertificate& certificate) {
    auto provider = certificate.provider(true);
    if (!provider) {
        boost::throw_exception(CryptoException(CryptoErrors::XmlCryptoProviderNotFound),
                               boost::source_location(__FILE__, __LINE__, "signXml"));
    }
    return provider;
}

// The target, refused when the receiving element is the signed element or inside it.
Target receivableTarget(XmlDocument& document, boost::optional<XmlElement>& elementToSign,
                        const boost::optional<XmlElement>& signToElement, const std::wstring& idName,
                        const SignatureContext& context) {
    Target target = findTarget(document, elementToSign, idName, context);
    if (target.element && signToElement &&
        (*signToElement == *target.element || target.element->hasRecursiveChild(*signToElement))) {
        KORVO_THROW(exception::XmlException(make_error_code(XmlError::InvalidSignToElementXPath)));
    }
    return target;
}

// A new signature. The signed element is found by the Id findTarget marked; the XAdES properties, the signature's
// own, by their plain "Id", which the library knows.
void setUpSignature(DSIGSignature& signature, const std::u16string& prefix) {
    signature.setIdByAttributeName(true);
    signature.setDSIGNSPrefix(prefix.c_str());
    signature.setPrettyPrint(false);
}

// The signature element with its SignedInfo's algorithms and, when asked, the signer's certificate.
xercesc::DOMElement* blankSignature(DSIGSignature& signature, xercesc::DOMDocument* dom,
                                    const crypto::ICertificate& certificate, const SignatureContext& context) {
    const std::u16string canonicalization =
        xmlText(context.canonicalization.empty() ? crypto::constant::uri_exc_c14n_noc : context.canonicalization);
    const XMLCh* signatureMethod = is512(certificate) ? constant::xmldsig_cpxmlsec_gostr34102012_gostr34112012_512
                                                      : constant::xmldsig_cpxmlsec_gostr34102012_gostr34112012_256;
    xercesc::DOMElement* element = signature.createBlankSignature(dom, canonicalization.c_str(), signatureMethod);
    if (context.addKeyInfo) {
        signature.appendX509Data()->appendX509Certificate(xmlText(base64::encode(certificate.raw())).c_str());
    }
    return element;
}

// The XAdES qualifying properties in the signature's object, and the Reference to them.
void addXades(XmlDocument& document, DSIGSignature& signature, xercesc::DOMElement* element,
              const boost::shared_ptr<crypto::IProvider>& provider,
              const boost::shared_ptr<crypto::ICertificate>& certificate, const XMLCh* digestMethod,
              const SignatureContext& context) {
    const std::wstring signedPropertiesId = newUuid() + L"-signedprops";
    XmlElement signatureElement(element);
    const std::wstring digestText = converter::utf8_to_utf16(internal::utf8(digestMethod));
    XadesTsignature(document, provider, certificate, digestText, signedPropertiesId,
                    converter::utf8_to_utf16(internal::utf8(signature.getDSIGNSPrefix())),
                    crypto::constant::uri_exc_c14n_noc_w, context.timestamp, signatureElement);
    signature.createReference((u"#" + xmlText(signedPropertiesId)).c_str(), digestMethod,
                              xmlText(std::wstring(constant::signed_properties_reference_type)).c_str());
}

XmlElement sign(XmlDocument& document, boost::optional<XmlElement>& elementToSign,
                boost::optional<XmlElement>& signToElement, const boost::shared_ptr<crypto::ICertificate>& certificate,
                const SignatureContext& context, const internal::CanonicalPieces* streamed) {
    const auto provider = signerProvider(*certificate);
    xercesc::DOMDocument* dom = document;
    const std::u16string prefix = xmlText(std::wstring(constant::xmldsig_prefix));
    // Declared before the provider: the SMEV transforms that the signature owns keep a pointer to it.
    const auto environment = boost::make_shared<XSECEnv>(dom);
    environment->setDSIGNSPrefix(prefix.c_str());
    environment->setIdByAttributeName(true);
    XmlElement root = document.root();

    const std::wstring idName = idAttributeName(context);
    const Target target = receivableTarget(document, elementToSign, signToElement, idName, context);

    XSECProvider library;
    const internal::ProvidedSignature owned = internal::provided(library, library.newSignature());
    DSIGSignature* signature = owned.get();
    setUpSignature(*signature, prefix);
    xercesc::DOMElement* element = blankSignature(*signature, dom, *certificate, context);
    const XMLCh* digestMethod = is512(*certificate) ? constant::xmldsig_cpxmlsec_gostr34112012_512
                                                    : constant::xmldsig_cpxmlsec_gostr34112012_256;
    const std::u16string uri = target.id.empty() ? std::u16string() : u"#" + xmlText(target.id);
    DSIGReference* reference = signature->createReference(uri.c_str(), digestMethod);
    internal::addTransforms(*reference, context.transforms, *environment, dom, streamed);
    if (context.xades) {
        addXades(document, *signature, element, provider, certificate, digestMethod, context);
    }

    // Signed where it will stay, as the receiving element's last child (the document element's without one): an
    // inclusive canonical form of the SignedInfo, and the XAdES properties' digest, take in the namespaces declared
    // around it, so a signature computed elsewhere and moved there afterwards would not verify.
    static_cast<xercesc::DOMElement*>(signToElement ? *signToElement : root)->insertBefore(element, nullptr);
    signature->setPrettyPrint(false);
    signature->setSigningKey(new PrivateKey(certificate, provider));
    const ProviderScope scope(provider);
    signature->sign();
    return XmlElement(element);
}

}  // namespace

std::wstring idAttributeName(const SignatureContext& context) {
    const std::wstring local = constant::xmldsig_id_attribute_name;
    return context.referenceNS.empty() ? local : converter::utf8_to_utf16(context.referenceNS) + L":" + local;
}

XmlElement signXml(XmlDocument& document, boost::optional<XmlElement>& elementToSign,
                   boost::optional<XmlElement>& signToElement,
                   const boost::shared_ptr<crypto::ICertificate>& certificate, const SignatureContext& context) {
    boost::optional<XmlElement> result;
    internal::translateFailures(
        [&] { result = sign(document, elementToSign, signToElement, certificate, context, nullptr); }, "xml signature ",
        CryptoErrors::XmlSignatureFailed, "signXml");
    return *result;
}

XmlElement internal::signStandIn(XmlDocument& standIn, boost::optional<XmlElement> elementToSign, XmlElement receiver,
                                 const CanonicalPieces& canonical,
                                 const boost::shared_ptr<crypto::ICertificate>& certificate,
                                 const SignatureContext& context) {
    boost::optional<XmlElement> signToElement = receiver;
    boost::optional<XmlElement> result;
    internal::translateFailures(
        [&] { result = sign(standIn, elementToSign, signToElement, certificate, context, &canonical); },
        "xml signature ", CryptoErrors::XmlSignatureFailed, "signXml");
    return *result;
}

}  // namespace korvo::plugin::xml
