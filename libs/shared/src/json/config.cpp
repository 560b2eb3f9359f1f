/*
 * Defines equality and ordering for format records. Where both are given for a type they need not
 * agree: equality may look at more fields than the ordering does.
 */
#include "shared/config.h"

#include <tuple>

namespace korvo::plugin::format {

bool operator==(const Format& a, const Format& b) {
    return std::tie(a.type, a.version, a.category, a.description) ==
           std::tie(b.type, b.version, b.category, b.description);
}

bool operator<(const Method& a, const Method& b) {
    return std::tie(a.type, a.description, a.data, a.result) < std::tie(b.type, b.description, b.data, b.result);
}

bool operator==(const Method& a, const Method& b) {
    return std::tie(a.type, a.description, a.data, a.result) == std::tie(b.type, b.description, b.data, b.result);
}

// In a std::set, two entries with the same type and category count as duplicates even if their
// data differs, and the one inserted first stays. Adding a field here changes which entries a
// configuration can hold side by side.
bool operator<(const Config::Meta& a, const Config::Meta& b) {
    return std::tie(a.format.type, a.format.category) < std::tie(b.format.type, b.format.category);
}

bool operator==(const Config::Meta& a, const Config::Meta& b) {
    return a.format == b.format && a.data == b.data;
}

bool operator<(const Config& a, const Config& b) {
    return std::tie(a.format.type, a.format.category) < std::tie(b.format.type, b.format.category);
}

bool operator==(const Config& a, const Config& b) {
    return a.format == b.format && a.dependencies == b.dependencies && a.methods == b.methods && a.meta == b.meta;
}

}  // namespace korvo::plugin::format
