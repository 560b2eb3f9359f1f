#pragma once

#include "shared/scoped_handle.h"

#include <openssl/types.h>

#include <boost/utility/string_view.hpp>

// OpenSSL structure tags that openssl/types.h leaves to the headers of their own modules.
struct CMS_ContentInfo_st;
struct TS_req_st;
struct TS_resp_st;
struct TS_msg_imprint_st;
struct pkcs7_st;
struct PKEY_USAGE_PERIOD_st;
struct stack_st_ASN1_OBJECT;
struct X509_req_st;
struct X509_extension_st;
struct stack_st_X509_EXTENSION;
struct x509_attributes_st;
struct stack_st_CONF_VALUE;
struct stack_st_GENERAL_NAME;
struct stack_st_X509;
struct TS_verify_ctx;

// Owners of OpenSSL objects, one per object kind. A constructor that takes a pointer takes the object over (a null
// pointer gives an empty handle); a constructor that parses leaves the handle empty when the bytes do not parse
// and leaves the calling thread's OpenSSL error queue as it found it. The holder reports an empty handle in its
// own words.
namespace korvo::plugin::ssl {

class BIO : public scoped_handle<bio_st*> {
public:
    explicit BIO(bio_st* bio);
    // A memory BIO holding the DER of the CMS structure.
    explicit BIO(CMS_ContentInfo_st* cms);
    // A read-only memory BIO over the bytes, which must outlive it; empty for views longer than INT_MAX bytes,
    // which OpenSSL's length cannot express.
    explicit BIO(boost::string_view bytes);
};

class CMS_ContentInfo : public scoped_handle<CMS_ContentInfo_st*> {
public:
    explicit CMS_ContentInfo(CMS_ContentInfo_st* cms);
    // Parses the bytes as a DER ContentInfo.
    explicit CMS_ContentInfo(boost::string_view der);
};

class TS_REQ : public scoped_handle<TS_req_st*> {
public:
    explicit TS_REQ(TS_req_st* request);
};

class TS_RESP : public scoped_handle<TS_resp_st*> {
public:
    // Reads a DER time-stamp response from the BIO, which stays the caller's.
    explicit TS_RESP(bio_st* bio);
};

class X509_ALGOR : public scoped_handle<X509_algor_st*> {
public:
    explicit X509_ALGOR(X509_algor_st* algorithm);
};

class TS_MSG_IMPRINT : public scoped_handle<TS_msg_imprint_st*> {
public:
    explicit TS_MSG_IMPRINT(TS_msg_imprint_st* imprint);
};

// `size` uninitialised bytes from OpenSSL's allocator; empty for a size of 0 or less.
class DIGEST : public scoped_handle<unsigned char*> {
public:
    explicit DIGEST(int size);
};

// Bytes that an OpenSSL call allocated for the caller (ASN1_STRING_to_UTF8, i2d_* with a null output).
class OPENSSL_BUFFER : public scoped_handle<unsigned char*> {
public:
    explicit OPENSSL_BUFFER(unsigned char* bytes);
};

// Holds a PKCS#7 structure: one that another object owns (the token inside a time-stamp response), never freed, or
// one parsed from DER, which it frees.
class PKCS7 : public scoped_handle<pkcs7_st*> {
public:
    explicit PKCS7(pkcs7_st* borrowed);
    // Parses the bytes as a DER PKCS#7 ContentInfo.
    explicit PKCS7(boost::string_view der);
};

class ASN1_INTEGER : public scoped_handle<asn1_string_st*> {
public:
    explicit ASN1_INTEGER(asn1_string_st* integer);
};

// Any ASN.1 string kind (bit string, octet string, time, text) freed with ASN1_STRING_free.
class ASN1_STRING : public scoped_handle<asn1_string_st*> {
public:
    explicit ASN1_STRING(asn1_string_st* string);
};

class ASN1_OBJECT : public scoped_handle<asn1_object_st*> {
public:
    explicit ASN1_OBJECT(asn1_object_st* object);
    // The object of a dotted OID text, numeric form only.
    explicit ASN1_OBJECT(const char* dottedOid);
};

class ASN1_TYPE : public scoped_handle<asn1_type_st*> {
public:
    explicit ASN1_TYPE(asn1_type_st* value);
    // Parses the bytes as exactly one DER value; empty when anything follows it.
    explicit ASN1_TYPE(boost::string_view der);
};

class X509 : public scoped_handle<x509_st*> {
public:
    explicit X509(x509_st* certificate);
    // Parses one certificate from the front of the bytes; what follows it is ignored.
    explicit X509(boost::string_view der);
};

// A decoded private key usage period extension.
class PKEY_USAGE_PERIOD : public scoped_handle<PKEY_USAGE_PERIOD_st*> {
public:
    explicit PKEY_USAGE_PERIOD(PKEY_USAGE_PERIOD_st* period);
};

// A decoded extended key usage extension: a stack of objects, freed with the objects in it.
class EXTENDED_KEY_USAGE : public scoped_handle<stack_st_ASN1_OBJECT*> {
public:
    explicit EXTENDED_KEY_USAGE(stack_st_ASN1_OBJECT* usages);
};

class X509_REQ : public scoped_handle<X509_req_st*> {
public:
    explicit X509_REQ(X509_req_st* request);
};

class X509_EXTENSION : public scoped_handle<X509_extension_st*> {
public:
    explicit X509_EXTENSION(X509_extension_st* extension);
};

// A stack of extensions, freed with the extensions in it.
class X509_EXTENSIONS : public scoped_handle<stack_st_X509_EXTENSION*> {
public:
    explicit X509_EXTENSIONS(stack_st_X509_EXTENSION* extensions);
};

class X509_ATTRIBUTE : public scoped_handle<x509_attributes_st*> {
public:
    explicit X509_ATTRIBUTE(x509_attributes_st* attribute);
};

// An empty configuration database (NCONF), for extension texts OpenSSL only reads with one at hand.
class CONF : public scoped_handle<conf_st*> {
public:
    CONF();
};

// Name-value pairs of extension configuration (X509V3_add_value), freed with the pairs in them.
class CONF_VALUES : public scoped_handle<stack_st_CONF_VALUE*> {
public:
    CONF_VALUES();
};

class GENERAL_NAMES : public scoped_handle<stack_st_GENERAL_NAME*> {
public:
    explicit GENERAL_NAMES(stack_st_GENERAL_NAME* names);
};

// A stack of certificates that other objects own: frees the stack only.
class X509_STACK : public scoped_handle<stack_st_X509*> {
public:
    explicit X509_STACK(stack_st_X509* borrowed);
};

class X509_STORE : public scoped_handle<x509_store_st*> {
public:
    explicit X509_STORE(x509_store_st* store);
};

class TS_VERIFY_CTX : public scoped_handle<TS_verify_ctx*> {
public:
    explicit TS_VERIFY_CTX(TS_verify_ctx* context);
};

}  // namespace korvo::plugin::ssl
