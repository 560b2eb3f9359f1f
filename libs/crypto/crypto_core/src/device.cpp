/*
 * Decides whether a token fits a search text or is a supported model, orders devices, and turns
 * token texts into UTF-8. Searches ignore the case of ASCII letters, while the model check is
 * exact.
 */
#include "crypto_core/device.h"

#include "shared/cp1251.h"

#include <algorithm>
#include <cstdint>
#include <locale>
#include <tuple>

namespace korvo::plugin::cryptoki {
namespace {

// Letters folded by the classic locale's rules: no part of the system installs a global locale.
bool equalFolded(boost::string_view a, boost::string_view b) {
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale::classic());
    // The sizes are compared first, since std::equal takes the length of the first range and would
    // read past a shorter second one. Cyrillic bytes must match exactly, as the classic locale
    // folds only ASCII.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&ctype](char x, char y) {
               return ctype.tolower(x) == ctype.tolower(y);
           });
}

}  // namespace

const std::set<std::string>& Device::supportedTokenModels() {
    static const std::set<std::string> models = {"Rutoken ECP", "Rutoken ECP 3.0", "JaCarta GOST 2.0",
                                                 "ESMARTToken GOST"};
    return models;
}

bool Device::supported() const {
    return supportedTokenModels().count(model) != 0;
}

bool Device::unique(boost::string_view text) const {
    return equalFolded(text, id);
}

bool Device::any(boost::string_view text, bool allowEmpty) const {
    // Without allowEmpty an empty text is still compared, and matches a device where one of these
    // fields is empty.
    if (text.empty() && allowEmpty) {
        return true;
    }
    for (const std::string* candidate : {&id, &serial, &label, &model, &alias}) {
        if (equalFolded(text, *candidate)) {
            return true;
        }
    }
    return false;
}

std::string toUtf8(boost::string_view tokenText) {
    constexpr std::uint32_t replacement = 0xFFFD;
    std::string result;
    result.reserve(tokenText.size());
    for (const char byte : tokenText) {
        const std::uint32_t codePoint = cp1251::to_code_point(static_cast<unsigned char>(byte));
        cp1251::append_utf8(result, codePoint == cp1251::none ? replacement : codePoint);
    }
    return result;
}

bool operator<(const boost::shared_ptr<Device>& a, const boost::shared_ptr<Device>& b) {
    // Null sorts before a device, and two nulls are equivalent, which keeps the order strict.
    if (!a || !b) {
        return !a && b;
    }
    return std::tie(a->id, a->slot) < std::tie(b->id, b->slot);
}

}  // namespace korvo::plugin::cryptoki
