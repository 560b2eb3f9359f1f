/*
 * Turns CryptoAPI structures and plain values into DER, returned as byte strings. Each encoder
 * ends in the local encode, which goes through CryptEncodeObjectEx; a failed library call is
 * raised there as an exception, so no encoder returns an error code. Composite values are built
 * from the inside out: the parts are first encoded to complete DER values, then encodeSequence
 * wraps them. Nothing is kept between calls.
 */
#include "wincrypt/tools.h"

#include "backend_internal.h"

#include "shared/converter.h"
#include "shared/user_agent.h"
#include "shared/version_registry.h"
#include "wincrypt/wincrypt_ex.h"

#include <vector>

namespace korvo::plugin::wincrypt::tools {
namespace {

constexpr char clientInfoVersion = 5;

// structType is either a small number cast to a pointer, such as X509_INTEGER, or the text of an
// OID. It must only be handed on, never read as a string here.
std::string encode(DWORD encoding, const char* structType, const void* value) {
    return CryptEncodeObjectEx(encoding, structType, value).str();
}

// The elements, each one complete DER value, as one SEQUENCE.
std::string encodeSequence(std::vector<std::string>& elements) {
    // The blobs only point into the strings of elements, so elements must stay alive and unchanged
    // until encode returns. It is taken by non-const reference because a blob needs a writable
    // pointer.
    std::vector<CRYPT_DER_BLOB> blobs;
    blobs.reserve(elements.size());
    for (std::string& element : elements) {
        blobs.push_back({static_cast<DWORD>(element.size()), reinterpret_cast<BYTE*>(element.data())});
    }
    const CRYPT_SEQUENCE_OF_ANY sequence{static_cast<DWORD>(blobs.size()), blobs.data()};
    return encode(internal::standardEncoding, X509_SEQUENCE_OF_ANY, &sequence);
}

}  // namespace

// For "abc" the length is 3 characters times 4 bytes, 12; the terminating character is not
// counted. The value borrows the text, and the cast is there only because the blob has no const
// pointer.
std::string encodeString(const std::wstring& text) {
    // The library takes 4-byte characters and a length in bytes.
    const CERT_NAME_VALUE value{CERT_RDN_UTF8_STRING,
                                {static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                                 reinterpret_cast<BYTE*>(const_cast<wchar_t*>(text.c_str()))}};
    return encode(internal::standardEncoding, X509_NAME_VALUE, &value);
}

// The length comes from the view, so zero bytes inside the data are kept and no terminator is
// needed.
std::string encodeOctetString(boost::string_view bytes) {
    const CERT_NAME_VALUE value{
        CERT_RDN_OCTET_STRING,
        {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))}};
    return encode(internal::standardEncoding, X509_NAME_VALUE, &value);
}

std::string encodeNamValuePair(const CRYPT_ENROLLMENT_NAME_VALUE_PAIR& pair) {
    return encode(internal::standardEncoding, szOID_ENROLLMENT_NAME_VALUE_PAIR, &pair);
}

std::string encodeCertNameInfo(const CERT_NAME_INFO& name) {
    return encode(internal::standardEncoding, CAPI_X509_NAME, &name);
}

std::string encodeCertKeyAttributesInfo(const CERT_KEY_ATTRIBUTES_INFO& attributes) {
    return encode(PKCS_7_ASN_ENCODING, X509_KEY_ATTRIBUTES, &attributes);
}

std::string encodeKeyUsage(const CRYPT_BIT_BLOB& usage) {
    return encode(PKCS_7_ASN_ENCODING, X509_KEY_USAGE, &usage);
}

std::string encodeEnhKeyUsage(const CTL_USAGE& usage) {
    return encode(internal::standardEncoding, X509_ENHANCED_KEY_USAGE, &usage);
}

std::string encodeAltNameInfo(const CERT_ALT_NAME_INFO& names) {
    return encode(internal::standardEncoding, X509_ALTERNATE_NAME, &names);
}

std::string encodeCertPoliciesInfo(const CERT_POLICIES_INFO& policies) {
    return encode(X509_ASN_ENCODING, X509_CERT_POLICIES, &policies);
}

std::string encodeSubjectNameIdentifier(const CRYPTOAPI_BLOB& identifier) {
    return encode(internal::standardEncoding, szOID_SUBJECT_KEY_IDENTIFIER, &identifier);
}

std::string encodeCspProvider(const CRYPT_CSP_PROVIDER& provider) {
    return encode(internal::standardEncoding, szOID_ENROLLMENT_CSP_PROVIDER, &provider);
}

std::string encodeTime(const FILETIME& time) {
    return encode(internal::standardEncoding, X509_CHOICE_OF_TIME, &time);
}

std::string encodeInteger(DWORD value) {
    return encode(internal::standardEncoding, X509_INTEGER, &value);
}

std::string encodeCertExtensions(const CERT_EXTENSIONS& extensions) {
    return encode(PKCS_7_ASN_ENCODING, CAPI_X509_EXTENSIONS, &extensions);
}

std::string encodeOsVersion() {
    return encodeString(converter::utf8_to_utf16(VersionRegistry::os()));
}

std::string encodeClientInfo() {
    const UserAgent agent;
    // A reader finds these fields by position, so their order is part of the format. The version 5
    // widens to a DWORD and becomes the bytes 02 01 05.
    std::vector<std::string> elements{
        encodeInteger(clientInfoVersion),
        encodeString(converter::utf8_to_utf16(agent.pc)),
        encodeString(converter::utf8_to_utf16(agent.user)),
        encodeString(converter::utf8_to_utf16(agent.process)),
    };
    return encodeSequence(elements);
}

std::string encodePrivateKeyUsagePeriod(const CERT_PRIVATE_KEY_VALIDITY& period) {
    // The start of the period comes first; the sequence carries no names to tell the two times
    // apart.
    std::vector<std::string> elements{encodeTime(period.notBefore), encodeTime(period.notAfter)};
    return encodeSequence(elements);
}

}  // namespace korvo::plugin::wincrypt::tools
