/*
 * Small checks and conversions for certificate data: bounded byte copies, serial numbers, choice
 * of a GOST hash, container names, validity and algorithm tests, PEM unwrapping and OID syntax.
 * The functions work on their arguments and on the constant tables, and the only state kept
 * between calls is the compiled OID pattern. Unusable input is answered with an empty string or a
 * bool, without an exception raised here.
 */
#include "crypto_core/crypto_tools.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/oid.h"
#include "crypto_core/public_key.h"

#include "shared/base64.h"
#include "shared/constants.h"

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/log/trivial.hpp>
#include <boost/regex.hpp>

#include <algorithm>

namespace korvo::plugin {

namespace crypto::tools {

namespace {

constexpr std::size_t minimumBlob = 2;
constexpr std::size_t maximumBlob = 102400;
// How many leading characters decide whether a text looks like base64.
constexpr std::size_t base64Probe = 10;

bool inBlobRange(std::size_t length) {
    return length >= minimumBlob && length <= maximumBlob;
}

void eraseFirst(std::string& text, const char* boundary) {
    boost::algorithm::erase_first(text, boundary);
}

void eraseLast(std::string& text, const char* boundary) {
    boost::algorithm::erase_last(text, boundary);
}

}  // namespace

std::string blob(const std::vector<unsigned char>& bytes) {
    return blob(bytes.data(), bytes.size());
}

std::string blob(const void* data, std::size_t length) {
    // Both limits are inclusive: 2 and 102400 bytes are copied, while 1 or 102401 give an empty
    // string, the same answer as for null.
    if (data == nullptr || !inBlobRange(length)) {
        return {};
    }
    return std::string(static_cast<const char*>(data), length);
}

// Reverses the byte order in its own copy: 01 02 03 becomes 03 02 01.
std::string serial(std::vector<unsigned char> bytes) {
    std::reverse(bytes.begin(), bytes.end());
    // A one-byte serial number is valid but below the minimum of blob, which would return it
    // empty.
    if (bytes.size() == 1) {
        return std::string(1, static_cast<char>(bytes.front()));
    }
    return blob(bytes);
}

std::string hashOidFromPublicKeyAlgOid(boost::string_view publicKeyAlgOid) {
    if (publicKeyAlgOid == oid::cpGostR3410EL) {
        return oid::cpGostR3411;
    }
    if (publicKeyAlgOid == oid::cpGostR3410_12_256) {
        return oid::cpGostR3411_12_256;
    }
    // Every other OID ends up here, even an unknown one, so the key algorithm has to be
    // established before the call.
    return oid::cpGostR3411_12_512;
}

// Signs, spaces and points give false. The length is not limited, so true does not mean that the
// number fits an integer type.
bool looksLikeUnixTimestamp(boost::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool checkContainer(const boost::shared_ptr<ICertificate>& certificate) {
    if (!certificate) {
        return false;
    }
    const auto container = certificate->container();
    return container && !container->empty();
}

// Keeps each full name and adds the part after its last backslash: \\.\Reader\key1 also yields
// key1. A name ending in a backslash adds nothing, and equal short names merge into one.
std::set<std::wstring> linkableContainerNames(const std::set<std::wstring>& containers) {
    std::set<std::wstring> names;
    for (const auto& container : containers) {
        names.insert(container);
        const auto separator = container.rfind(L'\\');
        if (separator != std::wstring::npos && separator + 1 < container.size()) {
            names.insert(container.substr(separator + 1));
        }
    }
    return names;
}

// Both ends are exclusive, so the exact moment of notBefore or notAfter fails. Nothing is
// converted, so the time must be in the same zone as the certificate's dates.
bool checkPeriod(const boost::shared_ptr<ICertificate>& certificate, const boost::posix_time::ptime& time) {
    return certificate && certificate->notBefore() < time && time < certificate->notAfter();
}

bool isCertificateAlgorithmSupported(const boost::shared_ptr<ICertificate>& certificate) {
    if (!certificate) {
        // Null passes here, unlike in checkContainer and checkPeriod, so a caller that needs a
        // certificate must test for it separately.
        return true;
    }
    const std::string signature = certificate->signatureAlgorithm();
    if (constant::supported_signature_algorithms.count(signature) == 0) {
        BOOST_LOG_TRIVIAL(warning) << "Signature algorithm " << signature << " is not supported";
        return false;
    }
    const auto key = certificate->publicKey();
    // A missing key becomes an empty OID, which is not in the set, so the certificate is refused
    // below.
    const std::string publicKey = key ? key->algObjId() : std::string();
    if (constant::supported_public_key_algorithms.count(publicKey) == 0) {
        BOOST_LOG_TRIVIAL(warning) << "PublicKey algorithm " << publicKey << " is not supported";
        return false;
    }
    return true;
}

// True is a guess from the start of the text, not proof that a certificate can be parsed from it.
bool isPemCeritificate(boost::string_view text) {
    if (boost::algorithm::starts_with(text, plugin::constant::pem_certificate_prefix)) {
        return true;
    }
    return base64::likely(text, base64Probe);
}

// Changes the caller's string and also returns a copy of it. One pair of boundaries of each kind
// is removed, the first prefix and the last suffix, so boundaries between concatenated
// certificates stay in the text.
std::string normalizePEM(std::string& text) {
    namespace c = plugin::constant;
    eraseFirst(text, c::pem_certificate_prefix);
    eraseLast(text, c::pem_certificate_suffix);
    eraseFirst(text, c::pem_certificate_request_prefix);
    eraseLast(text, c::pem_certificate_request_suffix);
    eraseFirst(text, c::pem_certificate_pkey_prefix);
    eraseLast(text, c::pem_certificate_pkey_suffix);
    // Only line breaks go; spaces and tabs remain.
    text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return ch == '\r' || ch == '\n'; }), text.end());
    return text;
}

// Leaves the caller's text alone. A non-const std::string argument selects the overload above
// instead and is modified.
std::string normalizePEM(boost::string_view text) {
    std::string copy(text);
    return normalizePEM(copy);
}

}  // namespace crypto::tools

namespace oid {

// The pattern is compiled once, on the first call, and has to match the whole text, not just a
// part of it.
bool isOid(boost::string_view text) {
    static const boost::regex format(crypto::constant::oidFormat, boost::regex::perl);
    return boost::regex_match(text.begin(), text.end(), format);
}

}  // namespace oid

}  // namespace korvo::plugin
