/*
 * Flattens providers and certificates into views made of text. The constructors read the source
 * object once and convert as they go: binary values become base64 or hex, UTF-16 names become
 * UTF-8, and lists are joined with one shared separator. What the source does not have stays an
 * empty string. The comparison operators work on the stored text alone, so sorting views does not
 * go back to the provider or certificate.
 */
#include "crypto_core/crypto_wrapper.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_provider.h"

#include "shared/base64.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/converter_time.h"
#include "shared/hex.h"
#include "shared/tools.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>

#include <limits>
#include <tuple>

namespace korvo::plugin {

namespace {

const std::string separator(1, constant::value_separator);

std::string versionName(long number) {
    const auto& names = crypto::constant::certificate_versions.right;
    // The range check comes before the narrowing cast; without it a 64-bit 4294967298 would turn
    // into 2 and could take the name of a known version.
    if (number >= 0 && number <= std::numeric_limits<int>::max()) {
        const auto found = names.find(static_cast<int>(number));
        if (found != names.end()) {
            return found->second;
        }
    }
    return std::to_string(static_cast<unsigned long>(number));
}

std::string keyUsageNames(const boost::optional<std::uint16_t>& bits) {
    std::string names;
    // An absent mask and a mask of zero both give an empty text.
    if (!bits) {
        return names;
    }
    // The left view walks the names in byte order.
    for (const auto& usage : crypto::constant::key_usages.left) {
        if ((static_cast<unsigned>(usage.second) & *bits) != 0) {
            if (!names.empty()) {
                names += separator;
            }
            names += usage.first;
        }
    }
    return names;
}

std::string seconds(const boost::optional<boost::posix_time::ptime>& time) {
    return time ? converter::to_duration(*time) : std::string();
}

std::string nameText(const std::string& cp1251) {
    // The separators are replaced after the conversion, so the search runs on UTF-8: "CN=A; O=B"
    // becomes CN=A and O=B with the shared separator between them and the blank gone.
    return boost::algorithm::replace_all_copy(converter::cp1251_to_utf8(cp1251), "; ", separator);
}

// The container's last path element, lower-cased with the global locale, as the third key of the order.
std::wstring containerKey(const std::string& container) {
    const auto slash = container.rfind('/');
    // Widened before lowering, so that a Cyrillic letter is folded as one character and not byte
    // by byte.
    return tools::lowered(
        converter::utf8_to_utf16(slash == std::string::npos ? container : container.substr(slash + 1)));
}

}  // namespace

Wrapper<crypto::IProvider>::Wrapper(const crypto::IProvider& provider)
    : name(converter::utf16_to_utf8(provider.name())),
      type(std::to_string(provider.type())),
      token(provider.device() ? "true" : "false") {
    if (const auto text = provider.version()) {
        version = converter::utf16_to_utf8(*text);
    }
}

bool operator<(const Wrapper<crypto::IProvider>& a, const Wrapper<crypto::IProvider>& b) {
    // The type is compared as text, so "129" sorts before "75". The token flag takes no part: two
    // providers that differ only there are equivalent.
    return std::tie(a.name, a.type, a.version) < std::tie(b.name, b.type, b.version);
}

// The calls follow a fixed order, so that back ends that read lazily see the same sequence every time.
Wrapper<crypto::ICertificate>::Wrapper(const crypto::ICertificate& certificate)
    : raw(base64::encode(certificate.raw())),
      version(versionName(certificate.version())),
      serialNumber(hex::encode(certificate.serialNumber(), "", true)),
      signatureAlgorithm(certificate.signatureAlgorithm()),
      friendlyName(certificate.friendlyName()) {
    // Only the reading has a place in the call order; the conversion of both names can wait, since
    // it does not touch the certificate.
    const std::string subjectText = certificate.subject();
    const std::string issuerText = certificate.issuer();
    notBefore = converter::to_duration(certificate.notBefore());
    notAfter = converter::to_duration(certificate.notAfter());
    keyUsage = keyUsageNames(certificate.keyUsage());
    enhancedKeyUsage = boost::algorithm::join(certificate.enhancedKeyUsage(), separator);
    const auto keyContainer = certificate.container();
    // A container that is present but has an empty name counts as no private key.
    hasPrivateKey = keyContainer && !keyContainer->empty() ? "true" : "false";
    if (const auto bytes = certificate.thumbprint()) {
        thumbprint = hex::encode(*bytes, "", false);
    }
    subject = nameText(subjectText);
    issuer = nameText(issuerText);
    privateKeyNotBefore = seconds(certificate.privateKeyNotBefore());
    privateKeyNotAfter = seconds(certificate.privateKeyNotAfter());
    // This second call to container() belongs to the sequence; reusing keyContainer would change
    // what the back end sees.
    if (const auto name = certificate.container()) {
        container = converter::utf16_to_utf8(*name);
    }
    if (const auto holder = certificate.provider(false)) {
        provider = converter::utf16_to_utf8(holder->name());
    }
}

bool operator<(const Wrapper<crypto::ICertificate>& a, const Wrapper<crypto::ICertificate>& b) {
    if (a.serialNumber != b.serialNumber) {
        return a.serialNumber < b.serialNumber;
    }
    if (a.issuer != b.issuer) {
        return a.issuer < b.issuer;
    }
    // Reached only when serial number and issuer are equal. Containers "a/Key1" and "b/key1" then
    // compare as equivalent, and an ordered set keeps just one of the two certificates.
    return containerKey(a.container) < containerKey(b.container);
}

}  // namespace korvo::plugin
