/* Types and constants of the CryptoAPI provider library as the CryptoAPI back end and the library's stand-in
 * both see them (LP64, 4-byte wchar_t). Plain C: structures with fixed-width fields and numbers, no functions.
 * Field names are ours; sizes and offsets are checked below because the library writes these structures into
 * buffers that the back end reads field by field. */
#ifndef KORVO_WINCRYPT_CAPI_ABI_H
#define KORVO_WINCRYPT_CAPI_ABI_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scalar types ---- */
typedef uint32_t DWORD;
/* Four bytes wide, unlike C++ bool. Declaring a flag such as CERT_EXTENSION.critical as bool would
   make the compiler read one byte of the four that the library writes. */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef DWORD ALG_ID;
/* The integer handles are 8 bytes wide under LP64, while DWORD stays at 4. Keeping a handle in a
   DWORD would cut off its upper half. */
typedef unsigned long HCRYPTPROV;
typedef unsigned long HCRYPTKEY;
typedef unsigned long HCRYPTHASH;
typedef unsigned long HCRYPTPROV_LEGACY;
typedef unsigned long HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;
typedef void* HCERTCHAINENGINE;
typedef void* HLOCAL;

#define CAPI_TRUE 1
#define CAPI_FALSE 0

/* ---- Structures ---- */
typedef struct CRYPTOAPI_BLOB {
    /* Counts bytes. Four bytes of padding follow, because the pointer must start at a multiple of
       8; this is why data sits at offset 8 and the blob takes 16 bytes. */
    DWORD length;
    BYTE* data;
} CRYPTOAPI_BLOB;
/* These aliases only tell the reader what the bytes hold. They are all one type, so the compiler
   does not notice when, say, an encoded name is passed where a hash is expected. */
typedef CRYPTOAPI_BLOB CRYPT_INTEGER_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_OBJID_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_DATA_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_HASH_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_DER_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_ATTR_BLOB;
typedef CRYPTOAPI_BLOB CERT_BLOB;
typedef CRYPTOAPI_BLOB CRL_BLOB;
typedef CRYPTOAPI_BLOB CERT_NAME_BLOB;

/* A string of bits, whose length is still given in bytes; unusedBits tells how many low bits of
   the last byte do not count. Nine bits, for example, are stored as length 2 and unusedBits 7. */
typedef struct CRYPT_BIT_BLOB {
    DWORD length;
    BYTE* data;
    DWORD unusedBits;
} CRYPT_BIT_BLOB;

typedef struct CRYPT_ALGORITHM_IDENTIFIER {
    char* oid;
    CRYPT_OBJID_BLOB parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER algorithm;
    CRYPT_BIT_BLOB publicKey;
} CERT_PUBLIC_KEY_INFO;

/* A 64-bit count of 100-nanosecond steps since the start of 1601 (UTC), split into two halves.
   Join them as high * 2^32 + low: high 1 and low 0 give 4294967296 steps, about 429.5 seconds. The
   structure is aligned to 4 bytes only, so join the halves by arithmetic rather than by casting
   its address to a 64-bit integer pointer. */
typedef struct FILETIME {
    DWORD low;
    DWORD high;
} FILETIME;

/* Months count from 1, while dayOfWeek counts from 0 for Sunday. */
typedef struct SYSTEMTIME {
    WORD year;
    WORD month;
    WORD dayOfWeek;
    WORD day;
    WORD hour;
    WORD minute;
    WORD second;
    WORD milliseconds;
} SYSTEMTIME;

typedef struct CERT_EXTENSION {
    char* oid;
    BOOL critical;
    CRYPT_OBJID_BLOB value;
} CERT_EXTENSION;

typedef struct CERT_EXTENSIONS {
    DWORD count;
    CERT_EXTENSION* items;
} CERT_EXTENSIONS;

typedef struct CERT_INFO {
    /* Counts from zero, as in the encoded certificate: an X.509 version 3 certificate has the
       value 2. */
    DWORD version;
    /* The least significant byte comes first, the reverse of the encoded and the usual printed
       order. The serial number 0x0102 is held as the bytes 02 01, so reverse them before showing
       or comparing with DER. */
    CRYPT_INTEGER_BLOB serialNumber;
    CRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm;
    /* Still an encoded name; it has to be decoded into CERT_NAME_INFO before single attributes can
       be read. */
    CERT_NAME_BLOB issuer;
    FILETIME notBefore;
    FILETIME notAfter;
    CERT_NAME_BLOB subject;
    CERT_PUBLIC_KEY_INFO subjectPublicKeyInfo;
    CRYPT_BIT_BLOB issuerUniqueId;
    CRYPT_BIT_BLOB subjectUniqueId;
    DWORD extensionCount;
    CERT_EXTENSION* extensions;
} CERT_INFO;

/* The library owns what encoded and info point to, and both stay valid only as long as the context
   is held. Copying this structure copies the pointers but does not keep the context alive. */
typedef struct CERT_CONTEXT {
    DWORD encodingType;
    BYTE* encoded;
    DWORD encodedLength;
    CERT_INFO* info;
    HCERTSTORE store;
} CERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct CRYPT_KEY_PROV_PARAM {
    DWORD param;
    BYTE* data;
    DWORD length;
    DWORD flags;
} CRYPT_KEY_PROV_PARAM;

/* When this is read as a certificate property, the strings and the params array lie in the same
   buffer behind the structure. The pointers lead into that buffer, so it must outlive their use
   and must not be moved bytewise to another address. */
typedef struct CRYPT_KEY_PROV_INFO {
    wchar_t* container;
    wchar_t* provider;
    DWORD providerType;
    DWORD flags;
    DWORD paramCount;
    CRYPT_KEY_PROV_PARAM* params;
    DWORD keySpec;
} CRYPT_KEY_PROV_INFO;

typedef struct CERT_RDN_ATTR {
    char* oid;
    /* One of the CERT_RDN_ string types below; it decides how the bytes in value are to be read. */
    DWORD valueType;
    CRYPTOAPI_BLOB value;
} CERT_RDN_ATTR;

/* One step of a distinguished name. It may carry several attributes, so reading a whole name takes
   two nested loops: over the items of CERT_NAME_INFO, then over the items of each CERT_RDN. */
typedef struct CERT_RDN {
    DWORD count;
    CERT_RDN_ATTR* items;
} CERT_RDN;

typedef struct CERT_NAME_INFO {
    DWORD count;
    CERT_RDN* items;
} CERT_NAME_INFO;

typedef struct CERT_NAME_VALUE {
    DWORD valueType;
    CRYPTOAPI_BLOB value;
} CERT_NAME_VALUE;

typedef struct CTL_USAGE {
    DWORD count;
    char** oids;
} CTL_USAGE;
typedef CTL_USAGE CERT_ENHKEY_USAGE;

typedef struct CERT_OTHER_NAME {
    char* oid;
    CRYPT_OBJID_BLOB value;
} CERT_OTHER_NAME;

/* The choice must be checked before the union is touched, since a wrong member would take a
   pointer for a length or the reverse. The blobs are the largest members, so the union takes 16
   bytes and the entry 24 whatever the choice is. */
typedef struct CERT_ALT_NAME_ENTRY {
    DWORD choice;
    union {
        CERT_OTHER_NAME* otherName;   /* choice 1 */
        wchar_t* text;                /* choices 2, 3, 7 */
        CERT_NAME_BLOB directoryName; /* choice 5 */
        CRYPT_DATA_BLOB ipAddress;    /* choice 8 */
        char* registeredId;           /* choice 9 */
    } value;
} CERT_ALT_NAME_ENTRY;

typedef struct CERT_ALT_NAME_INFO {
    DWORD count;
    CERT_ALT_NAME_ENTRY* entries;
} CERT_ALT_NAME_INFO;

typedef struct CERT_POLICY_QUALIFIER_INFO {
    char* oid;
    CRYPT_OBJID_BLOB qualifier;
} CERT_POLICY_QUALIFIER_INFO;

typedef struct CERT_POLICY_INFO {
    char* oid;
    DWORD qualifierCount;
    CERT_POLICY_QUALIFIER_INFO* qualifiers;
} CERT_POLICY_INFO;

typedef struct CERT_POLICIES_INFO {
    DWORD count;
    CERT_POLICY_INFO* policies;
} CERT_POLICIES_INFO;

typedef struct CRYPT_ENROLLMENT_NAME_VALUE_PAIR {
    wchar_t* name;
    wchar_t* value;
} CRYPT_ENROLLMENT_NAME_VALUE_PAIR;

typedef struct CRYPT_CSP_PROVIDER {
    DWORD keySpec;
    wchar_t* providerName;
    CRYPT_BIT_BLOB signature;
} CRYPT_CSP_PROVIDER;

/* Each item is a complete encoded element of its own and needs a further decoding step that suits
   its type. */
typedef struct CRYPT_SEQUENCE_OF_ANY {
    DWORD count;
    CRYPT_DER_BLOB* items;
} CRYPT_SEQUENCE_OF_ANY;

typedef struct CERT_PRIVATE_KEY_VALIDITY {
    FILETIME notBefore;
    FILETIME notAfter;
} CERT_PRIVATE_KEY_VALIDITY;

typedef struct CERT_KEY_ATTRIBUTES_INFO {
    CRYPT_DATA_BLOB keyId;
    CRYPT_BIT_BLOB intendedKeyUsage;
    CERT_PRIVATE_KEY_VALIDITY* privateKeyUsagePeriod;
} CERT_KEY_ATTRIBUTES_INFO;

/* An attribute holds a set of values under one OID, each of them already encoded. */
typedef struct CRYPT_ATTRIBUTE {
    char* oid;
    DWORD valueCount;
    CRYPT_ATTR_BLOB* values;
} CRYPT_ATTRIBUTE;

typedef struct CERT_REQUEST_INFO {
    DWORD version;
    CERT_NAME_BLOB subject;
    CERT_PUBLIC_KEY_INFO subjectPublicKeyInfo;
    DWORD attributeCount;
    CRYPT_ATTRIBUTE* attributes;
} CERT_REQUEST_INFO;

/* The caller sets size to sizeof of the structure before the call; the library relies on it to
   know which layout it was given. Clear the remaining fields too, because unused counts and
   pointers are read as well. */
typedef struct CMSG_SIGNER_ENCODE_INFO {
    DWORD size;
    CERT_INFO* certInfo;
    HCRYPTPROV provider;
    DWORD keySpec;
    CRYPT_ALGORITHM_IDENTIFIER hashAlgorithm;
    void* hashAuxInfo;
    /* Authenticated attributes are covered by the signature and must be complete before signing.
       The unauthenticated ones below are not covered, which is why
       CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR can add one to a message that is already signed. */
    DWORD authAttrCount;
    CRYPT_ATTRIBUTE* authAttrs;
    DWORD unauthAttrCount;
    CRYPT_ATTRIBUTE* unauthAttrs;
} CMSG_SIGNER_ENCODE_INFO;

typedef struct CMSG_SIGNED_ENCODE_INFO {
    DWORD size;
    DWORD signerCount;
    CMSG_SIGNER_ENCODE_INFO* signers;
    DWORD certCount;
    CERT_BLOB* certs;
    DWORD crlCount;
    CRL_BLOB* crls;
} CMSG_SIGNED_ENCODE_INFO;

/* Receives encoded or decoded message bytes; FALSE stops the message. */
typedef BOOL (*PFN_CMSG_STREAM_OUTPUT)(const void* argument, BYTE* data, DWORD length, BOOL final);

typedef struct CMSG_STREAM_INFO {
    /* The number of content bytes, or CMSG_INDEFINITE_LENGTH if it is not known when the message
       is opened. */
    DWORD contentLength;
    PFN_CMSG_STREAM_OUTPUT output;
    /* Handed back untouched as the first parameter of output, so a callback can find its own
       state; the object behind it must live as long as the message delivers data. */
    void* argument;
} CMSG_STREAM_INFO;

typedef struct CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA {
    DWORD size;
    DWORD signerIndex;
    /* Holds one encoded CRYPT_ATTRIBUTE, not the structure itself; PKCS_ATTRIBUTE is the type to
       encode it with. */
    CRYPT_DATA_BLOB attribute;
} CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA;

/* The lookup returns a pointer to an entry that belongs to the library, so the caller must not
   free or change it. */
typedef struct CRYPT_OID_INFO {
    DWORD size;
    const char* oid;
    const wchar_t* name;
    DWORD groupId;
    ALG_ID algId; /* also read as a value or a length */
    CRYPT_DATA_BLOB extra;
} CRYPT_OID_INFO;
typedef const CRYPT_OID_INFO* PCCRYPT_OID_INFO;

typedef struct CERT_USAGE_MATCH {
    /* Says how the listed usages combine: 0 asks for all of them, 1 for at least one. */
    DWORD type;
    CERT_ENHKEY_USAGE usage;
} CERT_USAGE_MATCH;

typedef struct CERT_CHAIN_PARA {
    DWORD size;
    CERT_USAGE_MATCH requestedUsage;
} CERT_CHAIN_PARA;

/* Both fields are sets of bits. An errorStatus of 0x21, for example, means
   CERT_TRUST_IS_NOT_TIME_VALID (0x1) together with CERT_TRUST_IS_UNTRUSTED_ROOT (0x20), so test
   single bits with & and compare for equality only with CERT_TRUST_NO_ERROR. */
typedef struct CERT_TRUST_STATUS {
    DWORD errorStatus;
    DWORD infoStatus;
} CERT_TRUST_STATUS;

typedef struct CERT_CHAIN_ELEMENT {
    DWORD size;
    PCCERT_CONTEXT certificate;
    CERT_TRUST_STATUS trustStatus;
    void* revocationInfo;
    CERT_ENHKEY_USAGE* issuanceUsage;
    CERT_ENHKEY_USAGE* applicationUsage;
    const wchar_t* extendedErrorInfo;
} CERT_CHAIN_ELEMENT;

typedef struct CERT_SIMPLE_CHAIN {
    DWORD size;
    CERT_TRUST_STATUS trustStatus;
    DWORD elementCount;
    /* An array of pointers, not of structures. Element 0 is the end certificate, and each
       following element is the issuer of the one before it. */
    CERT_CHAIN_ELEMENT** elements;
    void* trustListInfo;
    /* The time in the next field, in seconds, has a meaning only when this flag is set. */
    BOOL hasRevocationFreshnessTime;
    DWORD revocationFreshnessTime;
} CERT_SIMPLE_CHAIN;

/* The result of building a chain. Its trustStatus sums up the chains below, while each simple
   chain and each element has a status of its own that shows where an error arose. The library owns
   the whole tree, so certificates needed after the context is freed must be duplicated first. */
typedef struct CERT_CHAIN_CONTEXT {
    DWORD size;
    CERT_TRUST_STATUS trustStatus;
    DWORD chainCount;
    CERT_SIMPLE_CHAIN** chains;
    DWORD lowerQualityCount;
    const struct CERT_CHAIN_CONTEXT** lowerQuality;
    BOOL hasRevocationFreshnessTime;
    DWORD revocationFreshnessTime;
    DWORD createFlags;
    BYTE chainId[16];
} CERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

typedef struct PROV_ENUMALGS {
    ALG_ID algId;
    DWORD bitLength;
    DWORD nameLength;
    char name[20];
} PROV_ENUMALGS;

/* ---- Encodings ---- */
#define X509_ASN_ENCODING 0x1u
/* Occupies the upper half of the word, whereas the certificate encoding uses the lower one, so
   both can be given together: 0x1 | 0x10000 is 0x10001. */
#define PKCS_7_ASN_ENCODING 0x10000u

/* ---- Provider types ---- */
#define PROV_RSA_FULL 1u
#define PROV_RSA_AES 24u
#define PROV_GOST_2001_DH 75u
#define PROV_GOST_2012_256 80u
#define PROV_GOST_2012_512 81u

/* ---- Key specs, acquisition and generation flags ---- */
#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u
/* Opens a provider without a stored key container, which is enough for hashing and for checking
   signatures with a public key. */
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x8u
/* Removes the container with its keys instead of opening it. The call yields no usable handle, so
   there is nothing to release afterwards. */
#define CRYPT_DELETEKEYSET 0x10u
/* Forbids the provider to show any window; an operation that would need one fails instead. */
#define CRYPT_SILENT 0x40u
/* This flag belongs to key generation, and the next one to obtaining a certificate's private key.
   Flags of different calls share one number range and must not be mixed. */
#define CRYPT_EXPORTABLE 0x1u
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x4u

/* ---- Provider parameters and enumeration flags ---- */
#define PP_ENUMALGS 1u
#define PP_ENUMCONTAINERS 2u
#define PP_NAME 4u
#define PP_VERSION 5u
#define PP_CONTAINER 6u
#define PP_PROVTYPE 16u
#define PP_KEYEXCHANGE_PIN 32u
#define PP_SIGNATURE_PIN 33u
#define PP_UNIQUE_CONTAINER 36u
/* Vendor parameter: the OID text of the parameter set for the next key generation. */
#define PP_KEY_PARAMSET_OID 95u
/* An enumeration starts with this flag and goes on with CRYPT_NEXT until the call fails with
   ERROR_NO_MORE_ITEMS. That error is the normal end of the loop; any other one is a real failure. */
#define CRYPT_FIRST 1u
#define CRYPT_NEXT 2u
#define CRYPT_UNIQUE 8u

/* ---- Key and hash parameters ---- */
#define KP_ALGID 7u
/* Key, hash and provider parameters are numbered separately: 2 is HP_HASHVAL for a hash but
   PP_ENUMCONTAINERS for a provider. The prefix has to fit the call. */
#define KP_CERTIFICATE 26u
#define HP_ALGID 1u
/* Reading the value finishes the hash, after which no more data can be added to it. */
#define HP_HASHVAL 2u
#define HP_HASHSIZE 4u

/* ---- Algorithm identifiers ---- */
#define CALG_MD2 0x8001u
/* An identifier packs three parts: the class in bits 13 to 15, the type in bits 9 to 12 and a
   number in bits 0 to 8. CALG_SHA1, 0x8004, is class 4 (hash), type 0, number 4. */
#define CALG_MD4 0x8002u
#define CALG_MD5 0x8003u
#define CALG_SHA1 0x8004u
#define CALG_SHA_256 0x800Cu
#define CALG_SHA_384 0x800Du
#define CALG_SHA_512 0x800Eu
#define CALG_GR3411 0x801Eu
#define CALG_GR3411_2012_256 0x8021u
#define CALG_GR3411_2012_512 0x8022u
#define CALG_GR3411_HMAC 0x8027u
#define CALG_SIGNAL_COM_HASH 0x8033u
/* Class 1 marks signature algorithms. CALG_RSA_KEYX further down has the same type bits, 0x400,
   but class 5 for key exchange, so one RSA algorithm has two identifiers that differ by purpose. */
#define CALG_RSA_SIGN 0x2400u
#define CALG_GR3410EL 0x2E23u
#define CALG_SIGNAL_COM_SIGN 0x2E36u
#define CALG_GR3410_12_512 0x2E3Du
#define CALG_GR3410_12_256 0x2E49u
/* Class 3 holds the ciphers: 0x6600 stands for block ciphers and 0x6800, as in CALG_RC4, for
   stream ciphers. */
#define CALG_DES 0x6601u
#define CALG_RC2 0x6602u
#define CALG_3DES 0x6603u
#define CALG_AES_256 0x6610u
#define CALG_G28147 0x661Eu
#define CALG_RC4 0x6801u
#define CALG_RSA_KEYX 0xA400u
#define CALG_DH_EL_SF 0xAA24u
#define CALG_DH_GR3410_12_512_SF 0xAA42u
#define CALG_DH_GR3410_12_256_SF 0xAA46u

/* ---- Structure types of the encoders and decoders (a number, or OID text) ---- */
#define X509_CERT_REQUEST_TO_BE_SIGNED ((const char*)4)
/* OpenSSL owns the plain names X509_EXTENSIONS and X509_NAME as types, and both headers meet in one unit. */
#define CAPI_X509_EXTENSIONS ((const char*)5)
/* These are small integers in the shape of pointers. Code that handles a structure type must not
   print it, compare it with strcmp or build a std::string from it unless it is known to be one of
   the textual OIDs below. */
#define X509_NAME_VALUE ((const char*)6)
#define CAPI_X509_NAME ((const char*)7)
#define X509_KEY_ATTRIBUTES ((const char*)10)
#define X509_ALTERNATE_NAME ((const char*)12)
/* Decodes to a CRYPT_BIT_BLOB, whose bytes are tested with the key usage bits further down. */
#define X509_KEY_USAGE ((const char*)14)
#define X509_CERT_POLICIES ((const char*)16)
#define PKCS_ATTRIBUTE ((const char*)22)
/* Decodes to a 32-bit integer, so it does not suit long numbers such as most certificate serial
   numbers. */
#define X509_INTEGER ((const char*)27)
/* Decodes to a FILETIME, whichever of the two ASN.1 time forms was encoded. */
#define X509_CHOICE_OF_TIME ((const char*)30)
#define X509_SEQUENCE_OF_ANY ((const char*)34)
#define X509_ENHANCED_KEY_USAGE ((const char*)36)
#define TIMESTAMP_REQUEST ((const char*)78)
#define TIMESTAMP_RESPONSE ((const char*)79)
#define TIMESTAMP_INFO ((const char*)80)
#define szOID_SUBJECT_KEY_IDENTIFIER "2.5.29.14"
#define szOID_ENROLLMENT_NAME_VALUE_PAIR "1.3.6.1.4.1.311.13.2.1"
#define szOID_ENROLLMENT_CSP_PROVIDER "1.3.6.1.4.1.311.13.2.2"

/* ---- Name values, names and alternative names ---- */
#define CERT_RDN_ENCODED_BLOB 1u
#define CERT_RDN_OCTET_STRING 2u
#define CERT_RDN_NUMERIC_STRING 3u
#define CERT_RDN_PRINTABLE_STRING 4u
#define CERT_RDN_TELETEX_STRING 5u
#define CERT_RDN_IA5_STRING 7u
#define CERT_RDN_VISIBLE_STRING 9u
#define CERT_RDN_UNIVERSAL_STRING 11u
#define CERT_RDN_BMP_STRING 12u
#define CERT_RDN_UTF8_STRING 13u
/* These values are the tag numbers of the X.509 GeneralName choices plus one: a DNS name has tag 2
   and is 3 here, a URI has tag 6 and is 7 here. */
#define CERT_ALT_NAME_OTHER_NAME 1u
#define CERT_ALT_NAME_RFC822_NAME 2u
#define CERT_ALT_NAME_DNS_NAME 3u
#define CERT_ALT_NAME_DIRECTORY_NAME 5u
#define CERT_ALT_NAME_URL 7u
#define CERT_ALT_NAME_IP_ADDRESS 8u
#define CERT_ALT_NAME_REGISTERED_ID 9u
#define CERT_NAME_ATTR_TYPE 3u
#define CERT_NAME_ISSUER_FLAG 0x1u
/* A format number, which the flags below extend through their high bits: 2 | 0x40000000 asks for
   OID names separated by semicolons. */
#define CERT_OID_NAME_STR 2u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u

/* ---- Key usage bits (first octet, then the decipher-only bit of the second) ---- */
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80u
/* The bits add up within the octet: 0xC0 means both digital signature and non-repudiation. */
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40u
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20u
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10u
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08u
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04u
#define CERT_CRL_SIGN_KEY_USAGE 0x02u
#define CERT_ENCIPHER_ONLY_KEY_USAGE 0x01u
/* Has the same value as CERT_DIGITAL_SIGNATURE_KEY_USAGE and is told apart only by its octet. Test
   it against the second byte, and only if the blob is at least 2 bytes long; on the first byte it
   would report the wrong usage. */
#define CERT_DECIPHER_ONLY_KEY_USAGE 0x80u

/* ---- Certificate properties, stores, dispositions and searches ---- */
#define CERT_KEY_PROV_INFO_PROP_ID 2u
#define CERT_SHA1_HASH_PROP_ID 3u
#define CERT_FRIENDLY_NAME_PROP_ID 11u
/* Store providers are small integers in pointer form as well, not text. */
#define CERT_STORE_PROV_MSG ((const char*)1)
#define CERT_STORE_PROV_MEMORY ((const char*)2)
/* Fails with CRYPT_E_EXISTS if the certificate is already in the store. The other dispositions
   settle that case by keeping the old entry, replacing it or, with CERT_STORE_ADD_ALWAYS, adding a
   possible duplicate. */
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_STORE_ADD_ALWAYS 4u
/* Replaces the certificate but carries over the properties of the old entry, such as its link to a
   key container, which a plain replacement would drop. */
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5u
#define CERT_FIND_ANY 0u
#define CERT_FIND_SHA1_HASH 0x10000u
#define CERT_FIND_EXISTING 0xD0000u

/* ---- Messages ---- */
#define CMSG_DATA 1u
#define CMSG_SIGNED 2u
#define CMSG_DETACHED_FLAG 0x4u
/* The largest DWORD serves as a marker, so it can never be meant as a real length. */
#define CMSG_INDEFINITE_LENGTH 0xFFFFFFFFu
#define CMSG_TYPE_PARAM 1u
#define CMSG_CONTENT_PARAM 2u
#define CMSG_SIGNER_COUNT_PARAM 5u
#define CMSG_SIGNER_CERT_INFO_PARAM 7u
#define CMSG_SIGNER_HASH_ALGORITHM_PARAM 8u
/* Gives the number of certificates; CMSG_CERT_PARAM then takes an index from 0 to that number
   minus one. With 3 certificates the valid indexes are 0, 1 and 2. */
#define CMSG_CERT_COUNT_PARAM 11u
#define CMSG_CERT_PARAM 12u
/* The signature value of the signer with the given index. */
#define CMSG_ENCRYPTED_DIGEST 27u
#define CMSG_ENCODED_MESSAGE 29u
#define CMSG_CTRL_VERIFY_SIGNATURE 1u
#define CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR 8u

/* ---- Chains: flags and error bits ---- */
#define CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL 0x4u
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000u
/* The three flags differ in reach: the end certificate alone, the whole chain, or the whole chain
   without its root. With none of them, revocation is not checked. */
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000u
#define CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY 0x80000000u
#define CERT_TRUST_NO_ERROR 0x0u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x1u
#define CERT_TRUST_IS_REVOKED 0x4u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x8u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x10u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x20u
/* The status could not be found out, which is not the same as CERT_TRUST_IS_REVOKED. An
   unreachable revocation list leads here. */
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x40u
#define CERT_TRUST_INVALID_EXTENSION 0x100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x400u
#define CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT 0x1000u
#define CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT 0x4000u
#define CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT 0x8000u
/* No issuer was found for the last certificate, so the chain does not reach a root;
   CERT_TRUST_IS_UNTRUSTED_ROOT instead means that a root was reached but is not trusted. */
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x10000u
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x1000000u
#define CERT_TRUST_IS_EXPLICIT_DISTRUST 0x4000000u
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x8000000u

/* ---- OID information ---- */
#define CRYPT_OID_INFO_OID_KEY 1u
#define CRYPT_HASH_ALG_OID_GROUP_ID 1u
#define CRYPT_PUBKEY_ALG_OID_GROUP_ID 3u

/* ---- Message texts and Base64 ---- */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x100u
/* Leaves placeholders such as %1 in the text. Without it the call would look for arguments that a
   plain error lookup does not supply. */
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000u
#define LANG_USER_DEFAULT 0x400u
#define CRYPT_STRING_BASE64 0x1u
/* Combined with the format above as 0x40000001 to get Base64 on one line. */
#define CRYPT_STRING_NOCRLF 0x40000000u

/* ---- Error codes ---- */
#define ERROR_SUCCESS 0u
/* Codes from here to ERROR_CANCELLED are plain system errors; those from E_INVALIDARG on have the
   top bit set. Stored in an int they turn negative, 0x8010006E becoming -2146434962, so convert to
   DWORD before comparing. */
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_WRITE_FAULT 29u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
/* Tells that the buffer was too small; the needed size is returned, so the caller can enlarge the
   buffer and repeat the call. */
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_MR_MID_NOT_FOUND 317u
#define ERROR_CANCELLED 1223u
/* The system error 87 in its wide form: 87 is 0x57, placed under the prefix 0x8007. The two values
   are not equal, so a check for one does not catch the other. */
#define E_INVALIDARG 0x80070057u
#define NTE_BAD_UID 0x80090001u
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_DATA 0x80090005u
/* The expected answer when a signature does not match the data, rather than a breakdown of the
   provider. */
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_HASH_STATE 0x8009000Cu
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_EXISTS 0x8009000Fu
#define NTE_PERM 0x80090010u
#define NTE_BAD_PROV_TYPE 0x80090014u
#define NTE_BAD_PUBLIC_KEY 0x80090015u
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_KEYSET_NOT_DEF 0x80090019u
#define NTE_PROV_TYPE_NO_MATCH 0x8009001Bu
#define NTE_PROVIDER_DLL_FAIL 0x8009001Du
#define NTE_BAD_KEYSET_PARAM 0x8009001Fu
#define NTE_FAIL 0x80090020u
#define NTE_DEVICE_NOT_READY 0x80090030u
#define CRYPT_E_MSG_ERROR 0x80091001u
#define CRYPT_E_INVALID_MSG_TYPE 0x80091004u
#define CRYPT_E_HASH_VALUE 0x80091007u
#define CRYPT_E_INVALID_INDEX 0x80091008u
#define CRYPT_E_CONTROL_TYPE 0x8009100Cu
#define CRYPT_E_SIGNER_NOT_FOUND 0x8009100Eu
/* In streaming mode, a parameter was asked for before enough of the message had been fed in; the
   same request can succeed after more input. */
#define CRYPT_E_STREAM_MSG_NOT_READY 0x80091010u
#define CRYPT_E_BAD_ENCODE 0x80092002u
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_EXISTS 0x80092005u
#define CRYPT_E_NO_KEY_PROPERTY 0x8009200Bu
#define CRYPT_E_INVALID_NUMERIC_STRING 0x80092020u
#define CRYPT_E_INVALID_PRINTABLE_STRING 0x80092021u
#define CRYPT_E_INVALID_IA5_STRING 0x80092022u
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu
#define SCARD_E_NO_SUCH_CERTIFICATE 0x8010002Cu
#define SCARD_W_WRONG_CHV 0x8010006Bu
#define SCARD_W_CANCELLED_BY_USER 0x8010006Eu
#define SCARD_W_CARD_NOT_AUTHENTICATED 0x8010006Fu

/* ---- Layout checks (LP64) ---- */
#define CAPI_ABI_LAYOUT(type, size) static_assert(sizeof(type) == (size), "size of " #type)
/* The # operator puts the type and field names into the message, so a failed build names the field
   that moved. */
#define CAPI_ABI_FIELD(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), "offset of " #type "." #field)

/* A 2-byte wchar_t, as some compiler options give, would misread each wide string shared with the
   library although all structure sizes stayed the same. */
static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");
static_assert(sizeof(void*) == 8 && sizeof(unsigned long) == 8, "LP64");
CAPI_ABI_LAYOUT(CRYPTOAPI_BLOB, 16);
CAPI_ABI_FIELD(CRYPTOAPI_BLOB, data, 8);
CAPI_ABI_LAYOUT(CRYPT_BIT_BLOB, 24);
CAPI_ABI_FIELD(CRYPT_BIT_BLOB, unusedBits, 16);
CAPI_ABI_LAYOUT(CRYPT_ALGORITHM_IDENTIFIER, 24);
CAPI_ABI_FIELD(CRYPT_ALGORITHM_IDENTIFIER, parameters, 8);
CAPI_ABI_LAYOUT(CERT_PUBLIC_KEY_INFO, 48);
CAPI_ABI_FIELD(CERT_PUBLIC_KEY_INFO, publicKey, 24);
CAPI_ABI_LAYOUT(FILETIME, 8);
CAPI_ABI_LAYOUT(SYSTEMTIME, 16);
CAPI_ABI_LAYOUT(CERT_EXTENSION, 32);
CAPI_ABI_FIELD(CERT_EXTENSION, critical, 8);
CAPI_ABI_FIELD(CERT_EXTENSION, value, 16);
CAPI_ABI_LAYOUT(CERT_EXTENSIONS, 16);
/* The size alone would not reveal two swapped fields of equal size, such as issuer and subject, so
   the offsets are pinned as well. Walking through: the two FILETIMEs fill 64 to 79, the subject 80
   to 95, and the 48-byte key information 96 to 143. */
CAPI_ABI_LAYOUT(CERT_INFO, 208);
CAPI_ABI_FIELD(CERT_INFO, serialNumber, 8);
CAPI_ABI_FIELD(CERT_INFO, signatureAlgorithm, 24);
CAPI_ABI_FIELD(CERT_INFO, issuer, 48);
CAPI_ABI_FIELD(CERT_INFO, notBefore, 64);
CAPI_ABI_FIELD(CERT_INFO, notAfter, 72);
CAPI_ABI_FIELD(CERT_INFO, subject, 80);
CAPI_ABI_FIELD(CERT_INFO, subjectPublicKeyInfo, 96);
CAPI_ABI_FIELD(CERT_INFO, issuerUniqueId, 144);
CAPI_ABI_FIELD(CERT_INFO, subjectUniqueId, 168);
CAPI_ABI_FIELD(CERT_INFO, extensionCount, 192);
CAPI_ABI_FIELD(CERT_INFO, extensions, 200);
CAPI_ABI_LAYOUT(CERT_CONTEXT, 40);
CAPI_ABI_FIELD(CERT_CONTEXT, encoded, 8);
CAPI_ABI_FIELD(CERT_CONTEXT, encodedLength, 16);
CAPI_ABI_FIELD(CERT_CONTEXT, info, 24);
CAPI_ABI_FIELD(CERT_CONTEXT, store, 32);
CAPI_ABI_LAYOUT(CRYPT_KEY_PROV_PARAM, 24);
CAPI_ABI_FIELD(CRYPT_KEY_PROV_PARAM, length, 16);
CAPI_ABI_FIELD(CRYPT_KEY_PROV_PARAM, flags, 20);
CAPI_ABI_LAYOUT(CRYPT_KEY_PROV_INFO, 48);
CAPI_ABI_FIELD(CRYPT_KEY_PROV_INFO, providerType, 16);
CAPI_ABI_FIELD(CRYPT_KEY_PROV_INFO, flags, 20);
CAPI_ABI_FIELD(CRYPT_KEY_PROV_INFO, paramCount, 24);
CAPI_ABI_FIELD(CRYPT_KEY_PROV_INFO, params, 32);
CAPI_ABI_FIELD(CRYPT_KEY_PROV_INFO, keySpec, 40);
CAPI_ABI_LAYOUT(CERT_RDN_ATTR, 32);
CAPI_ABI_FIELD(CERT_RDN_ATTR, valueType, 8);
CAPI_ABI_FIELD(CERT_RDN_ATTR, value, 16);
CAPI_ABI_LAYOUT(CERT_RDN, 16);
CAPI_ABI_LAYOUT(CERT_NAME_INFO, 16);
CAPI_ABI_LAYOUT(CERT_NAME_VALUE, 24);
CAPI_ABI_FIELD(CERT_NAME_VALUE, value, 8);
CAPI_ABI_LAYOUT(CTL_USAGE, 16);
CAPI_ABI_LAYOUT(CERT_OTHER_NAME, 24);
CAPI_ABI_LAYOUT(CERT_ALT_NAME_ENTRY, 24);
CAPI_ABI_FIELD(CERT_ALT_NAME_ENTRY, value, 8);
CAPI_ABI_LAYOUT(CERT_ALT_NAME_INFO, 16);
CAPI_ABI_LAYOUT(CERT_POLICY_QUALIFIER_INFO, 24);
CAPI_ABI_LAYOUT(CERT_POLICY_INFO, 24);
CAPI_ABI_FIELD(CERT_POLICY_INFO, qualifierCount, 8);
CAPI_ABI_FIELD(CERT_POLICY_INFO, qualifiers, 16);
CAPI_ABI_LAYOUT(CERT_POLICIES_INFO, 16);
CAPI_ABI_LAYOUT(CRYPT_ENROLLMENT_NAME_VALUE_PAIR, 16);
CAPI_ABI_LAYOUT(CRYPT_CSP_PROVIDER, 40);
CAPI_ABI_FIELD(CRYPT_CSP_PROVIDER, providerName, 8);
CAPI_ABI_FIELD(CRYPT_CSP_PROVIDER, signature, 16);
CAPI_ABI_LAYOUT(CRYPT_SEQUENCE_OF_ANY, 16);
CAPI_ABI_LAYOUT(CERT_PRIVATE_KEY_VALIDITY, 16);
CAPI_ABI_LAYOUT(CERT_KEY_ATTRIBUTES_INFO, 48);
CAPI_ABI_FIELD(CERT_KEY_ATTRIBUTES_INFO, intendedKeyUsage, 16);
CAPI_ABI_FIELD(CERT_KEY_ATTRIBUTES_INFO, privateKeyUsagePeriod, 40);
CAPI_ABI_LAYOUT(CRYPT_ATTRIBUTE, 24);
CAPI_ABI_FIELD(CRYPT_ATTRIBUTE, valueCount, 8);
CAPI_ABI_FIELD(CRYPT_ATTRIBUTE, values, 16);
CAPI_ABI_LAYOUT(CERT_REQUEST_INFO, 88);
CAPI_ABI_FIELD(CERT_REQUEST_INFO, subject, 8);
CAPI_ABI_FIELD(CERT_REQUEST_INFO, subjectPublicKeyInfo, 24);
CAPI_ABI_FIELD(CERT_REQUEST_INFO, attributeCount, 72);
CAPI_ABI_FIELD(CERT_REQUEST_INFO, attributes, 80);
CAPI_ABI_LAYOUT(CMSG_SIGNER_ENCODE_INFO, 96);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, certInfo, 8);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, provider, 16);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, keySpec, 24);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, hashAlgorithm, 32);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, hashAuxInfo, 56);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, authAttrCount, 64);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, authAttrs, 72);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, unauthAttrCount, 80);
CAPI_ABI_FIELD(CMSG_SIGNER_ENCODE_INFO, unauthAttrs, 88);
CAPI_ABI_LAYOUT(CMSG_SIGNED_ENCODE_INFO, 48);
CAPI_ABI_FIELD(CMSG_SIGNED_ENCODE_INFO, signerCount, 4);
CAPI_ABI_FIELD(CMSG_SIGNED_ENCODE_INFO, signers, 8);
CAPI_ABI_FIELD(CMSG_SIGNED_ENCODE_INFO, certCount, 16);
CAPI_ABI_FIELD(CMSG_SIGNED_ENCODE_INFO, certs, 24);
CAPI_ABI_FIELD(CMSG_SIGNED_ENCODE_INFO, crlCount, 32);
CAPI_ABI_FIELD(CMSG_SIGNED_ENCODE_INFO, crls, 40);
CAPI_ABI_LAYOUT(CMSG_STREAM_INFO, 24);
CAPI_ABI_FIELD(CMSG_STREAM_INFO, output, 8);
CAPI_ABI_FIELD(CMSG_STREAM_INFO, argument, 16);
CAPI_ABI_LAYOUT(CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA, 24);
CAPI_ABI_FIELD(CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA, signerIndex, 4);
CAPI_ABI_FIELD(CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA, attribute, 8);
CAPI_ABI_LAYOUT(CRYPT_OID_INFO, 48);
CAPI_ABI_FIELD(CRYPT_OID_INFO, oid, 8);
CAPI_ABI_FIELD(CRYPT_OID_INFO, name, 16);
CAPI_ABI_FIELD(CRYPT_OID_INFO, groupId, 24);
/* Fits directly behind groupId, filling 28 to 31, so extra starts at 32 without padding. */
CAPI_ABI_FIELD(CRYPT_OID_INFO, algId, 28);
CAPI_ABI_FIELD(CRYPT_OID_INFO, extra, 32);
CAPI_ABI_LAYOUT(CERT_USAGE_MATCH, 24);
CAPI_ABI_FIELD(CERT_USAGE_MATCH, usage, 8);
CAPI_ABI_LAYOUT(CERT_CHAIN_PARA, 32);
CAPI_ABI_FIELD(CERT_CHAIN_PARA, requestedUsage, 8);
CAPI_ABI_LAYOUT(CERT_TRUST_STATUS, 8);
CAPI_ABI_LAYOUT(CERT_CHAIN_ELEMENT, 56);
CAPI_ABI_FIELD(CERT_CHAIN_ELEMENT, certificate, 8);
CAPI_ABI_FIELD(CERT_CHAIN_ELEMENT, trustStatus, 16);
CAPI_ABI_FIELD(CERT_CHAIN_ELEMENT, revocationInfo, 24);
CAPI_ABI_FIELD(CERT_CHAIN_ELEMENT, issuanceUsage, 32);
CAPI_ABI_FIELD(CERT_CHAIN_ELEMENT, applicationUsage, 40);
CAPI_ABI_FIELD(CERT_CHAIN_ELEMENT, extendedErrorInfo, 48);
CAPI_ABI_LAYOUT(CERT_SIMPLE_CHAIN, 40);
/* Offset 4, not 8: CERT_TRUST_STATUS consists of two DWORDs and needs only 4-byte alignment. It
   ends at 12, where elementCount follows at once. */
CAPI_ABI_FIELD(CERT_SIMPLE_CHAIN, trustStatus, 4);
CAPI_ABI_FIELD(CERT_SIMPLE_CHAIN, elementCount, 12);
CAPI_ABI_FIELD(CERT_SIMPLE_CHAIN, elements, 16);
CAPI_ABI_FIELD(CERT_SIMPLE_CHAIN, trustListInfo, 24);
CAPI_ABI_FIELD(CERT_SIMPLE_CHAIN, hasRevocationFreshnessTime, 32);
CAPI_ABI_FIELD(CERT_SIMPLE_CHAIN, revocationFreshnessTime, 36);
CAPI_ABI_LAYOUT(CERT_CHAIN_CONTEXT, 72);
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, trustStatus, 4);
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, chainCount, 12);
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, chains, 16);
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, lowerQualityCount, 24);
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, lowerQuality, 32);
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, hasRevocationFreshnessTime, 40);
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, revocationFreshnessTime, 44);
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, createFlags, 48);
/* The 16 bytes end at 68, and 4 bytes of tail padding bring the structure to 72, a multiple of its
   pointer alignment. */
CAPI_ABI_FIELD(CERT_CHAIN_CONTEXT, chainId, 52);
CAPI_ABI_LAYOUT(PROV_ENUMALGS, 32);
CAPI_ABI_FIELD(PROV_ENUMALGS, bitLength, 4);
CAPI_ABI_FIELD(PROV_ENUMALGS, nameLength, 8);
/* The name fills 12 to 31, so the 32 bytes contain no padding. */
CAPI_ABI_FIELD(PROV_ENUMALGS, name, 12);

#undef CAPI_ABI_LAYOUT
#undef CAPI_ABI_FIELD

#ifdef __cplusplus
}
#endif

#endif
