/*
 * Decides which providers, devices and certificates a listing keeps. The three pass functions
 * share one template that compares the requested fields with the object's flat view, and they
 * differ only in the rule applied to each value. Certificates are also narrowed by a profile read
 * from the message, whose checks run before the field filters.
 */
#include "crypto_module/listing_filters.h"

#include "crypto_module/listing.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/device.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_provider.h"

#include "shared/config_tools.h"
#include "shared/converter.h"

#include <boost/regex.hpp>

#include <functional>
#include <locale>
#include <map>

namespace korvo::plugin::module::listing {
namespace {

// These are the keys that CertificateProfile::of looks up in the message, so changing a text here
// changes which setting is read.
constexpr char profileContainer[] = "container";
constexpr char profileProvider[] = "provider";
constexpr char profileCertValidity[] = "cert_validity";
constexpr char profileNoCertificates[] = "no_certificates";

// No part of the system installs a global locale, so this folds by the classic rules.
std::wstring lowered(std::wstring text) {
    // The range is folded in place; for empty text both pointers are equal and nothing is touched.
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(std::locale());
    ctype.tolower(&text[0], &text[0] + text.size());
    return text;
}

using Rule = std::function<bool(const std::wstring& value, const std::wstring& pattern)>;

// The fields in name order against the flat view of the object; the first field that fails rejects it.
template <class Object>
bool passes(const Object& object, const Fields& fields, const Rule& rule) {
    // Without fields the object passes before its view is serialized and parsed.
    if (fields.empty()) {
        return true;
    }
    std::set<std::string> keys;
    for (const auto& field : fields) {
        keys.insert(field.first);
    }
    const auto flat = json_dto::to_wrapper(object, keys);
    for (const auto& [name, pattern] : fields) {
        const auto value = flat.find(name);
        // A field missing from the view rejects the object even when its pattern is empty, so an
        // empty pattern asks only that the field be present.
        if (value == flat.end()) {
            return false;
        }
        if (pattern.empty()) {
            continue;
        }
        if (!rule(converter::utf8_to_utf16(value->second), converter::utf8_to_utf16(pattern))) {
            return false;
        }
    }
    return true;
}

// The pattern is plain text with no special signs, and both sides are folded: "TOKEN" is found
// inside "My token 2".
bool containsFolded(const std::wstring& value, const std::wstring& pattern) {
    return lowered(value).find(lowered(pattern)) != std::wstring::npos;
}

// A match anywhere in the value is enough, so "12" accepts "9123"; a pattern that must cover the
// whole value needs its own anchors. A malformed pattern throws boost::regex_error, which is left
// to the caller.
bool expressionFound(const std::wstring& value, const std::wstring& pattern) {
    const boost::wregex expression(pattern, boost::regex::perl | boost::regex::icase);
    return boost::regex_search(value, expression);
}

// The exact comparison comes first so that a value holding expression signs can be selected by its
// own text: "a+b" read as an expression matches "aab" but not "a+b".
bool equalOrExpressionFound(const std::wstring& value, const std::wstring& pattern) {
    if (value == pattern) {
        return true;
    }
    try {
        return expressionFound(value, pattern);
    } catch (const boost::regex_error&) {
        // A pattern that is no expression selects nothing rather than failing the whole listing.
        return false;
    }
}

// The certificate's container is one its key's provider holds; each provider's containers are read once.
class ProviderContainerCheck {
public:
    // A certificate without a provider or a container is refused before any container list is
    // read.
    bool operator()(const crypto::ICertificate& certificate) {
        const auto provider = certificate.provider(true);
        if (!provider) {
            return false;
        }
        const auto container = certificate.container();
        if (!container) {
            return false;
        }
        auto cached = containers_.find(provider);
        if (cached == containers_.end()) {
            // An empty list of names is stored as well, so a provider without containers is not
            // asked again for the next certificate.
            cached = containers_.emplace(provider, crypto::tools::linkableContainerNames(provider->containers())).first;
        }
        return cached->second.count(*container) != 0;
    }

private:
    // Keyed by the provider order, so equal providers made apart share one entry.
    std::map<boost::shared_ptr<crypto::IProvider>, std::set<std::wstring>> containers_;
};

}  // namespace

bool providerPasses(const crypto::IProvider& provider, const Fields& fields) {
    return passes(provider, fields, containsFolded);
}

bool devicePasses(const cryptoki::Device& device, const Fields& fields) {
    return passes(device, fields, expressionFound);
}

bool certificatePasses(const crypto::ICertificate& certificate, const Fields& fields) {
    return passes(certificate, fields, equalOrExpressionFound);
}

CertificateProfile CertificateProfile::of(const format::Message& message) {
    CertificateProfile profile;
    profile.container = tools::tryProfileMeta(message, profileContainer);
    profile.provider = tools::tryProfileMeta(message, profileProvider);
    profile.validity = tools::tryProfileMeta(message, profileCertValidity);
    profile.noCertificates = tools::tryProfileMeta(message, profileNoCertificates);
    return profile;
}

// A check whose profile setting is off is skipped, so an empty profile with no fields keeps every
// non-null candidate. The time is a parameter, which judges all the certificates of one call
// against the same moment.
std::set<boost::shared_ptr<crypto::ICertificate>> selectCertificates(
    const std::set<boost::shared_ptr<crypto::ICertificate>>& candidates, const CertificateProfile& profile,
    const Fields& fields, const boost::posix_time::ptime& now) {
    // One checker serves the whole loop because the cache lives inside it; made anew for each
    // certificate, it would read the same provider's containers again and again.
    ProviderContainerCheck providerHoldsContainer;
    std::set<boost::shared_ptr<crypto::ICertificate>> result;
    for (const auto& certificate : candidates) {
        if (!certificate) {
            continue;
        }
        if (profile.container && !crypto::tools::checkContainer(certificate)) {
            continue;
        }
        if (profile.provider && !providerHoldsContainer(*certificate)) {
            continue;
        }
        if (profile.validity && !crypto::tools::checkPeriod(certificate, now)) {
            continue;
        }
        if (certificatePasses(*certificate, fields)) {
            result.insert(certificate);
        }
    }
    return result;
}

// An empty listing counts as an error only when the profile sets noCertificates and the store is
// store_my. The name is folded first because the comparison is exact, so the caller's letter case
// does not matter.
bool emptyIsError(const CertificateProfile& profile, const std::string& store) {
    if (!profile.noCertificates) {
        return false;
    }
    std::string folded = store;
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    ctype.tolower(&folded[0], &folded[0] + folded.size());
    return folded == crypto::constant::store_my;
}

}  // namespace korvo::plugin::module::listing
