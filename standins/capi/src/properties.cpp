/*
 * Turns certificate properties into line-based text and back, and moves the key-provider link
 * between the caller's structure and an owned UTF-8 copy. Names are percent-encoded and bytes
 * written as hex on `key=value` lines, which parsing reads one by one in the order they stand. On
 * the way in a caller's structure is checked and copied deeply; on the way out it is rebuilt as
 * one flat block by FlatBuilder.
 */
#include "properties.h"

#include "failure.h"
#include "output.h"

#include <cstdlib>
#include <cwchar>

namespace capi_standin {
namespace {

// Reads the leading decimal digits and ignores the rest; text without digits gives 0 rather than a
// failure.
DWORD number(const std::string& text) {
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

// A null pointer becomes an empty string, so after the copy the two can no longer be told apart.
std::string wideField(const wchar_t* text) {
    if (text == nullptr) {
        return std::string();
    }
    const auto utf8 = wideToUtf8(text);
    if (!utf8) {
        fail(E_INVALIDARG, "malformed wide text");
    }
    return *utf8;
}

}  // namespace

std::string PropertySet::serialize() const {
    std::string text;
    if (keyProv) {
        text += "keyprov.container=" + percentEncode(keyProv->container) + "\n";
        text += "keyprov.provider=" + percentEncode(keyProv->provider) + "\n";
        text += "keyprov.type=" + std::to_string(keyProv->type) + "\n";
        text += "keyprov.flags=" + std::to_string(keyProv->flags) + "\n";
        text += "keyprov.keyspec=" + std::to_string(keyProv->keySpec) + "\n";
        // Parsing goes by line order and does not read the index back. A first parameter 5 with
        // flags 0 and bytes 0a ff becomes `keyprov.param.0=5:0:0aff`.
        for (std::size_t i = 0; i < keyProv->params.size(); ++i) {
            const KeyProvInfo::Param& param = keyProv->params[i];
            text += "keyprov.param." + std::to_string(i) + "=" + std::to_string(param.param) + ":" +
                    std::to_string(param.flags) + ":" + hexLower(param.data) + "\n";
        }
    }
    for (const auto& [id, bytes] : values) {
        text += "prop." + std::to_string(id) + "=" + hexLower(bytes) + "\n";
    }
    return text;
}

PropertySet PropertySet::parse(const std::string& text) {
    PropertySet set;
    for (const std::string& line : splitLines(text)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // The link exists as soon as one key has this prefix, even an unknown one, so the branches
        // below can use it without a check; fields without a line keep their defaults.
        if (key.rfind("keyprov.", 0) == 0 && !set.keyProv) {
            set.keyProv = KeyProvInfo();
        }
        if (key == "keyprov.container") {
            set.keyProv->container = percentDecode(value);
        } else if (key == "keyprov.provider") {
            set.keyProv->provider = percentDecode(value);
        } else if (key == "keyprov.type") {
            set.keyProv->type = number(value);
        } else if (key == "keyprov.flags") {
            set.keyProv->flags = number(value);
        } else if (key == "keyprov.keyspec") {
            set.keyProv->keySpec = number(value);
        } else if (key.rfind("keyprov.param.", 0) == 0) {
            // For `5:0:0aff` the colons are at 1 and 3, giving param 5, flags 0 and the hex from
            // position 4. With a missing colon or bad hex `data` is empty and the parameter is
            // dropped, which also keeps the later substr calls off invalid positions.
            const std::size_t first = value.find(':');
            const std::size_t second = value.find(':', first == std::string::npos ? first : first + 1);
            const auto data = second == std::string::npos ? std::nullopt : fromHex(value.substr(second + 1));
            if (data) {
                set.keyProv->params.push_back(
                    {number(value.substr(0, first)), number(value.substr(first + 1, second - first - 1)), *data});
            }
        } else if (key.rfind("prop.", 0) == 0) {
            if (const auto bytes = fromHex(value)) {
                set.values[number(key.substr(5))] = *bytes;
            }
        }
    }
    return set;
}

KeyProvInfo copyKeyProvInfo(const CRYPT_KEY_PROV_INFO& info) {
    KeyProvInfo copy;
    copy.container = wideField(info.container);
    copy.provider = wideField(info.provider);
    copy.type = info.providerType;
    copy.flags = info.flags;
    copy.keySpec = info.keySpec;
    // A null array is accepted only with a count of zero; the loop then never touches it.
    if (info.paramCount > 0 && info.params == nullptr) {
        fail(E_INVALIDARG, "parameters missing");
    }
    for (DWORD i = 0; i < info.paramCount; ++i) {
        const CRYPT_KEY_PROV_PARAM& param = info.params[i];
        if (param.length > 0 && param.data == nullptr) {
            fail(E_INVALIDARG, "parameter bytes missing");
        }
        copy.params.push_back({param.param, param.flags, Bytes(param.data, param.data + param.length)});
    }
    return copy;
}

void deliverKeyProvInfo(const KeyProvInfo& info, void* out, DWORD* size) {
    FlatBuilder flat(sizeof(CRYPT_KEY_PROV_INFO));
    // Both names get a pointer even when empty, so the caller then sees an empty string, not a
    // null pointer.
    flat.wide(offsetof(CRYPT_KEY_PROV_INFO, container), utf8ToWide(info.container));
    flat.wide(offsetof(CRYPT_KEY_PROV_INFO, provider), utf8ToWide(info.provider));
    flat.set<DWORD>(offsetof(CRYPT_KEY_PROV_INFO, providerType), info.type);
    flat.set<DWORD>(offsetof(CRYPT_KEY_PROV_INFO, flags), info.flags);
    flat.set<DWORD>(offsetof(CRYPT_KEY_PROV_INFO, paramCount), static_cast<DWORD>(info.params.size()));
    flat.set<DWORD>(offsetof(CRYPT_KEY_PROV_INFO, keySpec), info.keySpec);
    if (!info.params.empty()) {
        // The array is reserved whole before any parameter bytes are added, because its elements
        // must lie side by side; their bytes follow behind it.
        const std::size_t array = flat.reserve(info.params.size() * sizeof(CRYPT_KEY_PROV_PARAM));
        flat.pointTo(offsetof(CRYPT_KEY_PROV_INFO, params), array);
        for (std::size_t i = 0; i < info.params.size(); ++i) {
            const std::size_t at = array + i * sizeof(CRYPT_KEY_PROV_PARAM);
            flat.set<DWORD>(at + offsetof(CRYPT_KEY_PROV_PARAM, param), info.params[i].param);
            const Bytes& data = info.params[i].data;
            flat.set<DWORD>(at + offsetof(CRYPT_KEY_PROV_PARAM, length), static_cast<DWORD>(data.size()));
            if (!data.empty()) {
                flat.pointTo(at + offsetof(CRYPT_KEY_PROV_PARAM, data), flat.add(data.data(), data.size()));
            }
            flat.set<DWORD>(at + offsetof(CRYPT_KEY_PROV_PARAM, flags), info.params[i].flags);
        }
    }
    flat.deliver(out, size);
}

}  // namespace capi_standin
