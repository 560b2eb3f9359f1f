/*
 * Describes three enrolment records as ASN.1 templates, from which OpenSSL's macros generate the
 * functions that allocate, free, encode and decode them.
 */
#include "ssl/csr_records.h"

#include <openssl/asn1t.h>

namespace korvo::plugin::ssl {

// The order of the fields is their order in the encoding, and ASN1_SIMPLE makes them mandatory, so
// moving or dropping one changes the bytes a recipient sees.
ASN1_SEQUENCE(ClientInfo) =
    {
        ASN1_SIMPLE(ClientInfo, domain, ASN1_INTEGER),
        ASN1_SIMPLE(ClientInfo, hostname, ASN1_UTF8STRING),
        ASN1_SIMPLE(ClientInfo, username, ASN1_UTF8STRING),
        ASN1_SIMPLE(ClientInfo, process, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(ClientInfo) IMPLEMENT_ASN1_FUNCTIONS(ClientInfo)

        ASN1_SEQUENCE(EnrolmentCSP) =
            {
                ASN1_SIMPLE(EnrolmentCSP, type, ASN1_INTEGER),
                ASN1_SIMPLE(EnrolmentCSP, name, ASN1_BMPSTRING),
                ASN1_SIMPLE(EnrolmentCSP, id, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(EnrolmentCSP) IMPLEMENT_ASN1_FUNCTIONS(EnrolmentCSP)

                ASN1_SEQUENCE(NamedPair) = {
                    ASN1_SIMPLE(NamedPair, name, ASN1_BMPSTRING),
                    ASN1_SIMPLE(NamedPair, value, ASN1_BMPSTRING),
} ASN1_SEQUENCE_END(NamedPair) IMPLEMENT_ASN1_FUNCTIONS(NamedPair)

}  // namespace korvo::plugin::ssl
