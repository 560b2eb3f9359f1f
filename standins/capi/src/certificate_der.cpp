/*
 * Splits a DER certificate into its fields, reading them strictly in the order X.509 fixes. A
 * reader is opened for each nested SEQUENCE and checked for leftovers. The results are views into
 * the caller's bytes, so those must outlive the parts.
 */
#include "certificate_der.h"

#include "failure.h"

namespace capi_standin {

CertificateParts parseCertificate(const std::uint8_t* data, std::size_t length) {
    CertificateParts parts;
    parts.whole = singleTlv(data, length);
    if (parts.whole.tag != 0x30) {
        fail(CRYPT_E_ASN1_BADTAG, "not a certificate");
    }
    DerReader certificate(parts.whole);
    parts.toBeSigned = certificate.next(0x30);
    certificate.next(0x30);  // signature algorithm
    certificate.next(0x03);  // signature value
    certificate.expectEnd();

    DerReader fields(parts.toBeSigned);
    // The version is optional; without it the default 0 (v1) stands.
    if (fields.peek(0xA0)) {
        DerReader version(fields.next());
        const Tlv number = version.next(0x02);
        version.expectEnd();
        // The length is tested first, so content[0] is read only when it exists; 0 to 2 are
        // accepted.
        if (number.length != 1 || number.content[0] > 2) {
            fail(CRYPT_E_ASN1_BADTAG, "unknown certificate version");
        }
        parts.version = number.content[0];
    }
    parts.serial = fields.next(0x02);
    parts.signatureAlgorithm = fields.next(0x30);
    parts.issuer = fields.next(0x30);
    DerReader validity(fields.next(0x30));
    parts.notBefore = validity.next();
    parts.notAfter = validity.next();
    validity.expectEnd();
    parts.subject = fields.next(0x30);
    parts.publicKeyInfo = fields.next(0x30);
    // The result is dropped: the key is parsed here so that a malformed one is refused along with
    // the certificate.
    parsePublicKeyInfo(parts.publicKeyInfo);
    if (fields.peek(0x81)) {
        parts.issuerUniqueId = fields.next();
    }
    if (fields.peek(0x82)) {
        parts.subjectUniqueId = fields.next();
    }
    if (fields.peek(0xA3)) {
        DerReader wrapper(fields.next());
        DerReader extensions(wrapper.next(0x30));
        wrapper.expectEnd();
        while (!extensions.atEnd()) {
            parts.extensions.push_back(extensions.next(0x30));
        }
    }
    fields.expectEnd();
    if (parts.serial.length == 0) {
        fail(CRYPT_E_ASN1_BADTAG, "empty serial number");
    }
    return parts;
}

}  // namespace capi_standin
