#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_provider.h"

#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

// The XAdES-T qualifying properties (ETSI TS 101 903 v1.3.2) of a signature of kind "xades": small value classes,
// each writing its element with everything below it as the last child of a given parent. XAdES elements get the
// prefix "xades", signature elements the signature's prefix.
namespace korvo::plugin::xml {

// xades:CertDigest: ds:DigestMethod with the given URI, and ds:DigestValue, the Base64 hash of the certificate's DER
// bytes by the provider with the certificate's own hash algorithm, in the provider's byte order. No provider is
// CryptoException 30034, a provider without that hash 30008.
class CertDigest {
public:
    CertDigest(boost::shared_ptr<crypto::IProvider> provider, boost::shared_ptr<crypto::ICertificate> certificate,
               std::wstring digestMethod, std::wstring prefix);
    void serialize(XmlElement& parent) const;

private:
    boost::shared_ptr<crypto::IProvider> provider_;
    boost::shared_ptr<crypto::ICertificate> certificate_;
    std::wstring digestMethod_;
    std::wstring prefix_;
};

// xades:IssuerSerial: ds:X509IssuerName (the issuer text) and ds:X509SerialNumber (upper-case hexadecimal, most
// significant byte first).
class IssuerSerial {
public:
    IssuerSerial(boost::shared_ptr<crypto::ICertificate> certificate, std::wstring prefix);
    void serialize(XmlElement& parent) const;

private:
    boost::shared_ptr<crypto::ICertificate> certificate_;
    std::wstring prefix_;
};

// xades:Cert with its digest and issuer serial.
class Cert {
public:
    Cert(CertDigest digest, IssuerSerial issuerSerial);
    void serialize(XmlElement& parent) const;

private:
    CertDigest digest_;
    IssuerSerial issuerSerial_;
};

// xades:SigningCertificate with one xades:Cert.
class SigningCertificate {
public:
    explicit SigningCertificate(Cert cert);
    void serialize(XmlElement& parent) const;

private:
    Cert cert_;
};

// xades:SignedSignatureProperties: xades:SigningTime, the computer's local time now in whole seconds without a zone
// ("2024-05-06T07:08:09"), then the signing certificate.
class SignedSignatureProperties {
public:
    explicit SignedSignatureProperties(SigningCertificate signingCertificate);
    void serialize(XmlElement& parent) const;

private:
    SigningCertificate signingCertificate_;
};

// xades:SignedProperties with its plain Id attribute, which the signature's second Reference points to.
class SignedProperties {
public:
    SignedProperties(SignedSignatureProperties properties, std::wstring id);
    void serialize(XmlElement& parent) const;

private:
    SignedSignatureProperties properties_;
    std::wstring id_;
};

// xades:SignatureTimeStamp: ds:CanonicalizationMethod with the given URI and an empty xades:EncapsulatedTimeStamp,
// which the CAdES-T step fills after signing.
class SignatureTimeStamp {
public:
    SignatureTimeStamp(std::wstring prefix, std::wstring canonicalizationMethod);
    void serialize(XmlElement& parent) const;

private:
    std::wstring prefix_;
    std::wstring canonicalizationMethod_;
};

// xades:UnsignedSignatureProperties with the time-stamp frame.
class UnsignedSignatureProperties {
public:
    explicit UnsignedSignatureProperties(SignatureTimeStamp timeStamp);
    void serialize(XmlElement& parent) const;

private:
    SignatureTimeStamp timeStamp_;
};

// xades:UnsignedProperties.
class UnsignedProperties {
public:
    explicit UnsignedProperties(UnsignedSignatureProperties properties);
    void serialize(XmlElement& parent) const;

private:
    UnsignedSignatureProperties properties_;
};

// xades:QualifyingProperties (no Target attribute): the signed properties, and the unsigned ones only with a time
// stamp.
class QualifyingProperties {
public:
    QualifyingProperties(SignedProperties signedProperties, boost::optional<UnsignedProperties> unsignedProperties);
    void serialize(XmlElement& parent) const;

private:
    SignedProperties signedProperties_;
    boost::optional<UnsignedProperties> unsignedProperties_;
};

// ds:Object declaring the XAdES namespace as a plain "xmlns:xades" attribute, holding the qualifying properties.
class DsigObject {
public:
    DsigObject(QualifyingProperties properties, std::wstring prefix);
    void serialize(XmlElement& parent) const;

private:
    QualifyingProperties properties_;
    std::wstring prefix_;
};

// Writes the whole tree as the last child of the ds:Signature element at construction. The time-stamp flag adds
// the unsigned properties with the time-stamp frame. Errors of the certificate, the provider's hash and the clock
// propagate and leave what was written so far.
class XadesTsignature {
public:
    XadesTsignature(XmlDocument& document, const boost::shared_ptr<crypto::IProvider>& provider,
                    const boost::shared_ptr<crypto::ICertificate>& certificate, const std::wstring& digestMethod,
                    const std::wstring& signedPropertiesId, const std::wstring& prefix,
                    const std::wstring& canonicalizationMethod, bool timestamp, XmlElement& signature);
};

}  // namespace korvo::plugin::xml
