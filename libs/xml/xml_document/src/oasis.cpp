/*
 * Moves a signature's certificate between two places: inline in its KeyInfo as X509Data, and in a
 * BinarySecurityToken of the SOAP header's Security element, to which the KeyInfo then refers.
 * securityCreate goes to the token form through extractCertificate, and removeOasisExtensions goes
 * back through replaceOasisReferences. The two directions meet in the token's Id and ValueType:
 * the reference's URI is "#" and that Id, and both ValueType attributes must be equal.
 */
#include "xml_document/oasis.h"

#include "xml_document/soap.h"

#include <stdexcept>

namespace korvo::plugin::xml::oasis {
namespace {

constexpr wchar_t utilityNamespace[] =
    L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr wchar_t utilityPrefix[] = L"wsu";
constexpr wchar_t extensionNamespace[] =
    L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr wchar_t extensionPrefix[] = L"wsse";
constexpr wchar_t signatureNamespace[] = L"http://www.w3.org/2000/09/xmldsig#";
constexpr wchar_t signaturePrefix[] = L"dsig";
constexpr wchar_t x509ValueType[] =
    L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
constexpr wchar_t base64EncodingType[] =
    L"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

// Stops a null before the text is used, since building a std::wstring from null is undefined; what
// becomes the message of the std::logic_error.
const wchar_t* required(const wchar_t* text, const char* what) {
    if (text == nullptr) {
        throw std::logic_error(what);
    }
    return text;
}

}  // namespace

const wchar_t* idNamespace() {
    return utilityNamespace;
}

const wchar_t* idNamespaceName() {
    return utilityPrefix;
}

// Takes the first X509Data out of the signature's KeyInfo and returns the certificate text it
// held. A reference to the id takes its place: id "A" gives the URI "#A". Without a KeyInfo the
// signature stays as it is, and without a certificate no reference is written and the id is not
// looked at.
boost::optional<std::wstring> extractCertificate(const XmlElement& signature, const wchar_t* id) {
    boost::optional<XmlElement> keyInfo = signature.tryFirstChild(L"KeyInfo", L"*");
    if (!keyInfo) {
        return boost::none;
    }
    boost::optional<std::wstring> certificate;
    if (const auto x509Data = keyInfo->tryFirstChild(L"X509Data", signatureNamespace)) {
        if (const auto value = x509Data->tryFirstChild(L"X509Certificate", signatureNamespace)) {
            // Copied out here, because the element that holds the text is erased just below.
            certificate = value->valueImpl();
        }
        keyInfo->eraseChild(*x509Data);
    }
    if (certificate) {
        XmlElement reference = keyInfo->createChild(L"SecurityTokenReference", extensionNamespace, extensionPrefix)
                                   .createChild(L"Reference", extensionNamespace, extensionPrefix);
        reference.setAttributeImpl(L"URI", L"#" + std::wstring(required(id, "extractCertificate: no id")));
        reference.setAttributeImpl(L"ValueType", x509ValueType);
    }
    return certificate;
}

void setOasisId(XmlElement& element, const wchar_t* id) {
    element.setAttributeImpl(L"Id", required(id, "setOasisId: no id"), utilityNamespace, utilityPrefix);
}

// The actor serves twice: as the actor attribute of the Security element and as the Id of the
// token. The same string goes to extractCertificate, so the reference left in the signature leads
// to this token. A signature without a certificate gets a Security element without a token.
XmlElement securityCreate(XmlDocument& document, XmlElement& signature, const wchar_t* actor) {
    XmlElement header = soap::getHeader(document);
    XmlElement security = header.createChild(L"Security", extensionNamespace, extensionPrefix);
    security.setAttributeImpl(L"actor", required(actor, "securityCreate: no actor"), soap::xmlNamespace(),
                              soap::xmlNamespaceName());
    if (const auto certificate = extractCertificate(signature, actor)) {
        XmlElement token = security.createChild(L"BinarySecurityToken", extensionNamespace, extensionPrefix);
        setOasisId(token, actor);
        token.setAttributeImpl(L"EncodingType", base64EncodingType);
        token.setAttributeImpl(L"ValueType", x509ValueType);
        token.setValueImpl(*certificate);
    }
    security.insertBefore(signature, boost::none);
    return security;
}

// Works on the first SecurityTokenReference of each KeyInfo and the first Reference inside it. A
// KeyInfo that lacks either, or that matches no token, is left as it is.
void replaceOasisReferences(XmlElement& signature, const std::vector<XmlElement>& tokens) {
    for (XmlElement keyInfo : signature.children(L"KeyInfo", signatureNamespace)) {
        const auto tokenReference = keyInfo.tryFirstChild(L"SecurityTokenReference", extensionNamespace);
        if (!tokenReference) {
            continue;
        }
        const auto reference = tokenReference->tryFirstChild(L"Reference", extensionNamespace);
        if (!reference) {
            continue;
        }
        const auto uri = reference->attribute<std::wstring>(L"URI");
        const auto valueType = reference->attribute<std::wstring>(L"ValueType");
        for (const XmlElement& token : tokens) {
            const auto id = token.attribute<std::wstring>(L"Id", utilityNamespace);
            const auto tokenType = token.attribute<std::wstring>(L"ValueType");
            // Both must match: the URI "#A" finds the token with Id "A", but not if their
            // ValueType attributes differ.
            if (L"#" + id == uri && tokenType == valueType) {
                // A second token of the same id fails here with the DOM's not-found error: its reference is gone.
                keyInfo.eraseChild(*tokenReference);
                keyInfo.createChild(L"X509Data", signatureNamespace, signaturePrefix)
                    .createChild(L"X509Certificate", signatureNamespace, signaturePrefix)
                    .setValueImpl(token.valueImpl());
            }
        }
    }
}

// Changes only the KeyInfo of the signatures; the Security elements and their tokens stay in the
// header. A document without a header is left alone.
void removeOasisExtensions(XmlDocument& document) {
    const auto header = soap::tryHeader(document);
    if (!header) {
        return;
    }
    for (const XmlElement& security : header->children(L"Security", extensionNamespace)) {
        // Gathered per Security element, so a reference is resolved only among the tokens that
        // stand beside its signature.
        const std::vector<XmlElement> tokens = security.children(L"BinarySecurityToken", extensionNamespace);
        for (XmlElement signature : security.children(L"Signature", signatureNamespace)) {
            replaceOasisReferences(signature, tokens);
        }
    }
}

}  // namespace korvo::plugin::xml::oasis
