#pragma once

#include "algorithms.h"

#include <wincrypt_abi/capi_abi.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// One provider of the list: type, reported name (UTF-8), container domain (empty: no containers), version word.
struct Provider {
    DWORD type = 0;
    std::string name;
    std::string domain;
    DWORD version = 0;
    KeyFamily family = KeyFamily::RsaOnly;
};

// The provider list: the built-in one, or the root's providers.conf; read on first use and at `reset`.
class Providers {
public:
    static Providers& instance();

    void reload();
    std::vector<Provider> list();
    // Changes a provider's version word in memory (the first provider of that type).
    void setVersion(DWORD type, DWORD version);
    // The provider an acquisition names: by name (aliases and letter case aside) and type, or the first of the
    // type for a NULL or empty name. NTE_KEYSET_NOT_DEF or NTE_PROV_TYPE_NO_MATCH otherwise.
    Provider resolve(const std::optional<std::string>& name, DWORD type);
    // The first provider of that type, for the control commands' `type=`.
    Provider firstOfType(DWORD type);

private:
    std::vector<Provider> load();

    std::mutex mutex_;
    std::optional<std::vector<Provider>> providers_;
};

}  // namespace capi_standin
