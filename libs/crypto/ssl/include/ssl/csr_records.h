#pragma once

#include <openssl/asn1.h>

// The enrolment attributes of a certificate request that CryptoAPI-style certification authorities read, as
// OpenSSL item types. Texts in the BMPStrings are widened byte by byte (exact for ASCII).
namespace korvo::plugin::ssl {

// Client information: SEQUENCE { INTEGER, UTF8String host, UTF8String user, UTF8String program }.
struct ClientInfo {
    ::ASN1_INTEGER* domain;
    ::ASN1_UTF8STRING* hostname;
    ::ASN1_UTF8STRING* username;
    ::ASN1_UTF8STRING* process;
};
DECLARE_ASN1_FUNCTIONS(ClientInfo)

// Provider information: SEQUENCE { INTEGER, BMPString provider name, BIT STRING signature }.
struct EnrolmentCSP {
    ::ASN1_INTEGER* type;
    ::ASN1_BMPSTRING* name;
    ::ASN1_BIT_STRING* id;
};
DECLARE_ASN1_FUNCTIONS(EnrolmentCSP)

// One enrolment name-value pair: SEQUENCE { BMPString, BMPString }.
struct NamedPair {
    ::ASN1_BMPSTRING* name;
    ::ASN1_BMPSTRING* value;
};
DECLARE_ASN1_FUNCTIONS(NamedPair)

}  // namespace korvo::plugin::ssl
