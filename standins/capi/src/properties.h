#pragma once

#include "text.h"

#include <wincrypt_abi/capi_abi.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// The key-provider link of a certificate (property 2), kept in UTF-8.
struct KeyProvInfo {
    struct Param {
        DWORD param = 0;
        DWORD flags = 0;
        Bytes data;
    };
    std::string container;
    std::string provider;
    DWORD type = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
    std::vector<Param> params;
};

// The properties of a certificate element: the key-provider link and the others' bytes exactly as set.
struct PropertySet {
    std::optional<KeyProvInfo> keyProv;
    std::map<DWORD, Bytes> values;

    bool empty() const { return !keyProv && values.empty(); }
    // The `.props` text of a system store element, and back (lines it does not know are skipped).
    std::string serialize() const;
    static PropertySet parse(const std::string& text);
};

// A deep copy of a caller's CRYPT_KEY_PROV_INFO; E_INVALIDARG when it is malformed.
KeyProvInfo copyKeyProvInfo(const CRYPT_KEY_PROV_INFO& info);
// Delivers a key-provider link as a flat CRYPT_KEY_PROV_INFO under the size protocol.
void deliverKeyProvInfo(const KeyProvInfo& info, void* out, DWORD* size);

}  // namespace capi_standin
