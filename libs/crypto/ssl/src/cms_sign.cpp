/*
 * Signs a stream of data with a key and certificate and returns the encoded CMS structure in a
 * string stream. The attributes to be signed arrive as text with an ASN.1 type and are first
 * converted to OpenSSL values, with the current time added when the caller gave no signing time.
 * Then the CMS structure is opened, the data is pumped through its content BIO, the attributes are
 * attached and the structure is finalised. That order is fixed: finalising needs the digest of the
 * whole data and signs the attributes present at that moment. Failures leave as exceptions.
 */
#include "ssl/cms_sign.h"

#include "crypto_core/ssl_exception.h"
#include "ssl/tools.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "shared/converter_time.h"
#include "shared/hex.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>

namespace korvo::plugin::ssl {

namespace {

using exception::Codes;

// Must stay within int, because BIO_write takes its length as one.
constexpr std::size_t blockSize = 4096;

// The function name and line come from the caller, so that the exception points at the failing
// step and not at this helper.
[[noreturn]] void throwAt(const exception::SslException& error, const char* function, int line) {
    ::boost::throw_exception(error, ::boost::source_location(__FILE__, line, function));
}

// The refused text goes into the error both as its value and as its message, so the caller can
// tell which attribute was wrong.
[[noreturn]] void invalidValue(const std::string& value) {
    const crypto::exception::CryptoException error(crypto::exception::CryptoErrors::InvalidAttributeValue);
    plugin::exception::setValue(error, value);
    KORVO_THROW(error << plugin::exception::Message_(value));
}

// A decimal number with an optional sign and nothing else, within 32 bits.
long toInteger(const std::string& text) {
    // The sign counts towards the minimum length: "" and "-" are both refused, while "-12" passes.
    // Without this check std::stoll would also take leading blanks and ignore trailing letters.
    const bool sign = !text.empty() && (text[0] == '+' || text[0] == '-');
    if (text.size() == (sign ? 1u : 0u) ||
        !std::all_of(text.begin() + (sign ? 1 : 0), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::invalid_argument("not a decimal number");
    }
    // Digits beyond 64 bits make stoll throw std::out_of_range by itself, the same type as the
    // range check below. 2147483647 passes, 2147483648 does not.
    const long long value = std::stoll(text);
    if (value < INT32_MIN || value > INT32_MAX) {
        throw std::out_of_range("beyond 32 bits");
    }
    return static_cast<long>(value);
}

// Unix seconds, or exactly the request's time format: a text the format reads only in part is refused.
boost::posix_time::ptime toMoment(const std::string& text) {
    if (crypto::tools::looksLikeUnixTimestamp(text)) {
        return converter::to_ptime_from_time_t_64(std::stoll(text));
    }
    // Formatting the parsed moment again and comparing it with the input exposes trailing
    // characters that parsing lets through. The result is then not_a_date_time, which toAsnString
    // reports as an invalid value.
    const boost::posix_time::ptime moment = converter::to_ptime(text, crypto::constant::timestampFormat);
    if (moment.is_special() || converter::to_timestamp(moment, crypto::constant::timestampFormat) != text) {
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    }
    return moment;
}

// The ASN.1 string of the value and the type it takes; standard exceptions for values the type cannot take.
ASN1_STRING toAsnString(const crypto::SignedAttribute& attribute, int& type) {
    const std::string& value = attribute.value;
    // Stays as requested except in the time branch, where OpenSSL decides the final type.
    type = attribute.type;
    switch (attribute.type) {
        case V_ASN1_INTEGER: {
            // OpenSSL integers are ASN1_STRING objects too, so the same handle fits. A negative
            // number is marked in the string's own type, while the type handed back remains
            // V_ASN1_INTEGER.
            ASN1_STRING integer(KORVO_SSL_CHECK(ASN1_INTEGER_new(), Codes::SignedAttributeAddFailed));
            KORVO_SSL_CHECK(ASN1_INTEGER_set(integer.get(), toInteger(value)), Codes::SignedAttributeAddFailed);
            return integer;
        }
        case V_ASN1_OCTET_STRING:
        case V_ASN1_UTF8STRING: {
            // Octet strings are given as hex text and stored as raw bytes, so "0A1B" becomes two
            // bytes; UTF-8 text is taken unchanged.
            const std::string bytes = attribute.type == V_ASN1_OCTET_STRING ? hex::decode(value) : value;
            if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
                throw std::length_error("value too long");
            }
            ASN1_STRING string(KORVO_SSL_CHECK(ASN1_STRING_type_new(attribute.type), Codes::SignedAttributeAddFailed));
            KORVO_SSL_CHECK(ASN1_STRING_set(string.get(), bytes.data(), static_cast<int>(bytes.size())),
                            Codes::SignedAttributeAddFailed);
            return string;
        }
        // Only the two time types get here, because toAsnType refuses unsupported types before the
        // call.
        default: {
            const boost::posix_time::ptime moment = toMoment(value);
            if (moment.is_special()) {
                invalidValue(value);
            }
            const std::time_t seconds = static_cast<std::time_t>(converter::to_time_t_64(moment));
            // ASN1_TIME_set writes UTCTime for the years 1950 to 2049 and GeneralizedTime for the others.
            ASN1_STRING time(attribute.type == V_ASN1_UTCTIME ? ASN1_TIME_set(nullptr, seconds)
                                                              : ASN1_GENERALIZEDTIME_set(nullptr, seconds));
            if (time.empty()) {
                KORVO_SSL_RAISE(Codes::SignedAttributeAddFailed);
            }
            // Read back from the string because it may differ from the request: a UTCTime asked
            // for a date in 2050 comes out as GeneralizedTime, and the tag must match the text.
            type = ASN1_STRING_type(time.get());
            return time;
        }
    }
}

// The whole document into the signature's content, block by block.
void writeContent(std::istream& data, ::BIO* content) {
    std::string block(blockSize, '\0');
    // The last short read sets eofbit and failbit but still delivers bytes, so gcount decides what
    // is written before the condition is tested again. 5000 bytes go out as 4096 and 904; an empty
    // stream writes nothing.
    while (data.good()) {
        data.read(&block[0], static_cast<std::streamsize>(block.size()));
        const int count = static_cast<int>(data.gcount());
        if (count > 0 && BIO_write(content, block.data(), count) != count) {
            throwAt(exception::failure(Codes::BioWriteFailed, std::string()), __func__, __LINE__);
        }
    }
    // A stream that failed is no end of the document: a signature over part of it would be a wrong one.
    if (data.bad()) {
        throwAt(exception::failure(Codes::BioWriteFailed, "the input stream failed"), __func__, __LINE__);
    }
}

}  // namespace

// Two kinds of failure leave here: an SSL error for a type that is not supported, and an
// invalid-value error for text that does not fit its type.
ASN1_TYPE toAsnType(const crypto::SignedAttribute& attribute) {
    switch (attribute.type) {
        case V_ASN1_INTEGER:
        case V_ASN1_OCTET_STRING:
        case V_ASN1_UTF8STRING:
        case V_ASN1_UTCTIME:
        case V_ASN1_GENERALIZEDTIME:
            break;
        default:
            throwAt(exception::failure(Codes::SignedAttributeAddFailed,
                                       "unsupported ASN.1 type " + std::to_string(attribute.type)),
                    __func__, __LINE__);
    }
    int type = attribute.type;
    ASN1_STRING string(nullptr);
    // The plugin's own exceptions pass unchanged; a standard one, such as out_of_range from
    // toInteger, is replaced by the invalid-value error carrying the attribute's text.
    try {
        string = toAsnString(attribute, type);
    } catch (const plugin::exception::Exception&) {
        throw;
    } catch (const std::exception&) {
        invalidValue(attribute.value);
    }
    ASN1_TYPE value(KORVO_SSL_CHECK(ASN1_TYPE_new(), Codes::SignedAttributeAddFailed));
    // The set1 call stores a copy, so the string still belongs to its own handle.
    KORVO_SSL_CHECK(ASN1_TYPE_set1(value.get(), type, string.get()), Codes::SignedAttributeAddFailed);
    return value;
}

std::unique_ptr<std::stringstream> sign(std::istream& data, evp_pkey_st* key, x509_st* certificate, Signature kind,
                                        const std::vector<crypto::SignedAttribute>& attributes) {
    // CMS_STREAM postpones finalising, which lets CMS_sign run before there is any data. CMS_CADES
    // adds the signing certificate attribute, and CMS_DETACHED keeps the document out of the
    // result.
    const unsigned int flags =
        CMS_CADES | CMS_STREAM | CMS_NOSMIMECAP | (kind == Signature::attached ? CMS_BINARY : CMS_DETACHED);

    // A copy, since the signing time may have to be appended. Its indexes must stay in step with
    // the converted values below.
    std::vector<crypto::SignedAttribute> signed_ = attributes;
    const bool timed = std::any_of(signed_.begin(), signed_.end(),
                                   [](const crypto::SignedAttribute& a) { return a.oid == oid::signingTime; });
    if (!timed) {
        signed_.push_back({oid::signingTime, V_ASN1_UTCTIME,
                           converter::to_timestamp(boost::posix_time::second_clock::universal_time(),
                                                   crypto::constant::timestampFormat)});
    }
    // Every value is converted before the data is read, so a bad one fails at once, not after a long document.
    std::vector<ASN1_TYPE> values;
    values.reserve(signed_.size());
    for (const auto& attribute : signed_) {
        values.push_back(toAsnType(attribute));
    }

    const CMS_ContentInfo cms(CMS_sign(certificate, key, nullptr, nullptr, flags));
    if (cms.empty()) {
        KORVO_SSL_RAISE(Codes::CmsSignatureFailed);
    }
    // Bytes written to this BIO are digested on their way, so the document has to pass through it
    // in full before CMS_dataFinal.
    const BIO content(CMS_dataInit(cms.get(), nullptr));
    if (content.empty()) {
        KORVO_SSL_RAISE(Codes::CmsInitFailed);
    }

    writeContent(data, content.get());

    for (std::size_t index = 0; index < signed_.size(); ++index) {
        if (!addSignedAttributeToCmsContentInfo(cms.get(), signed_[index].oid, values[index].get())) {
            KORVO_SSL_RAISE(Codes::SignedAttributeAddFailed);
        }
    }
    if (!CMS_dataFinal(cms.get(), content.get())) {
        KORVO_SSL_RAISE(Codes::BioWriteFailed);
    }

    const BIO out(BIO_new(BIO_s_mem()));
    if (out.empty() || i2d_CMS_bio_stream(out.get(), cms.get(), nullptr, 0) <= 0) {
        KORVO_SSL_RAISE(Codes::CmsConvertFailed);
    }
    auto result = std::make_unique<std::stringstream>();
    char* encoded = nullptr;
    // The pointer leads into the memory of the BIO and is not a copy, so the bytes are written to
    // the result while the BIO is still alive.
    const long length = BIO_get_mem_data(out.get(), &encoded);
    if (encoded == nullptr || length <= 0 || !result->write(encoded, static_cast<std::streamsize>(length))) {
        KORVO_SSL_RAISE(Codes::CmsConvertFailed);
    }
    return result;
}

}  // namespace korvo::plugin::ssl
