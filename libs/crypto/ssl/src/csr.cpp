/*
 * Builds a PKCS#10 certificate request from a parameter object, signs it with the given key and
 * returns it as normalised PEM text. An empty request is passed from helper to helper, which add
 * the subject, the attributes, the name and value pairs and the extensions; it is the only
 * changing state they share. The public key and the signature come last, because the signature
 * covers everything put in before. Failed OpenSSL calls and refused values throw, whereas absent
 * parameters give an empty string.
 */
#include "ssl/csr.h"

#include "crypto_core/ssl_exception.h"
#include "ssl/csr_records.h"
#include "ssl/handles.h"
#include "ssl/tools.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/csr_creator_params.h"
#include "crypto_core/i_provider.h"
#include "crypto_core/interpreter.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "shared/tools.h"
#include "shared/user_agent.h"
#include "shared/version_registry.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/log/trivial.hpp>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <vector>

namespace korvo::plugin::ssl {

namespace {

using exception::Codes;

// Takes the caller's function and line so that the exception names the place of the refusal. The
// text is usually the refused value itself.
[[noreturn]] void refuse(const std::string& text, const char* function, int line) {
    ::boost::throw_exception(exception::failure(Codes::ValueSetFailed, text),
                             ::boost::source_location(__FILE__, line, function));
}

// OpenSSL takes lengths as int. A larger size would turn negative in a plain cast, and
// ASN1_STRING_set reads a negative length as a request to measure the text up to its first zero
// byte.
int lengthOf(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        refuse("value too long", __func__, __LINE__);
    }
    return static_cast<int>(text.size());
}

// Each byte as one UTF-16BE unit (0x00 and the byte): the exact form of ASCII text.
std::string widened(const std::string& bytes) {
    std::string wide;
    wide.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        wide.push_back('\0');
        wide.push_back(byte);
    }
    return wide;
}

// The explicit length keeps the zero bytes that widened puts in: "AB" is stored as the four bytes
// 00 41 00 42, the layout of a BMPString. OpenSSL copies the bytes, so temporaries may be passed.
void setString(::ASN1_STRING* string, const std::string& bytes) {
    KORVO_SSL_CHECK(ASN1_STRING_set(string, bytes.data(), lengthOf(bytes)), Codes::ValueSetFailed);
}

// An owned record of one of the enrolment item types.
template <class T>
scoped_handle<T*> makeRecord(T* (*make)(), void (*release)(T*)) {
    // Both function pointers are captured by value, because the release runs when the handle ends,
    // long after this function has returned.
    return scoped_handle<T*>([make](T*& handle) { handle = KORVO_SSL_CHECK(make(), Codes::ValueSetFailed); },
                             [release](T*& handle) { release(handle); });
}

// The DER form of a record, as its item template describes it. OpenSSL allocates the buffer
// because der starts as null, and the buffer gets its owner before the check, so that a throw does
// not leak it.
template <class T>
std::string encoded(T* record, const ASN1_ITEM* item) {
    unsigned char* der = nullptr;
    const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(record), &der, item);
    const OPENSSL_BUFFER owned(der);
    if (length <= 0 || der == nullptr) {
        KORVO_SSL_RAISE(Codes::ValueSetFailed);
    }
    return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
}

bool named(const std::vector<std::string>& oids, const char* oid) {
    return std::find(oids.begin(), oids.end(), oid) != oids.end();
}

// Subject keys written as these OIDs take these string types; every other key UTF8String.
const std::map<std::string, int>& subjectTypes() {
    static const std::map<std::string, int> types{
        {oid::ogrn, V_ASN1_UTF8STRING},     {oid::snils, V_ASN1_UTF8STRING}, {oid::inn, V_ASN1_UTF8STRING},
        {oid::innLe, V_ASN1_NUMERICSTRING}, {oid::eMail, V_ASN1_UTF8STRING}, {oid::countryName, V_ASN1_UTF8STRING},
    };
    return types;
}

// The name belongs to the request, so entries added to it land there directly and it must not be
// freed here.
void appendSubject(::X509_REQ* request, const crypto::CsrCreatorParams& params) {
    ::X509_NAME* name = X509_REQ_get_subject_name(request);
    for (const auto& item : tools::split(params.subject, ";", "=")) {
        // The parameters hold CP1251 text, while the strings written below are declared as UTF-8.
        const std::string value = converter::cp1251_to_utf8(item.second);
        // Looked up by the key as written, before it is interpreted.
        const auto known = subjectTypes().find(item.first);
        const int type = known != subjectTypes().end() ? known->second : V_ASN1_UTF8STRING;
        const std::string objectName = crypto::Interpreter::interpret(item.first);
        // With 0 as its second argument OBJ_txt2obj accepts registered names as well as dotted
        // OIDs.
        const ASN1_OBJECT object(KORVO_SSL_CHECK(OBJ_txt2obj(objectName.c_str(), 0), Codes::ValueSetFailed));
        // The type is a string tag and not an MBSTRING flag, so the bytes are stored without
        // conversion. The -1 and 0 append the entry as a new RDN of its own, which keeps the order
        // of the loop.
        KORVO_SSL_CHECK(X509_NAME_add_entry_by_OBJ(name, object.get(), type, bytesOf(value), lengthOf(value), -1, 0),
                        Codes::ValueSetFailed);
    }
}

// For V_ASN1_SEQUENCE the bytes must be a complete encoding, tag and length included, as encoded
// returns it.
void addSequenceAttribute(::X509_REQ* request, const char* oid, const std::string& der) {
    KORVO_SSL_CHECK(X509_REQ_add1_attr_by_txt(request, oid, V_ASN1_SEQUENCE, bytesOf(der), lengthOf(der)),
                    Codes::ValueSetFailed);
}

void appendAttributes(::X509_REQ* request, const crypto::CsrCreatorParams& params) {
    // Attributes are added on request only. OIDs in the list other than the three tested here have
    // no effect in this function.
    if (named(params.attributeOids, oid::osVersion)) {
        const std::string os = VersionRegistry::os();
        // MBSTRING_ASC leaves the choice of string type to OpenSSL.
        KORVO_SSL_CHECK(X509_REQ_add1_attr_by_txt(request, oid::osVersion, MBSTRING_ASC, bytesOf(os), lengthOf(os)),
                        Codes::ValueSetFailed);
    }
    if (named(params.attributeOids, oid::clientInfo)) {
        const auto info = makeRecord(ClientInfo_new, ClientInfo_free);
        // Without a user agent the record is still written, with empty strings, because its fields
        // are not optional.
        const UserAgent none("", "", "", "");
        const UserAgent& agent = params.userAgent ? *params.userAgent : none;
        KORVO_SSL_CHECK(ASN1_INTEGER_set(info.get()->domain, 5), Codes::ValueSetFailed);
        setString(info.get()->hostname, agent.pc);
        setString(info.get()->username, agent.user);
        setString(info.get()->process, agent.process);
        addSequenceAttribute(request, oid::clientInfo, encoded(info.get(), ClientInfo_it()));
    }
    if (named(params.attributeOids, oid::cspProvider)) {
        // The id field is left as EnrolmentCSP_new allocated it and is therefore encoded as an
        // empty bit string. Without a provider the name is empty as well.
        const auto csp = makeRecord(EnrolmentCSP_new, EnrolmentCSP_free);
        KORVO_SSL_CHECK(ASN1_INTEGER_set(csp.get()->type, 1), Codes::ValueSetFailed);
        setString(csp.get()->name, widened(params.provider ? converter::utf16_to_utf8(params.provider->name()) : ""));
        addSequenceAttribute(request, oid::cspProvider, encoded(csp.get(), EnrolmentCSP_it()));
    }
}

// All pairs become values of one attribute, in their order.
void appendNameValuePairs(::X509_REQ* request, const crypto::CsrCreatorParams& params) {
    // An attribute needs at least one value, so without pairs there is nothing to create or add.
    if (params.nameValuePairs.empty()) {
        return;
    }
    X509_ATTRIBUTE attribute(nullptr);
    for (const auto& pair : params.nameValuePairs) {
        const auto record = makeRecord(NamedPair_new, NamedPair_free);
        setString(record.get()->name, widened(pair.first));
        setString(record.get()->value, widened(pair.second));
        const std::string der = encoded(record.get(), NamedPair_it());
        // The first pair creates the attribute together with its value. For later pairs
        // X509_ATTRIBUTE_set1_data adds a further value in spite of its name, so two pairs end as
        // one attribute with two sequences.
        if (attribute.empty()) {
            *attribute.put() =
                KORVO_SSL_CHECK(X509_ATTRIBUTE_create_by_txt(nullptr, oid::enrollmentNamValuePair, V_ASN1_SEQUENCE,
                                                             bytesOf(der), lengthOf(der)),
                                Codes::ValueSetFailed);
        } else {
            KORVO_SSL_CHECK(X509_ATTRIBUTE_set1_data(attribute.get(), V_ASN1_SEQUENCE, der.data(), lengthOf(der)),
                            Codes::ValueSetFailed);
        }
    }
    // The request receives a copy; the local attribute is still released by its handle.
    KORVO_SSL_CHECK(X509_REQ_add1_attr(request, attribute.get()), Codes::ValueSetFailed);
}

// Extended key usages OpenSSL knows by name.
const std::set<std::string>& keyPurposeNames() {
    static const std::set<std::string> names{
        "serverAuth", "clientAuth",     "codeSigning", "emailProtection", "timeStamping",     "OCSPSigning",
        "ipsecIKE",   "ipsecEndSystem", "ipsecTunnel", "ipsecUser",       "msCodeInd",        "msCodeCom",
        "msCTLSign",  "msSGC",          "msEFS",       "nsSGC",           "msSmartcardLogin", "anyExtendedKeyUsage",
    };
    return names;
}

// The entries joined with ",", each checked first: OpenSSL reads other texts as lists, options or references to
// configuration sections, so anything else would change what the extension says, or reach a database there is none
// of. Empty entries are skipped.
std::string checkedList(const std::vector<std::string>& entries, bool namesAllowed) {
    // For example "clientAuth", "" and "1.2.3" give "clientAuth,1.2.3" where names are allowed,
    // while a word such as "critical" is refused and ends the whole request. An empty result tells
    // appendExtensions to leave the extension out.
    std::vector<std::string> accepted;
    for (const auto& entry : entries) {
        if (entry.empty()) {
            continue;
        }
        if (!oid::isOid(entry) && !(namesAllowed && keyPurposeNames().count(entry) != 0)) {
            refuse(entry, __func__, __LINE__);
        }
        accepted.push_back(entry);
    }
    return boost::algorithm::join(accepted, ",");
}

// A zero byte is excluded as well, since the names are passed on as C strings and would end there.
// The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
// comparison.
bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
}

// Gives a new extension its owner and turns a null from OpenSSL into an exception, so callers can
// nest the creating call directly.
X509_EXTENSION built(X509_extension_st* extension) {
    return X509_EXTENSION(KORVO_SSL_CHECK(extension, Codes::ValueSetFailed));
}

X509_EXTENSION policiesExtension(const std::string& policies) {
    // OpenSSL reads policy texts only with a configuration database at hand; an empty one, so that nothing in the
    // text can make it look something up.
    const CONF database;
    if (database.empty()) {
        KORVO_SSL_RAISE(Codes::ValueSetFailed);
    }
    // The context starts as an uninitialised struct. The first call sets its certificate fields,
    // with nothing to refer to, and the second attaches the empty database, which must live until
    // the extension is built.
    X509V3_CTX context;
    X509V3_set_ctx(&context, nullptr, nullptr, nullptr, nullptr, X509V3_CTX_TEST);
    X509V3_set_nconf(&context, database.get());
    return built(X509V3_EXT_nconf_nid(database.get(), &context, NID_certificate_policies, policies.c_str()));
}

X509_EXTENSION alternativeNamesExtension(const crypto::CsrCreatorParams& params) {
    // The names go to OpenSSL as a list of separate values and not as one configuration line, so a
    // comma inside a name cannot start another entry.
    CONF_VALUES values;
    if (values.empty()) {
        KORVO_SSL_RAISE(Codes::ValueSetFailed);
    }
    for (const auto& name : params.subjectAlternativeNames) {
        if (name.empty()) {
            continue;
        }
        // DNS names are encoded as IA5String, which holds ASCII only.
        if (!isAscii(name)) {
            refuse(name, __func__, __LINE__);
        }
        KORVO_SSL_CHECK(X509V3_add_value("DNS", name.c_str(), values.put()), Codes::ValueSetFailed);
    }
    if (!params.userPrincipalName.empty()) {
        // The text is passed on as a C string, so a zero byte would silently shorten the principal
        // name.
        if (params.userPrincipalName.find('\0') != std::string::npos) {
            refuse(params.userPrincipalName, __func__, __LINE__);
        }
        // The form is OID, semicolon, then a typed value. FORMAT has to stand before UTF8String,
        // because parsing stops at the type and takes all the rest, commas included, as its
        // content.
        const std::string value =
            std::string(oid::userPrincipalNameAlternative) + ";FORMAT:UTF8,UTF8String:" + params.userPrincipalName;
        KORVO_SSL_CHECK(X509V3_add_value("otherName", value.c_str(), values.put()), Codes::ValueSetFailed);
    }
    const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(NID_subject_alt_name);
    if (method == nullptr || method->v2i == nullptr) {
        KORVO_SSL_RAISE(Codes::ValueSetFailed);
    }
    // No context is passed, since DNS and otherName entries refer to no other certificate.
    const GENERAL_NAMES names(static_cast<stack_st_GENERAL_NAME*>(method->v2i(method, nullptr, values.get())));
    if (names.empty()) {
        KORVO_SSL_RAISE(Codes::ValueSetFailed);
    }
    return built(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
}

X509_EXTENSION identificationKindExtension(const std::string& kind) {
    // The left view maps the text to its number. An unknown kind is reported as an error of its
    // own, with the text attached.
    const auto& kinds = crypto::constant::identification_kinds.left;
    const auto found = kinds.find(kind);
    if (found == kinds.end()) {
        const crypto::exception::CryptoException error(crypto::exception::CryptoErrors::InvalidIdentificationKind);
        plugin::exception::setValue(error, kind);
        KORVO_THROW(error << plugin::exception::Message_(kind));
    }
    const ASN1_INTEGER number(KORVO_SSL_CHECK(ASN1_INTEGER_new(), Codes::ValueSetFailed));
    KORVO_SSL_CHECK(ASN1_INTEGER_set_int64(number.get(), found->second), Codes::ValueSetFailed);
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(number.get(), &der);
    const OPENSSL_BUFFER owned(der);
    if (length <= 0 || der == nullptr) {
        KORVO_SSL_RAISE(Codes::ValueSetFailed);
    }
    // The "DER:" prefix makes OpenSSL take the hex as the finished extension content, so it needs
    // no method for this OID. The number 1 would be encoded as 02 01 01 and written as
    // "DER:020101".
    const std::string text =
        "DER:" + hex::encode(boost::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
    return built(X509V3_EXT_nconf(nullptr, nullptr, oid::identificationKind, text.c_str()));
}

void appendExtensions(::X509_REQ* request, const crypto::CsrCreatorParams& params) {
    std::vector<X509_EXTENSION> extensions;
    // Only the low 16 bits are passed on; the highest flag that has a name is 0x8000.
    const std::string usage = keyUsageExtension(static_cast<int>(params.keyUsage & 0xFFFF));
    if (!usage.empty()) {
        extensions.push_back(built(X509V3_EXT_nconf_nid(nullptr, nullptr, NID_key_usage, usage.c_str())));
    }
    const std::string purposes = checkedList(params.extendedKeyUsageOids, true);
    if (!purposes.empty()) {
        extensions.push_back(built(X509V3_EXT_nconf_nid(nullptr, nullptr, NID_ext_key_usage, purposes.c_str())));
    }
    const std::string policies = checkedList(params.certificatePolicies, false);
    if (!policies.empty()) {
        extensions.push_back(policiesExtension(policies));
    }
    if (!params.subjectSignTool.empty()) {
        // "ASN1:" has OpenSSL generate the content from a description, here a UTF8String whose
        // source text is already UTF-8.
        const std::string text = "ASN1:FORMAT:UTF8,UTF8String:" + params.subjectSignTool;
        extensions.push_back(built(X509V3_EXT_nconf_nid(nullptr, nullptr, NID_subjectSignTool, text.c_str())));
    }
    // A list holding only empty names must not count, as it would lead to an extension without a
    // single name.
    const bool anyName = std::any_of(params.subjectAlternativeNames.begin(), params.subjectAlternativeNames.end(),
                                     [](const std::string& name) { return !name.empty(); });
    if (anyName || !params.userPrincipalName.empty()) {
        extensions.push_back(alternativeNamesExtension(params));
    }
    if (!params.identificationKind.empty()) {
        extensions.push_back(identificationKindExtension(params.identificationKind));
    }
    // Returning here keeps the request free of an empty extension attribute.
    if (extensions.empty()) {
        return;
    }
    // The extensions are gathered into one stack and added in a single call, so the request
    // carries one list. X509v3_add_ext inserts copies, so the handles in the vector keep their own
    // objects.
    X509_EXTENSIONS stack(KORVO_SSL_CHECK(sk_X509_EXTENSION_new_null(), Codes::ValueSetFailed));
    for (const auto& extension : extensions) {
        KORVO_SSL_CHECK(X509v3_add_ext(stack.put(), extension.get(), -1), Codes::ValueSetFailed);
    }
    KORVO_SSL_CHECK(X509_REQ_add_extensions(request, stack.get()), Codes::ValueSetFailed);
}

// The digest registered under the name of the key's algorithm (the 512-bit one for a 512-bit GOST key), else the
// key's default digest.
const EVP_MD* requestDigest(EVP_PKEY* key) {
    const char* name = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
    const EVP_MD* digest = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    int nid = NID_undef;
    // A positive answer means a recommended or a mandatory digest, and either will do. If neither
    // lookup finds one the result is null, which createCsr reports as a signing failure.
    if (digest == nullptr && EVP_PKEY_get_default_digest_nid(key, &nid) > 0) {
        digest = EVP_get_digestbynid(nid);
    }
    return digest;
}

}  // namespace

// Translates the bits into the comma-separated names OpenSSL parses: 0xA0 yields digitalSignature
// and keyEncipherment, in the order of the key_usages table. A bit missing from either table is
// skipped, and an empty text means no extension.
std::string keyUsageExtension(int bits) {
    static const std::map<int, const char*> names{
        {0x01, "encipherOnly"},   {0x02, "cRLSign"},          {0x04, "keyCertSign"},
        {0x08, "keyAgreement"},   {0x10, "dataEncipherment"}, {0x20, "keyEncipherment"},
        {0x40, "nonRepudiation"}, {0x80, "digitalSignature"}, {0x8000, "decipherOnly"},
    };
    std::vector<std::string> present;
    for (const auto& usage : crypto::constant::key_usages.right) {
        const auto name = names.find(usage.first);
        if ((bits & usage.first) != 0 && name != names.end()) {
            present.emplace_back(name->second);
        }
    }
    return boost::algorithm::join(present, ",");
}

std::string createCsr(evp_pkey_st* key, const boost::shared_ptr<crypto::CsrCreatorParams>& params) {
    // Absent parameters are logged and answered with an empty string, so callers have to test the
    // result as well as catch exceptions.
    if (!params) {
        BOOST_LOG_TRIVIAL(warning) << "ssl: csr: Не указаны параметры формирования запроса";
        return {};
    }
    const X509_REQ request(KORVO_SSL_CHECK(X509_REQ_new(), Codes::CsrBuildFailed));
    appendSubject(request.get(), *params);
    appendAttributes(request.get(), *params);
    appendNameValuePairs(request.get(), *params);
    appendExtensions(request.get(), *params);

    KORVO_SSL_CHECK(X509_REQ_set_pubkey(request.get(), key), Codes::CsrPublicKeySetFailed);
    const EVP_MD* digest = key != nullptr ? requestDigest(key) : nullptr;
    // Covers both a null key and a key for which no digest was found.
    if (digest == nullptr) {
        KORVO_SSL_RAISE(Codes::CsrSignFailed);
    }
    // Nothing may be added to the request after this call, or the signature would no longer match
    // it.
    KORVO_SSL_CHECK(X509_REQ_sign(request.get(), key, digest), Codes::CsrSignFailed);

    const BIO bio(KORVO_SSL_CHECK(BIO_new(BIO_s_mem()), Codes::CsrBuildFailed));
    KORVO_SSL_CHECK(PEM_write_bio_X509_REQ(bio.get(), request.get()), Codes::CsrBuildFailed);
    return crypto::tools::normalizePEM(bioToString(bio.get()));
}

}  // namespace korvo::plugin::ssl
