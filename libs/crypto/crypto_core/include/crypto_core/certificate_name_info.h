#pragma once

#include <boost/optional.hpp>
#include <boost/utility/string_view.hpp>

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace korvo::plugin::crypto {

// The name attributes of a certificate's subject or issuer: always the same 18 keys (wide OID texts), each with
// a value when the certificate holds that attribute. Attributes outside the set are dropped.
class CertificateNameInfo : public std::unordered_map<std::wstring, boost::optional<std::wstring>> {
public:
    using Formatter = std::function<boost::optional<std::wstring>(value_type entry)>;

    // All 18 keys, none with a value.
    CertificateNameInfo();

    // Sets the value of a key of the set (exact comparison, no aliases) and returns true; false for other keys.
    bool set_value(boost::wstring_view key, boost::wstring_view value);
    // The key's value; empty for a key without one or outside the set.
    boost::optional<std::wstring> get_value(boost::wstring_view key) const;
    // The formatter's texts of the entries that have a value, joined in the map's order.
    std::wstring to_string(const Formatter& formatter) const;
    // Each value followed by the separator.
    std::wstring values_to_string(boost::wstring_view separator) const;
    // Each key, the key/value separator, the value and the separator.
    std::wstring keys_values_to_string(boost::wstring_view keyValueSeparator, boost::wstring_view separator) const;
};

}  // namespace korvo::plugin::crypto
