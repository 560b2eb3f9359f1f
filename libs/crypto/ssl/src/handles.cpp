/*
 * Gives OpenSSL structures owners that free them at the end of a scope. A constructor passes
 * scoped_handle one function that fills the handle and one that releases it; the borrowing PKCS7
 * constructor passes no release function. Constructors that take a raw pointer adopt it, while
 * those that take bytes or text parse them and leave the handle null when the input is empty or
 * unreadable. They raise nothing for that themselves, so the caller has to check the handle before
 * use.
 */
#include "ssl/handles.h"

#include "error_mark.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <functional>

namespace korvo::plugin::ssl {

namespace {

// The pointer itself goes into the handle, with no copy and no extra reference. Where a release
// function is set, the caller thereby gives up the reference it passes in and must duplicate it
// first if it still needs one.
template <class T>
std::function<void(T&)> takeOver(T object) {
    return [object](T& handle) { handle = object; };
}

template <class T>
std::function<void(T&)> freedBy(void (*release)(T)) {
    return [release](T& handle) { release(handle); };
}

void freeBytes(unsigned char*& bytes) {
    OPENSSL_free(bytes);
}

void freeUsages(stack_st_ASN1_OBJECT*& usages) {
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
}

void freeExtensions(stack_st_X509_EXTENSION*& extensions) {
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}

void freeConfValues(stack_st_CONF_VALUE*& values) {
    sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
}

void freeGeneralNames(stack_st_GENERAL_NAME*& names) {
    GENERAL_NAMES_free(names);
}

// Frees the stack but not its certificates, which belong to someone else, as in the stack that
// PKCS7_get0_signers returns. Freeing the entries too would release references this owner never
// held.
void freeStackOnly(stack_st_X509*& certificates) {
    sk_X509_free(certificates);
}

void freeConf(conf_st*& conf) {
    NCONF_free(conf);
}

}  // namespace

BIO::BIO(bio_st* bio) : scoped_handle(takeOver(bio), freedBy(BIO_free_all)) {}

// A null cms gives an empty memory BIO, not a null handle; only a failed BIO_new leaves the handle
// null.
BIO::BIO(CMS_ContentInfo_st* cms)
    : scoped_handle(
          [cms](bio_st*& handle) {
              handle = BIO_new(BIO_s_mem());
              if (handle != nullptr && cms != nullptr) {
                  i2d_CMS_bio(handle, cms);
              }
          },
          freedBy(BIO_free_all)) {}

BIO::BIO(boost::string_view bytes)
    : scoped_handle(
          [bytes](bio_st*& handle) {
              // A length that does not fit would reach OpenSSL as a negative number, which means "up to the first
              // NUL": refuse it rather than read some other span.
              if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
                  return;
              }
              // The BIO reads the caller's memory in place and copies nothing, so the bytes must
              // outlive it. A view without storage is replaced by an empty literal of length 0,
              // because BIO_new_mem_buf refuses a null pointer.
              handle = BIO_new_mem_buf(bytes.data() != nullptr ? bytes.data() : "", static_cast<int>(bytes.size()));
          },
          freedBy(BIO_free_all)) {}

CMS_ContentInfo::CMS_ContentInfo(CMS_ContentInfo_st* cms)
    : scoped_handle(takeOver(cms), freedBy(CMS_ContentInfo_free)) {}

CMS_ContentInfo::CMS_ContentInfo(boost::string_view der)
    : scoped_handle(
          [der](CMS_ContentInfo_st*& handle) {
              if (der.empty()) {
                  return;
              }
              // Has to exist before the parse starts: bytes that hold no CMS structure are an
              // expected case, answered by a null handle, and the mark's destructor then drops the
              // errors they queued.
              ErrorMark mark;
              // The d2i functions move the pointer they are given past what they have read, so
              // they get this local one.
              auto* p = reinterpret_cast<const unsigned char*>(der.data());
              handle = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
          },
          freedBy(CMS_ContentInfo_free)) {}

TS_REQ::TS_REQ(TS_req_st* request) : scoped_handle(takeOver(request), freedBy(TS_REQ_free)) {}

TS_RESP::TS_RESP(bio_st* bio)
    : scoped_handle(
          [bio](TS_resp_st*& handle) {
              if (bio != nullptr) {
                  ErrorMark mark;
                  handle = d2i_TS_RESP_bio(bio, nullptr);
              }
          },
          freedBy(TS_RESP_free)) {}

X509_ALGOR::X509_ALGOR(X509_algor_st* algorithm) : scoped_handle(takeOver(algorithm), freedBy(X509_ALGOR_free)) {}

TS_MSG_IMPRINT::TS_MSG_IMPRINT(TS_msg_imprint_st* imprint)
    : scoped_handle(takeOver(imprint), freedBy(TS_MSG_IMPRINT_free)) {}

// A size of zero or less allocates nothing and leaves the handle null. The allocated bytes are
// uninitialised until the caller writes them.
DIGEST::DIGEST(int size)
    : scoped_handle(
          [size](unsigned char*& handle) {
              if (size > 0) {
                  handle = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<std::size_t>(size)));
              }
          },
          freeBytes) {}

OPENSSL_BUFFER::OPENSSL_BUFFER(unsigned char* bytes) : scoped_handle(takeOver(bytes), freeBytes) {}

// A view, not an owner: the structure stays with whatever holds it, such as the timestamp response
// whose token certificates() looks into, and the view must not be used after that holder is freed.
PKCS7::PKCS7(pkcs7_st* borrowed) : scoped_handle(takeOver(borrowed), nullptr) {}

PKCS7::PKCS7(boost::string_view der)
    : scoped_handle(
          [der](pkcs7_st*& handle) {
              if (der.empty()) {
                  return;
              }
              ErrorMark mark;
              auto* p = reinterpret_cast<const unsigned char*>(der.data());
              handle = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
          },
          freedBy(PKCS7_free)) {}

// ASN1_INTEGER and ASN1_STRING share one raw type, so the compiler accepts either pointer in
// either owner; the caller has to pick the matching one.
ASN1_INTEGER::ASN1_INTEGER(asn1_string_st* integer) : scoped_handle(takeOver(integer), freedBy(ASN1_INTEGER_free)) {}

ASN1_STRING::ASN1_STRING(asn1_string_st* string) : scoped_handle(takeOver(string), freedBy(ASN1_STRING_free)) {}

ASN1_OBJECT::ASN1_OBJECT(asn1_object_st* object) : scoped_handle(takeOver(object), freedBy(ASN1_OBJECT_free)) {}

ASN1_OBJECT::ASN1_OBJECT(const char* dottedOid)
    : scoped_handle(
          [dottedOid](asn1_object_st*& handle) {
              if (dottedOid != nullptr && *dottedOid != '\0') {
                  ErrorMark mark;
                  handle = OBJ_txt2obj(dottedOid, 1);
              }
          },
          freedBy(ASN1_OBJECT_free)) {}

ASN1_TYPE::ASN1_TYPE(asn1_type_st* value) : scoped_handle(takeOver(value), freedBy(ASN1_TYPE_free)) {}

ASN1_TYPE::ASN1_TYPE(boost::string_view der)
    : scoped_handle(
          [der](asn1_type_st*& handle) {
              if (der.empty()) {
                  return;
              }
              ErrorMark mark;
              auto* p = reinterpret_cast<const unsigned char*>(der.data());
              const auto* end = p + der.size();
              handle = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
              // The value must fill the input exactly. For 05 00 the parser stops at end and the
              // NULL is kept; for 05 00 00 it stops one byte before end, so the value is freed and
              // the handle cleared, which keeps the release function from freeing it a second
              // time.
              if (handle != nullptr && p != end) {
                  ASN1_TYPE_free(handle);
                  handle = nullptr;
              }
          },
          freedBy(ASN1_TYPE_free)) {}

X509::X509(x509_st* certificate) : scoped_handle(takeOver(certificate), freedBy(X509_free)) {}

X509::X509(boost::string_view der)
    : scoped_handle(
          [der](x509_st*& handle) {
              if (der.empty()) {
                  return;
              }
              ErrorMark mark;
              auto* p = reinterpret_cast<const unsigned char*>(der.data());
              handle = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
          },
          freedBy(X509_free)) {}

PKEY_USAGE_PERIOD::PKEY_USAGE_PERIOD(PKEY_USAGE_PERIOD_st* period)
    : scoped_handle(takeOver(period), freedBy(PKEY_USAGE_PERIOD_free)) {}

EXTENDED_KEY_USAGE::EXTENDED_KEY_USAGE(stack_st_ASN1_OBJECT* usages) : scoped_handle(takeOver(usages), freeUsages) {}

X509_REQ::X509_REQ(X509_req_st* request) : scoped_handle(takeOver(request), freedBy(X509_REQ_free)) {}

X509_EXTENSION::X509_EXTENSION(X509_extension_st* extension)
    : scoped_handle(takeOver(extension), freedBy(X509_EXTENSION_free)) {}

X509_EXTENSIONS::X509_EXTENSIONS(stack_st_X509_EXTENSION* extensions)
    : scoped_handle(takeOver(extensions), freeExtensions) {}

X509_ATTRIBUTE::X509_ATTRIBUTE(x509_attributes_st* attribute)
    : scoped_handle(takeOver(attribute), freedBy(X509_ATTRIBUTE_free)) {}

CONF::CONF() : scoped_handle([](conf_st*& handle) { handle = NCONF_new(nullptr); }, freeConf) {}

CONF_VALUES::CONF_VALUES()
    : scoped_handle([](stack_st_CONF_VALUE*& handle) { handle = sk_CONF_VALUE_new_null(); }, freeConfValues) {}

GENERAL_NAMES::GENERAL_NAMES(stack_st_GENERAL_NAME* names) : scoped_handle(takeOver(names), freeGeneralNames) {}

X509_STACK::X509_STACK(stack_st_X509* borrowed) : scoped_handle(takeOver(borrowed), freeStackOnly) {}

X509_STORE::X509_STORE(x509_store_st* store) : scoped_handle(takeOver(store), freedBy(X509_STORE_free)) {}

TS_VERIFY_CTX::TS_VERIFY_CTX(TS_verify_ctx* context) : scoped_handle(takeOver(context), freedBy(TS_VERIFY_CTX_free)) {}

}  // namespace korvo::plugin::ssl
