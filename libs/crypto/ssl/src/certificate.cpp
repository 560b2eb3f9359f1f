/*
 * Reads an X.509 certificate through OpenSSL and answers the system's questions about it.
 * Construction picks the format, turns PEM into DER, parses it and refuses data that does not read
 * back. The public key is extracted once at that point, while names, validity and extensions are
 * read from the parsed structure at each call through the local helpers. Absent parts come back as
 * empty or unset values instead of errors. The members for private keys, providers, containers and
 * installing give fixed empty or false answers.
 */
#include "ssl/certificate.h"

#include "crypto_core/asn_time.h"
#include "error_mark.h"
#include "ssl/public_key.h"
#include "ssl/tools.h"

#include "crypto_core/crypto_tools.h"
#include "crypto_core/interpreter.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/base64.h"
#include "shared/converter.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <utility>

namespace {

// OpenSSL's stack macros name the element type, which the owner classes of korvo::plugin::ssl shadow there.
std::vector<const ASN1_OBJECT*> objectsOf(const STACK_OF(ASN1_OBJECT) * stack) {
    // The pointers are borrowed from the stack and are valid only while it lives; a null stack
    // gives an empty list.
    std::vector<const ASN1_OBJECT*> objects;
    const int count = stack != nullptr ? sk_ASN1_OBJECT_num(stack) : 0;
    for (int i = 0; i < count; ++i) {
        objects.push_back(sk_ASN1_OBJECT_value(stack, i));
    }
    return objects;
}

}  // namespace

namespace korvo::plugin::ssl {

namespace {

using NameEntry = std::pair<std::string, std::string>;

// The text of an ASN.1 string in UTF-8: the stored bytes, except for the two wide string types, whose bytes are
// UTF-16BE or UTF-32BE and would otherwise reach the UTF-8 readers as garbage.
std::string stringText(const asn1_string_st* value) {
    const int type = value != nullptr ? ASN1_STRING_type(value) : V_ASN1_UNDEF;
    if (type == V_ASN1_BMPSTRING || type == V_ASN1_UNIVERSALSTRING) {
        ErrorMark mark;
        ssl::OPENSSL_BUFFER utf8(nullptr);
        const int length = ASN1_STRING_to_UTF8(utf8.put(), value);
        // A negative length means the conversion failed, and the stored bytes are then returned
        // below as they are. Zero is a valid result, an empty text.
        if (length >= 0) {
            return std::string(reinterpret_cast<const char*>(utf8.get()), static_cast<std::size_t>(length));
        }
    }
    return asnOctetStringToString(value);
}

// The entries of a name in order: OpenSSL's short name (or the dotted OID) through the alias table, and the text.
std::vector<NameEntry> nameEntries(const X509_name_st* name) {
    std::vector<NameEntry> entries;
    const int count = name != nullptr ? X509_NAME_entry_count(name) : 0;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ::ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        const int nid = OBJ_obj2nid(object);
        // OpenSSL has a short name even for NID_undef, "UNDEF". Testing the identifier first keeps
        // that word out and lets the dotted OID serve as the key.
        const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        const std::string key = shortName != nullptr ? std::string(shortName) : asnObjectToString(object);
        entries.emplace_back(crypto::Interpreter::interpret(key), stringText(X509_NAME_ENTRY_get_data(entry)));
    }
    return entries;
}

// Joins the entries in certificate order: keys CN and O with values Test and Org give "CN=Test;
// O=Org". The text is built in UTF-8 and converted once at the end, so callers receive CP1251.
std::string nameText(const X509_name_st* name) {
    std::string text;
    for (const auto& [key, value] : nameEntries(name)) {
        text += (text.empty() ? "" : "; ") + key + "=" + value;
    }
    return converter::utf8_to_cp1251(text);
}

crypto::CertificateNameInfo nameInfo(const X509_name_st* name) {
    crypto::CertificateNameInfo info;
    const int count = name != nullptr ? X509_NAME_entry_count(name) : 0;
    const auto entries = nameEntries(name);
    // The index serves both the list and the OpenSSL name, which works because nameEntries adds
    // exactly one pair for each entry and skips none. A filter added there would make the OID
    // fallback below read the wrong attribute.
    for (int i = 0; i < count; ++i) {
        const std::wstring value = converter::utf8_to_utf16(entries[i].second);
        if (!info.set_value(converter::utf8_to_utf16(crypto::Interpreter::interpret(entries[i].first)), value)) {
            // Attributes whose OpenSSL name the alias table lacks (postalCode) still belong under their OID.
            const ::ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, i));
            info.set_value(converter::utf8_to_utf16(asnObjectToString(object)), value);
        }
    }
    return info;
}

// A decoded extension of the certificate, held by its owner `Handle`; empty when absent or undecodable.
template <class Handle, class Decoded>
Handle extension(const x509_st* certificate, int nid) {
    ErrorMark mark;
    // The result is a new structure that the handle has to free. With no place given for the
    // critical flag, an absent extension, an undecodable one and one that occurs twice all come
    // back as null. The cast is unchecked: Decoded must be the type OpenSSL uses for this
    // identifier.
    return Handle(static_cast<Decoded*>(X509_get_ext_d2i(certificate, nid, nullptr, nullptr)));
}

boost::optional<std::wstring> signTool(const x509_st* certificate, const char* extensionOid) {
    const ssl::ASN1_OBJECT object(extensionOid);
    // Starting at -1 makes the search include the first extension, index 0.
    const int index = X509_get_ext_by_OBJ(certificate, object.get(), -1);
    if (index < 0) {
        return boost::none;
    }
    const std::string bytes = asnOctetStringToString(X509_EXTENSION_get_data(X509_get_ext(certificate, index)));
    // The extension's octet string holds DER of its own. If that is a single string, its text is
    // returned: 0C 02 41 42 is a UTF8String and gives "AB". Any other type, such as a SEQUENCE,
    // and data that does not parse go to the converter as the raw extension bytes.
    const ssl::ASN1_TYPE value{boost::string_view(bytes)};
    const int type = value.empty() ? V_ASN1_UNDEF : ASN1_TYPE_get(value.get());
    const bool oneString = type == V_ASN1_UTF8STRING || type == V_ASN1_PRINTABLESTRING || type == V_ASN1_IA5STRING ||
                           type == V_ASN1_T61STRING || type == V_ASN1_BMPSTRING || type == V_ASN1_UNIVERSALSTRING ||
                           type == V_ASN1_VISIBLESTRING || type == V_ASN1_NUMERICSTRING;
    return converter::utf8_to_utf16(oneString ? stringText(value.get()->value.asn1_string) : bytes);
}

boost::optional<boost::posix_time::ptime> periodEnd(const x509_st* certificate, bool start) {
    const auto period =
        extension<ssl::PKEY_USAGE_PERIOD, PKEY_USAGE_PERIOD_st>(certificate, NID_private_key_usage_period);
    if (period.empty()) {
        return boost::none;
    }
    // Each bound is optional within the extension, so a certificate that has the extension can
    // still lack the bound asked for.
    const asn1_string_st* end = start ? period.get()->notBefore : period.get()->notAfter;
    if (end == nullptr) {
        return boost::none;
    }
    return asn::converter::utc_time_to_ptime(asnOctetStringToString(end), asn::constant::utcTimeFormat);
}

// The certificate as OpenSSL writes it; empty when it cannot be written.
std::string encoding(const x509_st* certificate) {
    ssl::OPENSSL_BUFFER der(nullptr);
    // The buffer starts as null, which makes i2d_X509 allocate the output itself; zero or a
    // negative length means failure.
    const int length = i2d_X509(certificate, der.put());
    if (length <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(der.get()), static_cast<std::size_t>(length));
}

// A missing time becomes not-a-date-time here because posix_time takes a reference. Its range
// error for years outside 1400 to 9999 passes through to the caller.
boost::posix_time::ptime validity(const asn1_string_st* time) {
    return time != nullptr ? posix_time(*time) : boost::posix_time::ptime(boost::posix_time::not_a_date_time);
}

}  // namespace

// Whatever is not recognised as PEM is parsed as DER, so data that is neither fails there.
Certificate::Certificate(std::string_view data)
    : Certificate(data, crypto::tools::isPemCeritificate(boost::string_view(data.data(), data.size())) ? Format::Pem
                                                                                                       : Format::Der) {}

// The key is read from x509_, so x509_ must be initialised first. C++ follows the order of
// declaration in the class, not the order written here, and swapping the two members there would
// read an unset handle.
Certificate::Certificate(std::string_view data, const Format& format)
    : x509_(makeByFormat(data, format)),
      publicKey_(boost::make_shared<const crypto::PublicKey>(toPublicKey(x509_.get()))) {}

Certificate::~Certificate() = default;

x509_st* Certificate::makeByFormat(std::string_view data, const Format& format) {
    // Checked before the format is looked at, so empty input is reported as missing data and not
    // as a failed decoding.
    if (data.empty()) {
        KORVO_THROW(plugin::exception::ApplicationException(plugin::exception::ApplicationErrors::dataNotFound));
    }
    switch (format) {
        case Format::Pem:
            return makeFromPem(data);
        case Format::Der:
            return makeFromDer(data);
        default:
            KORVO_THROW(plugin::exception::ApplicationException(plugin::exception::ApplicationErrors::notImplemented));
    }
}

x509_st* Certificate::makeFromPem(std::string_view data) {
    // PEM is only a wrapping: the decoded bytes take the DER path, with the same read-back check
    // and the same error for a bad certificate.
    const std::string der = base64::decode(crypto::tools::normalizePEM(boost::string_view(data.data(), data.size())));
    return makeFromDer(der);
}

x509_st* Certificate::makeFromDer(std::string_view data) {
    ssl::X509 certificate{boost::string_view(data.data(), data.size())};
    // The encoding is what pages are handed and what signatures embed: a certificate whose encoding does not read
    // back is not taken.
    if (certificate.empty() || certificateToString(certificate.get()).empty()) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::CertificateDecodeFailed));
    }
    // Until this point the local owner frees the certificate when a check throws. From here the
    // caller owns it, and the constructor puts it straight into x509_.
    return certificate.detach();
}

const Certificate* Certificate::asSsl() const {
    return this;
}

boost::shared_ptr<crypto::IPrivateKey> Certificate::privateKey() const {
    return {};
}

boost::shared_ptr<const crypto::PublicKey> Certificate::publicKey() const {
    return publicKey_;
}

boost::shared_ptr<crypto::IProvider> Certificate::provider(bool) const {
    return {};
}

boost::optional<std::wstring> Certificate::container() const {
    return boost::none;
}

std::set<boost::shared_ptr<crypto::IProvider>> Certificate::providers(const boost::weak_ptr<Session>&) const {
    return {};
}

long Certificate::version() const {
    // This is the encoded number, one below the usual name: a v3 certificate gives 2.
    return X509_get_version(x509_.get());
}

std::string Certificate::raw() const {
    // Written by OpenSSL at each call, not kept from the input; the check at construction has
    // shown that such an encoding reads back.
    return encoding(x509_.get());
}

std::string Certificate::issuer() const {
    return nameText(X509_get_issuer_name(x509_.get()));
}

std::string Certificate::subject() const {
    return nameText(X509_get_subject_name(x509_.get()));
}

std::string Certificate::serialNumber() const {
    // OpenSSL keeps the magnitude, highest byte first and without a sign byte. A zero is put in
    // front when the top bit is set, so the number still reads as positive, and the order is then
    // reversed to lowest byte first. Bytes 80 01 become 00 80 01 and then 01 80 00, while 12 34
    // simply becomes 34 12.
    std::string bytes = asnOctetStringToString(X509_get0_serialNumber(x509_.get()));
    if (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80) != 0) {
        bytes.insert(bytes.begin(), '\0');
    }
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

std::string Certificate::hashAlgorithm() const {
    // The digest follows from the certificate's own key, so it suits signatures made with that
    // key. signatureAlgorithm tells instead how the issuer signed the certificate, and the two can
    // differ.
    return crypto::tools::hashOidFromPublicKeyAlgOid(publicKey()->algObjId());
}

std::string Certificate::signatureAlgorithm() const {
    // Taken from the signed part of the certificate, not from the second copy that stands beside
    // the signature.
    const ::X509_ALGOR* algorithm = X509_get0_tbs_sigalg(x509_.get());
    if (algorithm == nullptr) {
        return {};
    }
    const ::ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    return asnObjectToString(object);
}

std::string Certificate::friendlyName() const {
    return {};
}

crypto::CertificateNameInfo Certificate::issuerNameInfo() const {
    return nameInfo(X509_get_issuer_name(x509_.get()));
}

crypto::CertificateNameInfo Certificate::subjectNameInfo() const {
    return nameInfo(X509_get_subject_name(x509_.get()));
}

boost::posix_time::ptime Certificate::notBefore() const {
    return validity(X509_get0_notBefore(x509_.get()));
}

boost::posix_time::ptime Certificate::notAfter() const {
    return validity(X509_get0_notAfter(x509_.get()));
}

boost::optional<std::uint16_t> Certificate::keyUsage() const {
    const auto bits = extension<ssl::ASN1_STRING, asn1_string_st>(x509_.get(), NID_key_usage);
    // An absent extension and a bit string without bytes both end as none.
    const std::string bytes = asnOctetStringToString(bits.get());
    if (bytes.empty()) {
        return boost::none;
    }
    // The first byte fills the low half and the second, if present, the high half: 06 80 gives
    // 0x8006. ASN.1 numbers bits from the top of the first byte, so digitalSignature (bit 0) is
    // 0x80 here and decipherOnly (bit 8) is 0x8000.
    std::uint16_t usage = static_cast<unsigned char>(bytes[0]);
    if (bytes.size() > 1) {
        usage |= static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[1]) << 8);
    }
    return usage;
}

boost::optional<std::wstring> Certificate::subjectSignTool() const {
    return signTool(x509_.get(), oid::subjectSignTool);
}

boost::optional<std::wstring> Certificate::issuerSignTool() const {
    return signTool(x509_.get(), oid::issuerSignTool);
}

boost::optional<boost::posix_time::ptime> Certificate::privateKeyNotBefore() const {
    return periodEnd(x509_.get(), true);
}

boost::optional<boost::posix_time::ptime> Certificate::privateKeyNotAfter() const {
    return periodEnd(x509_.get(), false);
}

std::vector<std::string> Certificate::enhancedKeyUsage() const {
    // The handle must outlive the loop, since objectsOf only borrows its objects. An absent or
    // undecodable extension gives an empty list.
    const auto usages = extension<ssl::EXTENDED_KEY_USAGE, stack_st_ASN1_OBJECT>(x509_.get(), NID_ext_key_usage);
    std::vector<std::string> oids;
    for (const auto* object : objectsOf(usages.get())) {
        if (object != nullptr) {
            oids.push_back(asnObjectToString(object));
        }
    }
    return oids;
}

boost::optional<std::string> Certificate::thumbprint() const {
    // The digest is looked up by name at run time, so a library that does not offer SHA-1 leads to
    // none and not to an exception.
    const EVP_MD* sha1 = EVP_get_digestbyname(OBJ_nid2sn(NID_sha1));
    if (sha1 == nullptr) {
        return boost::none;
    }
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    ErrorMark mark;
    if (X509_digest(x509_.get(), sha1, digest, &length) != 1 || length == 0) {
        return boost::none;
    }
    // These are the 20 raw digest bytes, not hexadecimal text; a caller that displays them has to
    // format them.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

bool Certificate::install(const crypto::IProvider&, boost::wstring_view) const {
    return false;
}

}  // namespace korvo::plugin::ssl
