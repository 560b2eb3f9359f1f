/*
 * Reads a certificate through its CryptoAPI context. Names, dates, extensions and properties are
 * taken from the context on each call, while the public key is converted once, in the constructor.
 * Encoded input first becomes a context in makeContext, and the other constructors end in the one
 * that takes a context. The extension getters find the extension, decode it into a Buffer and
 * follow a pointer of the decoded structure only after the Buffer has confirmed that it lies
 * within the block. Absent or malformed extensions give none or an empty list, whereas input
 * without content throws on construction.
 */
#include "wincrypt/certificate.h"

#include "backend_internal.h"

#include "crypto_core/asn_time.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "wincrypt/filetime_converter.h"
#include "wincrypt/public_key.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace korvo::plugin::wincrypt {
namespace {

constexpr DWORD nameStringFlags = CERT_OID_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;

// The attributes of a name that the system reads, in the order they are read.
constexpr const char* nameAttributes[] = {
    oid::commonName, oid::surname, oid::givenName, oid::eMail,  oid::snils, oid::organizationName,
    oid::inn,        oid::kpp,     oid::ogrn,      oid::ogrnip, oid::title,
};

// Only PEM goes through normalizing and base64; any other format is taken as the encoded bytes
// themselves. Empty input and PEM that decodes to nothing raise different errors. The local bytes
// may go away on return, because the library's context keeps its own copy of the encoded
// certificate.
PCCERT_CONTEXT makeContext(boost::string_view data, const crypto::ICertificate::Format& format) {
    if (data.empty()) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::dataNotFound));
    }
    const std::string bytes = format == crypto::ICertificate::Format::Pem
                                  ? base64::decode(crypto::tools::normalizePEM(data))
                                  : std::string(data);
    if (bytes.empty()) {
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::InvalidContentFormat));
    }
    return KORVO_WINCRYPT_CHECK(CertCreateCertificateContext, internal::standardEncoding,
                                reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

std::string bytesOf(const BYTE* data, DWORD length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// A first call without output gives the length, a second one fills the text. The length includes
// the terminating zero, which is why a trailing zero is dropped after the conversion.
std::string nameText(PCCERT_CONTEXT context, CERT_NAME_BLOB name) {
    const DWORD count = CertNameToStrW(context->encodingType, &name, nameStringFlags, nullptr, 0);
    if (!check_bounds(count)) {
        return std::string();
    }
    std::wstring text(count, L'\0');
    const DWORD written = CertNameToStrW(context->encodingType, &name, nameStringFlags, text.data(), count);
    // The text can only shrink here, even if the second call reports more characters than the
    // first.
    text.resize(std::min(written, count));
    std::string result = internal::displayCp1251(text);
    if (!result.empty() && result.back() == '\0') {
        result.pop_back();
    }
    return result;
}

// Each listed attribute is set under its OID as wide text, with whatever CertGetNameStringWEx
// gives for it. Without a context no attribute is set.
crypto::CertificateNameInfo nameInfo(PCCERT_CONTEXT context, bool issuer) {
    crypto::CertificateNameInfo info;
    if (context == nullptr) {
        return info;
    }
    for (const char* attribute : nameAttributes) {
        info.set_value(plugin::converter::utf8_to_utf16(attribute),
                       CertGetNameStringWEx(context, CERT_NAME_ATTR_TYPE, issuer, attribute));
    }
    return info;
}

// The extension's value when the certificate has it and the value holds bytes.
const CERT_EXTENSION* extension(const CERT_INFO* info, const char* oid) {
    if (info == nullptr || info->extensionCount == 0 || info->extensions == nullptr) {
        return nullptr;
    }
    // The result points into the certificate's own extension array, so it must not outlive the
    // context.
    const CERT_EXTENSION* found = CertFindExtension(oid, info->extensionCount, info->extensions);
    return found != nullptr && tools::check_blob(&found->value) ? found : nullptr;
}

// The structure and the data its pointers refer to share the one returned Buffer, so a caller must
// keep that Buffer for as long as it uses the structure.
Buffer decode(DWORD encoding, const char* structType, const CERT_EXTENSION& extension) {
    return CryptDecodeObjectEx(encoding, structType, extension.value.data, extension.value.length);
}

// The text of a sign-tool extension. String types the library hands out as 4-byte characters are read as such;
// every other value (8-bit strings, and the issuer's tool, a sequence the library hands out whole) as UTF-8 bytes.
boost::optional<std::wstring> signTool(const CERT_INFO* info, const char* oid) {
    const CERT_EXTENSION* found = extension(info, oid);
    if (found == nullptr) {
        return boost::none;
    }
    const Buffer decoded = decode(internal::standardEncoding, X509_NAME_VALUE, *found);
    const auto* value = decoded.as<CERT_NAME_VALUE>();
    if (value == nullptr || !tools::check_blob(&value->value) ||
        !decoded.holds(value->value.data, value->value.length)) {
        return boost::none;
    }
    if (value->valueType == CERT_RDN_UTF8_STRING || value->valueType == CERT_RDN_BMP_STRING ||
        value->valueType == CERT_RDN_UNIVERSAL_STRING) {
        // The length counts bytes: with 4-byte characters, 22 bytes give 5 characters and 20 bytes
        // are copied. An incomplete last character is dropped, and the copy fits the text exactly.
        std::wstring text(value->value.length / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), value->value.data, text.size() * sizeof(wchar_t));
        return text;
    }
    return plugin::converter::utf8_to_utf16(bytesOf(value->value.data, value->value.length));
}

// One end of the private-key usage period: only a period with both ends gives either of them.
boost::optional<boost::posix_time::ptime> periodEnd(const CERT_INFO* info, bool start) {
    const CERT_EXTENSION* found = extension(info, oid::privateKeyUsagePeriod);
    if (found == nullptr) {
        return boost::none;
    }
    const Buffer decoded = decode(X509_ASN_ENCODING, X509_SEQUENCE_OF_ANY, *found);
    if (decoded.empty()) {
        BOOST_LOG_TRIVIAL(info) << "wincrypt: extension " << oid::privateKeyUsagePeriod << " can't decode object";
        return boost::none;
    }
    const auto* sequence = decoded.as<CRYPT_SEQUENCE_OF_ANY>();
    // Both ends are optional in the extension, so a single item could be either of them and its
    // index would not tell which. The array of items must itself lie in the buffer before one of
    // them is read.
    if (sequence == nullptr || sequence->count != 2 || !decoded.holds(sequence->items, sequence->count)) {
        return boost::none;
    }
    // With both present, the start of the period comes first and its end second.
    const CRYPT_DER_BLOB& element = sequence->items[start ? 0 : 1];
    // Each end is a context-tagged GeneralizedTime: its text follows the two bytes of tag and length.
    const std::string der =
        decoded.holds(element.data, element.length) ? bytesOf(element.data, element.length) : std::string();
    // An element of 17 bytes, 0x80 0x0F and 15 characters, leaves the 15 characters. One of two
    // bytes or fewer, or one outside the buffer, leaves an empty text for the converter.
    const std::string text = der.size() > 2 ? der.substr(2) : std::string();
    return asn::converter::utc_time_to_ptime(text, asn::constant::utcTimeFormat);
}

}  // namespace

// Takes over the caller's reference to the context. Without a context or its info the public key
// stays null, and the methods that use it test for that. The prompt is kept as a bare pointer, so
// it must live as long as it may be used.
Certificate::Certificate(PCCERT_CONTEXT context, const crypto::ContainerPasswordPrompt* prompt)
    : context_(context),
      prompt_(prompt),
      publicKey_(context != nullptr && context->info != nullptr
                     ? boost::make_shared<const crypto::PublicKey>(toPublicKey(&context->info->subjectPublicKeyInfo))
                     : boost::shared_ptr<const crypto::PublicKey>()) {}

Certificate::Certificate(boost::string_view data, const Format& format, const crypto::ContainerPasswordPrompt* prompt)
    : Certificate(makeContext(data, format), prompt) {}

// Input that is not recognized as PEM is treated as DER, so there is no separate error for an
// unknown format.
Certificate::Certificate(boost::string_view data, const crypto::ContainerPasswordPrompt* prompt)
    : Certificate(data, crypto::tools::isPemCeritificate(data) ? Format::Pem : Format::Der, prompt) {}

Certificate::~Certificate() = default;

// Null both without a context and with a context that has no info, so callers need to test only
// this one pointer.
const CERT_INFO* Certificate::info() const {
    return context_.get() != nullptr ? context_.get()->info : nullptr;
}

const Certificate* Certificate::asWincrypt() const {
    return this;
}

boost::shared_ptr<const crypto::PublicKey> Certificate::publicKey() const {
    return publicKey_;
}

boost::optional<std::wstring> Certificate::container() const {
    if (context_.empty()) {
        return boost::none;
    }
    // The strings of the link are pointers into this buffer, which therefore has to live until the
    // name is copied into the result.
    const Buffer property = CertGetCertificateContextPropertyEx(context_.get(), CERT_KEY_PROV_INFO_PROP_ID);
    const auto* link = property.as<CRYPT_KEY_PROV_INFO>();
    // holdsText must come before the first character is read: it refuses a null pointer and a name
    // that does not end inside the buffer. An empty name counts as no container.
    if (link == nullptr || !property.holdsText(link->container) || link->container[0] == L'\0') {
        return boost::none;
    }
    return std::wstring(link->container);
}

bool Certificate::link(const crypto::IProvider& provider, boost::wstring_view container) const {
    if (container.empty() || context_.empty()) {
        return false;
    }
    // The library's record takes writable, zero-terminated texts, which a view does not promise;
    // these copies live until the call below returns.
    std::wstring containerName(container);
    std::wstring providerName = provider.name();
    CRYPT_KEY_PROV_INFO link{};
    link.container = containerName.data();
    link.provider = providerName.data();
    link.providerType = static_cast<DWORD>(provider.type());
    // The link names the exchange key, the same one that install() puts the certificate on.
    link.keySpec = AT_KEYEXCHANGE;
    return CertSetCertificateContextProperty(context_.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &link) != 0;
}

// The library counts from zero, so 2 means a version 3 certificate. 0 means version 1 and is also
// the answer without a certificate.
long Certificate::version() const {
    return info() != nullptr ? static_cast<long>(info()->version) : 0;
}

std::string Certificate::raw() const {
    const PCCERT_CONTEXT context = context_.get();
    if (context == nullptr || context->encoded == nullptr || !check_bounds(context->encodedLength)) {
        return std::string();
    }
    return bytesOf(context->encoded, context->encodedLength);
}

std::string Certificate::issuer() const {
    return info() != nullptr ? nameText(context_.get(), info()->issuer) : std::string();
}

std::string Certificate::subject() const {
    return info() != nullptr ? nameText(context_.get(), info()->subject) : std::string();
}

// Raw bytes in the library's order: the serial number 0x0102 comes back as 02 01, so text for
// people needs the bytes reversed.
std::string Certificate::serialNumber() const {
    if (info() == nullptr) {
        return std::string();
    }
    const CRYPT_INTEGER_BLOB& serial = info()->serialNumber;
    if (serial.data == nullptr || serial.length == 0 || serial.length > maxResultLength) {
        return std::string();
    }
    return bytesOf(serial.data, serial.length);
}

// Follows from the algorithm of the certificate's own key, not from the signature on the
// certificate, which is made with the issuer's key.
std::string Certificate::hashAlgorithm() const {
    return publicKey_ ? crypto::tools::hashOidFromPublicKeyAlgOid(publicKey_->algObjId()) : std::string();
}

std::string Certificate::signatureAlgorithm() const {
    if (info() == nullptr || info()->signatureAlgorithm.oid == nullptr) {
        return std::string();
    }
    return info()->signatureAlgorithm.oid;
}

std::string Certificate::friendlyName() const {
    if (context_.empty()) {
        return std::string();
    }
    const Buffer property = CertGetCertificateContextPropertyEx(context_.get(), CERT_FRIENDLY_NAME_PROP_ID);
    // The property is plain bytes holding wide text, so its size is divided into whole characters;
    // an absent or empty one gives an empty name and skips the copy.
    std::wstring name(property.size() / sizeof(wchar_t), L'\0');
    if (!name.empty()) {
        std::memcpy(name.data(), property.data(), name.size() * sizeof(wchar_t));
    }
    // Cuts at the first zero. Without one, find returns npos, the largest possible value, and min
    // keeps the full length.
    name.resize(std::min(name.find(L'\0'), name.size()));
    return plugin::converter::utf16_to_utf8(name);
}

crypto::CertificateNameInfo Certificate::issuerNameInfo() const {
    return nameInfo(context_.get(), true);
}

crypto::CertificateNameInfo Certificate::subjectNameInfo() const {
    return nameInfo(context_.get(), false);
}

// Without a certificate the result is not_a_date_time, which callers have to test for before they
// compare dates.
boost::posix_time::ptime Certificate::notBefore() const {
    return info() != nullptr ? filetime::to_ptime(info()->notBefore)
                             : boost::posix_time::ptime(boost::posix_time::not_a_date_time);
}

boost::posix_time::ptime Certificate::notAfter() const {
    return info() != nullptr ? filetime::to_ptime(info()->notAfter)
                             : boost::posix_time::ptime(boost::posix_time::not_a_date_time);
}

boost::optional<std::uint16_t> Certificate::keyUsage() const {
    const CERT_EXTENSION* found = extension(info(), oid::keyUsage);
    if (found == nullptr) {
        return boost::none;
    }
    const Buffer decoded = decode(X509_ASN_ENCODING, X509_KEY_USAGE, *found);
    const auto* bits = decoded.as<CRYPT_BIT_BLOB>();
    if (bits == nullptr || !tools::check_blob(bits) || !decoded.holds(bits->data, bits->length)) {
        return boost::none;
    }
    // The first byte becomes the low one and the second the high one: A0 80 gives 0x80A0. With a
    // single byte the high half stays 0.
    std::uint16_t usage = bits->data[0];
    if (bits->length > 1) {
        usage |= static_cast<std::uint16_t>(bits->data[1] << 8);
    }
    return usage;
}

boost::optional<std::wstring> Certificate::subjectSignTool() const {
    return signTool(info(), oid::subjectSignTool);
}

boost::optional<std::wstring> Certificate::issuerSignTool() const {
    return signTool(info(), oid::issuerSignTool);
}

boost::optional<boost::posix_time::ptime> Certificate::privateKeyNotBefore() const {
    return periodEnd(info(), true);
}

boost::optional<boost::posix_time::ptime> Certificate::privateKeyNotAfter() const {
    return periodEnd(info(), false);
}

std::vector<std::string> Certificate::enhancedKeyUsage() const {
    std::vector<std::string> usages;
    if (context_.empty()) {
        return usages;
    }
    DWORD length = 0;
    // Without an output structure this call only reports how many bytes the next one needs.
    if (!CertGetEnhancedKeyUsage(context_.get(), 0, nullptr, &length) || !check_bounds(length)) {
        return usages;
    }
    // Never smaller than the structure itself, so its fixed fields lie inside the block even if
    // the library asks for less.
    Buffer buffer(std::max<std::size_t>(length, sizeof(CERT_ENHKEY_USAGE)));
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(context_.get(), 0, usage, &length)) {
        return usages;
    }
    // The second call may fill less than the first announced; the checks below then work with the
    // bytes really in use.
    buffer.truncate(length);
    if (buffer.as<CERT_ENHKEY_USAGE>() == nullptr || !buffer.holds(usage->oids, usage->count)) {
        return usages;
    }
    for (DWORD i = 0; i < usage->count; ++i) {
        if (usage->oids[i] == nullptr) {
            continue;
        }
        // A null entry is merely skipped, but an OID that does not end inside the buffer discards
        // the whole list, including the entries already collected.
        if (!buffer.holdsText(usage->oids[i])) {
            return {};
        }
        usages.emplace_back(usage->oids[i]);
    }
    return usages;
}

// Gives the raw SHA-1 digest of the encoded certificate, not hexadecimal text. A failed hash call
// is logged and gives none instead of an exception.
boost::optional<std::string> Certificate::thumbprint() const {
    const PCCERT_CONTEXT context = context_.get();
    if (context == nullptr) {
        return boost::none;
    }
    DWORD length = 0;
    // Without an output buffer the call only reports the digest size, 20 bytes for SHA-1.
    if (!CryptHashCertificate(0, CALG_SHA1, 0, context->encoded, context->encodedLength, nullptr, &length)) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: thumbprint: " << GetLastErrorEx();
        return boost::none;
    }
    if (!check_bounds(length)) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: thumbprint: size is 0";
        return boost::none;
    }
    std::string digest(length, '\0');
    if (!CryptHashCertificate(0, CALG_SHA1, 0, context->encoded, context->encodedLength,
                              reinterpret_cast<BYTE*>(digest.data()), &length)) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: thumbprint: " << GetLastErrorEx();
        return boost::none;
    }
    digest.resize(std::min<std::size_t>(length, digest.size()));
    return digest;
}

}  // namespace korvo::plugin::wincrypt
