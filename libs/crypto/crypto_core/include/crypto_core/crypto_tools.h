#pragma once

#include "crypto_core/forward.h"
#include "crypto_core/signed_attribute.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Shared utilities of the crypto module, the signing dialog and the back ends. Apart from the signed
// attributes, they report by their result and raise nothing of their own.
namespace korvo::plugin::crypto::tools {

// The bytes when there are 2 to 102 400 of them (and the pointer is set), else the empty string: the range of
// lengths the CryptoAPI library reports for real values.
std::string blob(const std::vector<unsigned char>& bytes);
std::string blob(const void* data, std::size_t length);
// A serial number from little-endian to big-endian byte order; a 1-byte serial is a serial too.
std::string serial(std::vector<unsigned char> bytes);

// The hash OID that goes with a GOST public-key algorithm; the 512-bit hash for any other text.
std::string hashOidFromPublicKeyAlgOid(boost::string_view publicKeyAlgOid);
// A non-empty text of ASCII digits only.
bool looksLikeUnixTimestamp(boost::string_view text);

// The certificate names a non-empty key container.
bool checkContainer(const boost::shared_ptr<ICertificate>& certificate);
// The names under which a certificate may link a provider's containers: a provider lists unique names
// ("\\.\READER\name"), while a certificate may name the plain one its key was made or installed under; both count.
std::set<std::wstring> linkableContainerNames(const std::set<std::wstring>& containers);
// notBefore < time < notAfter, both strict; false without a certificate.
bool checkPeriod(const boost::shared_ptr<ICertificate>& certificate, const boost::posix_time::ptime& time);
// The signature and public-key algorithms are GOST ones this system signs with; a warning names the one that is
// not. True without a certificate.
bool isCertificateAlgorithmSupported(const boost::shared_ptr<ICertificate>& certificate);

// A PEM certificate text, or a text that starts like base64. The name is spelled as the interface it keeps names it:
// callers and their documentation know it so.
bool isPemCeritificate(boost::string_view text);
// Removes the first begin and the last end boundary of a certificate, a certificate request and a public key,
// then every CR and LF: the base64 body as one line. The first form also normalises its argument.
std::string normalizePEM(std::string& text);
std::string normalizePEM(boost::string_view text);

// One requested signed attribute: its name (an OID or an alias), its ASN.1 type name and its value.
struct AttributeText {
    std::string name;
    std::string type;
    std::string value;
};

// Checks and resolves the requested signed attributes in their order, skipping those without a value. Raises
// CryptoException 30048 (an OCTET STRING value that is not hexadecimal), 30049 (a name that is no OID), 30050 (an
// unknown type, a type not allowed for the attribute, a time type for another OID) or 30051 (a known attribute
// twice); the first error ends the call and carries the request's text, except for an unknown type.
std::vector<SignedAttribute> signedAttributes(const std::vector<AttributeText>& attributes);

// The same for a request's ordered set of attribute records (with `name`, `type` and `value` members).
template <class Attributes>
std::vector<SignedAttribute> signedAttributes(const Attributes& attributes) {
    std::vector<AttributeText> texts;
    texts.reserve(attributes.size());
    for (const auto& attribute : attributes) {
        texts.push_back({attribute.name, attribute.type, attribute.value});
    }
    return signedAttributes(texts);
}

}  // namespace korvo::plugin::crypto::tools
