/*
 * Holds the parts of a certificate name as a hash map from an oid constant to an optional value,
 * and joins the filled parts into one text. The constructor lays down the keys without values,
 * set_value fills them, and both joining methods run through to_string with a formatter of their
 * own. Parts come out in the hash map's order, which is unspecified, so a joined text must not be
 * read by position.
 */
#include "crypto_core/certificate_name_info.h"

#include "crypto_core/oid.h"

#include <cstddef>

namespace korvo::plugin::crypto {

namespace {

// Room reserved per entry and per joined piece, so that most joins allocate once.
constexpr std::size_t reservePerEntry = 40;

}  // namespace

CertificateNameInfo::CertificateNameInfo()
    : unordered_map({
          {oid::commonNameW, boost::none},
          {oid::surnameW, boost::none},
          {oid::givenNameW, boost::none},
          {oid::eMailW, boost::none},
          {oid::snilsW, boost::none},
          {oid::organizationUnitNameW, boost::none},
          {oid::organizationNameW, boost::none},
          {oid::innW, boost::none},
          {oid::innLeW, boost::none},
          {oid::kppW, boost::none},
          {oid::ogrnW, boost::none},
          {oid::ogrnipW, boost::none},
          {oid::postalCodeW, boost::none},
          {oid::streetAddressW, boost::none},
          {oid::stateOrProvinceNameW, boost::none},
          {oid::localityNameW, boost::none},
          {oid::countryNameW, boost::none},
          {oid::titleW, boost::none},
      }) {}

// Adds no key: an unlisted one is refused with false. A second value for a key replaces the first,
// and an empty value still counts as present in the joins.
bool CertificateNameInfo::set_value(boost::wstring_view key, boost::wstring_view value) {
    const auto found = find(std::wstring(key));
    if (found == end()) {
        return false;
    }
    found->second = std::wstring(value);
    return true;
}

// An unknown key and a known key without a value both give none.
boost::optional<std::wstring> CertificateNameInfo::get_value(boost::wstring_view key) const {
    const auto found = find(std::wstring(key));
    return found == end() ? boost::none : found->second;
}

std::wstring CertificateNameInfo::to_string(const Formatter& formatter) const {
    std::wstring result;
    result.reserve(reservePerEntry * size());
    for (const auto& entry : *this) {
        // The formatters below dereference the value unchecked, so unset entries have to be
        // skipped before the call.
        if (!entry.second) {
            continue;
        }
        if (const auto piece = formatter(entry)) {
            result += *piece;
        }
    }
    return result;
}

// The separator follows the last piece too: with ", " a lone value A gives "A, ".
std::wstring CertificateNameInfo::values_to_string(boost::wstring_view separator) const {
    return to_string([&separator](value_type entry) -> boost::optional<std::wstring> {
        std::wstring piece;
        piece.reserve(reservePerEntry);
        piece += *entry.second;
        piece.append(separator.data(), separator.size());
        return piece;
    });
}

// With "=" and "; " a key K holding V gives "K=V; ".
std::wstring CertificateNameInfo::keys_values_to_string(boost::wstring_view keyValueSeparator,
                                                        boost::wstring_view separator) const {
    return to_string([&keyValueSeparator, &separator](value_type entry) -> boost::optional<std::wstring> {
        std::wstring piece;
        piece.reserve(reservePerEntry);
        piece += entry.first;
        piece.append(keyValueSeparator.data(), keyValueSeparator.size());
        piece += *entry.second;
        piece.append(separator.data(), separator.size());
        return piece;
    });
}

}  // namespace korvo::plugin::crypto
