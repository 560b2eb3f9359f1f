#pragma once

#include <openssl/types.h>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/utility/string_view.hpp>

#include <string>
#include <vector>

struct CMS_ContentInfo_st;
struct TS_req_st;
struct TS_resp_st;
struct stack_st_X509;

// Readers of OpenSSL values into the system's types, and the OpenSSL work of RFC 3161 time stamps and of CMS
// attributes. Readers and encoders raise nothing of their own: each answers an empty value when there is nothing to
// read. Builders raise SslException with the calling thread's OpenSSL text.
namespace korvo::plugin::ssl {

// The bytes of the text as OpenSSL's input type; never null, also for an empty view.
const unsigned char* bytesOf(boost::string_view data);

// The dotted numeric text of an OID, however long; empty for a null pointer.
std::string asnObjectToString(const asn1_object_st* object);
// The content bytes of an ASN.1 string; empty for a null pointer or a string without data.
std::string asnOctetStringToString(const asn1_string_st* string);
// A copy of all bytes a memory BIO holds, which stays unchanged; empty for a null pointer.
std::string bioToString(bio_st* bio);
// An ASN.1 UTCTime or GeneralizedTime as a UTC moment; not-a-date-time when OpenSSL cannot read it. A year outside
// the calendar's 1400 to 9999 throws Boost.DateTime's range error (std::out_of_range).
boost::posix_time::ptime posix_time(const asn1_string_st& time);

// The digest of the data with the digest OpenSSL knows for the numeric identifier (50001 when none, 50010 when
// digesting fails). GOST digests need the token engine loaded.
std::string makeHash(int nid, boost::string_view data);

// A new time-stamp request over the data, owned by the caller: version 1, the imprint of the data's digest, a nonce
// of 8 random bytes, certReq true, no policy. The digest is named by its numeric identifier or by its text (a
// dotted OID or an OpenSSL name); one OpenSSL does not know raises 50001.
TS_req_st* makeTspRequest(int nid, boost::string_view data);
TS_req_st* makeTspRequest(const std::string& algorithm, boost::string_view data);
// The same request over the signature value of the first signer, with that signer's digest; null when the
// structure has no signer, or its digest is one OpenSSL does not know.
TS_req_st* cmsToTsReq(CMS_ContentInfo_st* cms);

// The DER of the request; empty when it cannot be encoded.
std::string tsReqToString(TS_req_st* request);
// The DER of the CMS structure; empty when it cannot be encoded whole, never a part of it.
std::string cmsToString(CMS_ContentInfo_st* cms);
// The signature value of the first signer, owned by the structure; null when it has no signer.
asn1_string_st* cmsToAsn(CMS_ContentInfo_st* cms);

// The DER of the certificate; empty when it cannot be written, or when what OpenSSL writes does not read back as a
// certificate written the same way (it reads a few malformed encodings that it writes as bytes no reader takes).
std::string certificateToString(const x509_st* certificate);

// The generation time of the response's token as the authority wrote it (GeneralizedTime text).
std::string timestamp(TS_resp_st* response);
// The response's PKIStatus; 0 also when the status is missing.
long status(TS_resp_st* response);
// The DER of the response's time-stamp token; empty when there is none, or when it does not read back as a token
// written the same way.
std::string signature(TS_resp_st* response);
// The signer certificates of the response's token in a new stack that the caller frees with sk_X509_free (the
// certificates stay the token's); null when there is no token.
stack_st_X509* certificates(TS_resp_st* response);
// The DER of each certificate of the stack in its order (certificateToString), skipping any that gives none.
std::vector<std::string> certificates(stack_st_X509* stack);

// Adds the response's token (its DER as signature() gives it) to the first signer as the unsigned attribute
// id-aa-timeStampToken; false when there is no such token or no signer, or it cannot be added.
bool addTimestampToCmsContentInfo(CMS_ContentInfo_st* cms, TS_resp_st* response);
// Adds a copy of the value to the first signer's signed attributes under the dotted OID; false for a null value,
// no signer, or an addition that fails. An empty OID raises 50019 "oid is empty", one that is not dotted numbers
// 50019 with OpenSSL's text.
bool addSignedAttributeToCmsContentInfo(CMS_ContentInfo_st* cms, const std::string& oid, asn1_type_st* value);

}  // namespace korvo::plugin::ssl
