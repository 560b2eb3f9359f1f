/*
 * Signs a stream into a CMS message with one signer and its certificate, using the CryptMsg
 * streaming calls. sign checks the provider and the algorithm, notes where both streams stand and
 * runs signImpl, which encodes the attributes, feeds the data block by block and receives the
 * output through Sink. When the first attempt throws for a reason other than a cancel by the user,
 * sign rewinds both streams and tries once more with AT_SIGNATURE. If the retry does not succeed
 * either, the caller gets the error of the first attempt. The retry needs streams that can report
 * and restore their position.
 */
#include "wincrypt/private_key.h"

#include "backend_internal.h"
#include "block_reader.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/signed_attribute.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/converter.h"
#include "shared/converter_time.h"
#include "shared/hex.h"
#include "wincrypt/certificate.h"
#include "wincrypt/filetime_converter.h"
#include "wincrypt/provider.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <climits>
#include <sstream>

namespace korvo::plugin::wincrypt {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

constexpr char signingTimeOid[] = "1.2.840.113549.1.9.5";
// These are the universal ASN.1 tag numbers, compared with SignedAttribute::type; encodedValue
// passes a value of a type it does not handle through unchanged.
constexpr std::int32_t asnInteger = 2;
constexpr std::int32_t asnOctetString = 4;
constexpr std::int32_t asnUtf8String = 12;
constexpr std::int32_t asnUtcTime = 23;

// Attaches the rejected text both as the value and as the message. It never returns, which lets
// encodedValue end in its catch block without a return.
[[noreturn]] void badValue(const std::string& value) {
    CryptoException failure(CryptoErrors::InvalidAttributeValue);
    exception::setValue(failure, value);
    KORVO_THROW(failure << exception::Message_(value));
}

// An exception_ptr can only be examined by throwing it again. Only a std::system_error with the
// code cancelledByUser counts; any other exception gives false, so sign may retry after it.
bool isCancel(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == exception::make_error_code(exception::ApplicationErrors::cancelledByUser);
    } catch (...) {
        return false;
    }
}

// A signing time given as Unix seconds or as exactly "%Y-%m-%dT%H:%M:%SZ", encoded as the library writes times. A
// text the format reads only in part (more after the time, even behind a NUL) is no time.
std::string signingTime(const std::string& value) {
    constexpr char format[] = "%Y-%m-%dT%H:%M:%SZ";
    boost::posix_time::ptime time;
    if (crypto::tools::looksLikeUnixTimestamp(value)) {
        try {
            // std::stoll throws when the digits do not fit 64 bits; that ends as an invalid
            // attribute value too.
            time = plugin::converter::to_ptime_from_time_t_64(std::stoll(value));
        } catch (const std::exception&) {
            badValue(value);
        }
    } else {
        time = plugin::converter::to_ptime(value, format);
        // Formatting the parsed time again must give the input back: "2024-01-02T03:04:05Zx" may
        // parse, but formats to "2024-01-02T03:04:05Z" and is refused.
        if (!time.is_special() && plugin::converter::to_timestamp(time, format) != value) {
            badValue(value);
        }
    }
    // Both branches meet here: a special value such as not_a_date_time has no FILETIME to encode.
    if (time.is_special()) {
        badValue(value);
    }
    return tools::encodeTime(filetime::to_filetime(time));
}

// The whole text as a decimal 32-bit signed number, with an optional sign.
std::int32_t integerValue(const std::string& value) {
    std::size_t used = 0;
    long long number = 0;
    // std::stoll skips leading white space by itself, so " 5" has to be refused before the call.
    if (value.empty() || std::isspace(static_cast<unsigned char>(value.front())) != 0) {
        throw std::invalid_argument("not a number");
    }
    number = std::stoll(value, &used, 10);
    // For "12abc" used is 2 while the size is 5, so the text is refused. "2147483648" parses as a
    // long long but lies one above INT32_MAX. The exceptions thrown here reach badValue through
    // the catch in encodedValue.
    if (used != value.size() || number < INT32_MIN || number > INT32_MAX) {
        throw std::out_of_range("not a 32-bit number");
    }
    return static_cast<std::int32_t>(number);
}

// Encodes by the declared type. Whatever a conversion throws, the caller sees
// InvalidAttributeValue with the original text.
std::string encodedValue(const crypto::SignedAttribute& attribute) {
    try {
        switch (attribute.type) {
            case asnOctetString:
                return tools::encodeOctetString(hex::decode(attribute.value));
            case asnUtf8String:
                return tools::encodeString(plugin::converter::utf8_to_utf16(attribute.value));
            case asnInteger:
                // The cast keeps the bit pattern: -1 is passed as 0xFFFFFFFF.
                return tools::encodeInteger(static_cast<DWORD>(integerValue(attribute.value)));
            default:
                // Any other type is taken as it stands, so its value has to be encoded already.
                return attribute.value;
        }
    } catch (const std::exception&) {
        badValue(attribute.value);
    }
}

// The attributes with their values in DER, a signing time of the moment appended when the caller gave none.
std::vector<crypto::SignedAttribute> prepared(const std::vector<crypto::SignedAttribute>& attributes) {
    std::vector<crypto::SignedAttribute> result = attributes;
    bool timed = false;
    for (crypto::SignedAttribute& attribute : result) {
        // Only the first attribute with this OID is read as a time, whatever its type says; a
        // later one is encoded by its type like the rest.
        if (!timed && attribute.oid == signingTimeOid) {
            timed = true;
            attribute.value = signingTime(attribute.value);
        } else {
            attribute.value = encodedValue(attribute);
        }
    }
    if (!timed) {
        const auto now = boost::posix_time::second_clock::universal_time();
        result.push_back({signingTimeOid, asnUtcTime, tools::encodeTime(filetime::to_filetime(now))});
    }
    return result;
}

// Where the library's pieces of the message go. A failed write is reported to the library, never thrown through it.
struct Sink {
    // Borrowed. signImpl declares the Sink before the message handle, so it outlives the handle
    // that writes through it.
    std::ostream* out;

    // Static because the library takes a plain function pointer; argument is the Sink that
    // signImpl put into the stream info. Returning 0 makes the CryptMsg call in progress fail, and
    // signImpl then throws.
    static BOOL write(const void* argument, BYTE* data, DWORD length, BOOL) {
        auto* sink = static_cast<Sink*>(const_cast<void*>(argument));
        try {
            sink->out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
            return !sink->out->fail() ? 1 : 0;
        } catch (...) {
            return 0;
        }
    }
};

// Counts the bytes from the current position to the end, not from the start of the stream, and
// puts the position back. A stream that cannot seek ends in an exception.
std::streamoff lengthOf(std::istream& data) {
    const std::istream::pos_type start = data.tellg();
    data.seekg(0, std::ios::end);
    const std::istream::pos_type end = data.tellg();
    data.seekg(start);
    if (start == std::istream::pos_type(-1) || end == std::istream::pos_type(-1) || !data) {
        exception::ApplicationException failure(exception::ApplicationErrors::generalError);
        exception::setValue(failure, "sign: the length of the data cannot be read");
        KORVO_THROW(failure);
    }
    // The library takes the length as 32 bits, and 0xFFFFFFFF means an indefinite length. So
    // 4294967294 bytes is the most that can be announced.
    if (end - start >= static_cast<std::streamoff>(CMSG_INDEFINITE_LENGTH)) {
        exception::ApplicationException failure(exception::ApplicationErrors::fileTooLarge);
        KORVO_THROW(failure);
    }
    return end - start;
}

// Drops what an earlier attempt left past `end` in an output that can be shortened; false when it cannot.
bool truncate(std::ostream& out, std::streamoff end) {
    // std::stringstream does not derive from std::ostringstream, so each needs its own test.
    // Replacing the text moves the write position, hence the seek to the end afterwards.
    if (auto* text = dynamic_cast<std::stringstream*>(&out)) {
        text->str(text->str().substr(0, static_cast<std::size_t>(end)));
        text->seekp(0, std::ios::end);
        return true;
    }
    if (auto* text = dynamic_cast<std::ostringstream*>(&out)) {
        text->str(text->str().substr(0, static_cast<std::size_t>(end)));
        text->seekp(0, std::ios::end);
        return true;
    }
    return false;
}

}  // namespace

bool PrivateKey::sign(std::istream& data, std::ostream& out, unsigned long flags, crypto::ICertificate::Format format,
                      const std::vector<crypto::SignedAttribute>& attributes) const {
    const std::string name = tools::exportProviderName(prov_);
    if (name.empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::ProviderNotFound));
    }
    // Either source is enough: a CSP the library lists, or a row of the registry. The first lookup
    // needs the name in UTF-16, the second takes it as it is.
    if (!Provider::provider(plugin::converter::cp1251_to_utf16(name)) &&
        !crypto::CryptoRegistry(boost::weak_ptr<Session>()).impl()->providerInfo(name)) {
        KORVO_THROW(CryptoException(CryptoErrors::ProviderNotSupported));
    }
    if (!crypto::tools::isCertificateAlgorithmSupported(certificate_)) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupported));
    }
    // Both positions are taken before anything is read or written, since the retry must start from
    // the same places.
    const std::istream::pos_type dataStart = data.tellg();
    const std::ostream::pos_type outStart = out.tellp();
    std::exception_ptr first;
    std::streamoff firstEnd = 0;
    try {
        // A plain false from signImpl is returned as it is; only an exception leads to the retry.
        return signImpl(data, out, flags, format, attributes);
    } catch (...) {
        first = std::current_exception();
        if (isCancel(first)) {
            throw;
        }
        // tellp gives -1 on a stream in a failed state, so the state is cleared before the end of
        // the partial output is noted.
        out.clear();
        firstEnd = out.tellp();
    }
    // The key was already used as a signature key, so there is no other key spec to try.
    if (keySpec_ == AT_SIGNATURE) {
        std::rethrow_exception(first);
    }
    // The key may be only a signature key that the container's link names as a key-exchange key.
    keySpec_ = AT_SIGNATURE;
    SetLastErrorEx(0);
    try {
        data.clear();
        out.clear();
        if (dataStart == std::istream::pos_type(-1) || outStart == std::ostream::pos_type(-1) ||
            !data.seekg(dataStart) || !out.seekp(outStart)) {
            // Thrown inside the try, so the empty catch below takes it and the final rethrow
            // reports the same error.
            std::rethrow_exception(first);
        }
        if (signImpl(data, out, flags, format, attributes)) {
            // The retry starts from an empty output: nothing of the first attempt may remain behind it.
            const std::streamoff end = out.tellp();
            // If the first attempt wrote up to 900 and the retry ends at 700, 200 stale bytes
            // follow the message. They must be cut off; where the output cannot be shortened, the
            // retry counts as failed.
            if (end >= firstEnd || truncate(out, end)) {
                return true;
            }
        }
    } catch (...) {
    }
    std::rethrow_exception(first);
}

bool PrivateKey::signImpl(std::istream& data, std::ostream& out, unsigned long flags,
                          crypto::ICertificate::Format format,
                          const std::vector<crypto::SignedAttribute>& attributes) const {
    const Certificate* own = certificate_ ? certificate_->asWincrypt() : nullptr;
    if (own == nullptr || own->context() == nullptr) {
        return false;
    }
    std::vector<crypto::SignedAttribute> values = prepared(attributes);
    std::vector<CRYPT_ATTR_BLOB> blobs;
    // The attributes keep pointers to elements of blobs. Without the reserve a later push_back
    // could move the elements and leave those pointers dangling.
    blobs.reserve(values.size());
    std::vector<CRYPT_ATTRIBUTE> authenticated;
    authenticated.reserve(values.size());
    for (crypto::SignedAttribute& attribute : values) {
        // The blob points into the string of values, so values must stay unchanged until the
        // message is finished.
        blobs.push_back({static_cast<DWORD>(attribute.value.size()), reinterpret_cast<BYTE*>(attribute.value.data())});
        authenticated.push_back({attribute.oid.data(), 1, &blobs.back()});
    }
    // Held in a local because the signer info keeps only a pointer to its characters.
    std::string hashOid = certificate_->hashAlgorithm();

    CMSG_SIGNER_ENCODE_INFO signer{};
    signer.size = sizeof(signer);
    signer.certInfo = own->context()->info;
    signer.provider = prov_;
    signer.keySpec = keySpec_;
    signer.hashAlgorithm.oid = hashOid.data();
    signer.authAttrCount = static_cast<DWORD>(authenticated.size());
    signer.authAttrs = authenticated.data();

    CERT_BLOB certificate{own->context()->encodedLength, own->context()->encoded};
    CMSG_SIGNED_ENCODE_INFO message{};
    message.size = sizeof(message);
    message.signerCount = 1;
    message.signers = &signer;
    message.certCount = 1;
    message.certs = &certificate;

    Sink sink{&out};
    CMSG_STREAM_INFO stream{};
    // DER needs the content length in the header, before the first byte of data, so the input must
    // be seekable. Any other format is streamed with an indefinite length.
    stream.contentLength =
        format == crypto::ICertificate::Format::Der ? static_cast<DWORD>(lengthOf(data)) : CMSG_INDEFINITE_LENGTH;
    stream.output = &Sink::write;
    stream.argument = &sink;

    const std::ostream::pos_type start = out.tellp();
    HCRYPTMSG handle;
    *handle.put() = CryptMsgOpenToEncode(internal::standardEncoding, static_cast<DWORD>(flags), CMSG_SIGNED, &message,
                                         nullptr, &stream);
    if (handle.empty()) {
        raiseLastError("CryptMsgOpenToEncode", BOOST_CURRENT_LOCATION);
    }
    internal::BlockReader blocks(data);
    bool final = false;
    while (!final) {
        // The loop runs at least once, so empty data also gets the final update, the call that
        // completes the message.
        final = !blocks.next() || blocks.ended();
        if (blocks.bad()) {
            // A read error is no end of the data: no signature over a part of it.
            exception::ApplicationException failure(exception::ApplicationErrors::generalError);
            exception::setValue(failure, "sign: the data could not be read");
            KORVO_THROW(failure);
        }
        if (!CryptMsgUpdate(handle.get(), reinterpret_cast<const BYTE*>(blocks.data()),
                            static_cast<DWORD>(blocks.size()), final ? 1 : 0)) {
            // Reported as a cancel of its own, because sign must not ask again for a signature the
            // user has just refused.
            if (internal::cancelledByUser(GetLastErrorEx())) {
                KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
            }
            raiseLastError("CryptMsgUpdate", BOOST_CURRENT_LOCATION);
        }
    }
    out.flush();
    // Success means the library really wrote something past the starting position.
    return out.tellp() > start;
}

}  // namespace korvo::plugin::wincrypt
