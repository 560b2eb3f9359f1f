/*
 * Builds the XAdES qualifying properties of a signature as a ds:Object inside it. Each class holds
 * the values or nested parts of one element, and its serialize creates that element under the
 * given parent and passes it on to the parts. XadesTsignature puts the parts together from the
 * innermost outwards, then serializes the whole from the outermost inwards in its constructor. The
 * DOM is touched, the certificate hashed and the clock read only during that second pass.
 */
#include "xml_dsign/xades.h"

#include "xml_dsign/constants.h"

#include "xsec/xsec_support.h"

#include "crypto_core/i_hash.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "shared/converter_time.h"
#include "shared/hex.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <sstream>
#include <utility>

namespace korvo::plugin::xml {
namespace {

constexpr wchar_t xadesNamespace[] = L"http://uri.etsi.org/01903/v1.3.2#";
// The same prefix is spelled out in the xmlns:xades declaration of DsigObject::serialize; change
// both together.
constexpr wchar_t xadesPrefix[] = L"xades";

XmlElement xadesChild(XmlElement& parent, const wchar_t* name) {
    return parent.createChild(name, xadesNamespace, xadesPrefix);
}

// Elements of the XML signature namespace take the prefix handed down from the signature, so that
// they are written like the rest of it; that is why the prefix travels through so many
// constructors.
XmlElement signatureChild(XmlElement& parent, const wchar_t* name, const std::wstring& prefix) {
    return parent.createChild(name, constant::xmldsig_namespace, prefix.c_str());
}

// Hashes the raw certificate bytes with the algorithm the certificate itself reports. The
// DigestMethod written beside the result comes separately from the caller, so the two must name
// the same algorithm or a verifier will compute another value.
std::string certificateDigest(const boost::shared_ptr<crypto::IProvider>& provider,
                              const crypto::ICertificate& certificate) {
    using crypto::exception::CryptoErrors;
    if (!provider) {
        KORVO_THROW(crypto::exception::CryptoException(CryptoErrors::XmlCryptoProviderNotFound));
    }
    const std::string algorithm = certificate.hashAlgorithm();
    // A provider that does not offer the algorithm gives a null hash, reported with the
    // algorithm's name before the hash is used.
    const auto hash = provider->hash({}, algorithm);
    if (!hash) {
        internal::fail(CryptoErrors::AlgorithmNotFound, algorithm, "CertDigest");
    }
    std::istringstream der(certificate.raw());
    return hash->create(der);
}

}  // namespace

CertDigest::CertDigest(boost::shared_ptr<crypto::IProvider> provider,
                       boost::shared_ptr<crypto::ICertificate> certificate, std::wstring digestMethod,
                       std::wstring prefix)
    : provider_(std::move(provider)),
      certificate_(std::move(certificate)),
      digestMethod_(std::move(digestMethod)),
      prefix_(std::move(prefix)) {}

// The digest is computed here and not in the constructor, so a missing provider or algorithm shows
// up as an exception during serializing, when the parent elements already exist in the DOM.
void CertDigest::serialize(XmlElement& parent) const {
    XmlElement digest = xadesChild(parent, L"CertDigest");
    signatureChild(digest, L"DigestMethod", prefix_).setAttributeImpl(L"Algorithm", digestMethod_);
    signatureChild(digest, L"DigestValue", prefix_)
        .setValueImpl(converter::utf8_to_utf16(base64::encode(certificateDigest(provider_, *certificate_))));
}

IssuerSerial::IssuerSerial(boost::shared_ptr<crypto::ICertificate> certificate, std::wstring prefix)
    : certificate_(std::move(certificate)), prefix_(std::move(prefix)) {}

void IssuerSerial::serialize(XmlElement& parent) const {
    XmlElement issuerSerial = xadesChild(parent, L"IssuerSerial");
    // The issuer name is taken as CP1251 text, unlike the other values here, which are converted
    // from UTF-8; the wrong converter would garble names with Cyrillic letters.
    signatureChild(issuerSerial, L"X509IssuerName", prefix_)
        .setValueImpl(converter::cp1251_to_utf16(certificate_->issuer()));
    signatureChild(issuerSerial, L"X509SerialNumber", prefix_)
        .setValueImpl(converter::utf8_to_utf16(hex::encode(certificate_->serialNumber(), "", true)));
}

Cert::Cert(CertDigest digest, IssuerSerial issuerSerial)
    : digest_(std::move(digest)), issuerSerial_(std::move(issuerSerial)) {}

// The XAdES schema fixes this order: the digest first, then the issuer and serial number.
void Cert::serialize(XmlElement& parent) const {
    XmlElement cert = xadesChild(parent, L"Cert");
    digest_.serialize(cert);
    issuerSerial_.serialize(cert);
}

SigningCertificate::SigningCertificate(Cert cert) : cert_(std::move(cert)) {}

void SigningCertificate::serialize(XmlElement& parent) const {
    XmlElement signingCertificate = xadesChild(parent, L"SigningCertificate");
    cert_.serialize(signingCertificate);
}

SignedSignatureProperties::SignedSignatureProperties(SigningCertificate signingCertificate)
    : signingCertificate_(std::move(signingCertificate)) {}

// SigningTime has to precede SigningCertificate, as the schema defines a sequence. The time is the
// machine's local clock in whole seconds, read at this moment, so serializing the same object
// twice can give different text.
void SignedSignatureProperties::serialize(XmlElement& parent) const {
    XmlElement properties = xadesChild(parent, L"SignedSignatureProperties");
    const auto now = boost::posix_time::second_clock::local_time();
    xadesChild(properties, L"SigningTime")
        .setValueImpl(converter::utf8_to_utf16(converter::to_timestamp(now, "%Y-%m-%dT%T%Q")));
    signingCertificate_.serialize(properties);
}

SignedProperties::SignedProperties(SignedSignatureProperties properties, std::wstring id)
    : properties_(std::move(properties)), id_(std::move(id)) {}

void SignedProperties::serialize(XmlElement& parent) const {
    XmlElement signedProperties = xadesChild(parent, L"SignedProperties");
    // The signature's second Reference finds the properties by this value: for an id
    // "X-signedprops" its URI must be "#X-signedprops". The caller passes the same string to both
    // places.
    signedProperties.setAttributeImpl(L"Id", id_);
    properties_.serialize(signedProperties);
}

SignatureTimeStamp::SignatureTimeStamp(std::wstring prefix, std::wstring canonicalizationMethod)
    : prefix_(std::move(prefix)), canonicalizationMethod_(std::move(canonicalizationMethod)) {}

// The canonicalization method is only written down as an algorithm name here; nothing is
// canonicalized and no time stamp is requested.
void SignatureTimeStamp::serialize(XmlElement& parent) const {
    XmlElement timeStamp = xadesChild(parent, L"SignatureTimeStamp");
    signatureChild(timeStamp, L"CanonicalizationMethod", prefix_)
        .setAttributeImpl(L"Algorithm", canonicalizationMethod_);
    xadesChild(timeStamp, L"EncapsulatedTimeStamp");
}

UnsignedSignatureProperties::UnsignedSignatureProperties(SignatureTimeStamp timeStamp)
    : timeStamp_(std::move(timeStamp)) {}

void UnsignedSignatureProperties::serialize(XmlElement& parent) const {
    XmlElement properties = xadesChild(parent, L"UnsignedSignatureProperties");
    timeStamp_.serialize(properties);
}

UnsignedProperties::UnsignedProperties(UnsignedSignatureProperties properties) : properties_(std::move(properties)) {}

void UnsignedProperties::serialize(XmlElement& parent) const {
    XmlElement properties = xadesChild(parent, L"UnsignedProperties");
    properties_.serialize(properties);
}

QualifyingProperties::QualifyingProperties(SignedProperties signedProperties,
                                           boost::optional<UnsignedProperties> unsignedProperties)
    : signedProperties_(std::move(signedProperties)), unsignedProperties_(std::move(unsignedProperties)) {}

// The unsigned part is a sibling of SignedProperties, not a child, so the digest of the Reference
// to SignedProperties does not cover it. Without a value the element is left out altogether, not
// written empty.
void QualifyingProperties::serialize(XmlElement& parent) const {
    XmlElement properties = xadesChild(parent, L"QualifyingProperties");
    signedProperties_.serialize(properties);
    if (unsignedProperties_) {
        unsignedProperties_->serialize(properties);
    }
}

DsigObject::DsigObject(QualifyingProperties properties, std::wstring prefix)
    : properties_(std::move(properties)), prefix_(std::move(prefix)) {}

void DsigObject::serialize(XmlElement& parent) const {
    XmlElement object = signatureChild(parent, L"Object", prefix_);
    // Declares the prefix on the Object, above all the XAdES elements, so that one declaration
    // serves the whole subtree.
    object.setAttributeImpl(L"xmlns:xades", xadesNamespace);
    properties_.serialize(object);
}

// Does all its work on construction and keeps nothing: the parts live until the end of the body,
// and the result is the Object added to the signature element. It has to run before the signature
// is computed, since the signed properties are digested then.
XadesTsignature::XadesTsignature(XmlDocument&, const boost::shared_ptr<crypto::IProvider>& provider,
                                 const boost::shared_ptr<crypto::ICertificate>& certificate,
                                 const std::wstring& digestMethod, const std::wstring& signedPropertiesId,
                                 const std::wstring& prefix, const std::wstring& canonicalizationMethod, bool timestamp,
                                 XmlElement& signature) {
    // Stays empty without a time stamp, and then QualifyingProperties holds the signed properties
    // alone.
    boost::optional<UnsignedProperties> unsignedProperties;
    if (timestamp) {
        unsignedProperties.emplace(UnsignedSignatureProperties(SignatureTimeStamp(prefix, canonicalizationMethod)));
    }
    const DsigObject object(
        QualifyingProperties(SignedProperties(SignedSignatureProperties(SigningCertificate(
                                                  Cert(CertDigest(provider, certificate, digestMethod, prefix),
                                                       IssuerSerial(certificate, prefix)))),
                                              signedPropertiesId),
                             std::move(unsignedProperties)),
        prefix);
    object.serialize(signature);
}

}  // namespace korvo::plugin::xml
