/*
 * Keeps the list of cryptographic providers and picks one by name and type. The list is loaded on
 * the first call of list() from the root's configuration, or from the built-in table when there is
 * none to read, and is then cached under a mutex. Lookups work on a copy of the cache, so they
 * hold no lock while searching; reload() drops the cache together with version changes made in
 * memory.
 */
#include "providers.h"

#include "failure.h"
#include "root.h"
#include "text.h"

#include <cstdlib>

namespace capi_standin {
namespace {

Provider row(DWORD type, const char* name, const char* domain, DWORD version) {
    return Provider{type, name, domain, version, familyOfProviderType(type)};
}

// The order matters: a lookup by type alone takes the first match, so for type 80 the first row
// wins over the later one.
std::vector<Provider> builtIn() {
    return {
        row(80, "Crypto-Pro GOST R 34.10-2012 KC1 CSP", "cryptopro", 0x0500),
        row(81, "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", "cryptopro", 0x0500),
        row(75, "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", "cryptopro", 0x0500),
        row(80, "Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider", "signalcom", 0x0304),
        row(77, "Dravex GOST 2012/512 Cryptographic Service Provider", "dravex", 0x0404),
        row(78, "Dravex GOST 2012/1024 Cryptographic Service Provider", "dravex", 0x0404),
        row(2, "Dravex Cryptographic Service Provider", "dravex", 0x0404),
        row(1, "Aktiv ruToken CSP v1.0", "", 0x0100),
        row(24, "Stand-in RSA Test Provider", "", 0x0100),
    };
}

// The product reports these vendor names under their canonical ones; acquisition accepts either.
const std::pair<const char*, const char*> kAliases[] = {
    {"Crypto-Pro GOST R 34.10-2001 KC1 CSP", "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider"},
    {"Crypto-Pro GOST R 34.10-2012 KC1 CSP", "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider"},
    {"Crypto-Pro GOST R 34.10-2012 KC1 Strong CSP",
     "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider"},
};

// Both sides of a name comparison pass through here, so an alias matches its target and also a row
// that is itself listed under the alias. The result is in lower case and serves only for
// comparing.
std::string canonical(const std::string& name) {
    const std::string lower = asciiLower(name);
    for (const auto& [alias, target] : kAliases) {
        if (lower == asciiLower(alias)) {
            return asciiLower(target);
        }
    }
    return lower;
}

// Empty fields are kept so that positions stay fixed: `a`, two tabs and `b` give three fields, the
// middle one empty.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// No value means the built-in list; a file with no usable row gives an empty list instead, which
// counts as configured.
std::optional<std::vector<Provider>> readConfiguration() {
    try {
        const Dir root = Root::instance().open();
        const auto content = root.read("providers.conf");
        if (!content) {
            return std::nullopt;
        }
        std::vector<Provider> providers;
        for (const std::string& line : splitLines(std::string(content->begin(), content->end()))) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const std::vector<std::string> fields = splitTabs(line);
            if (fields.size() < 4) {
                continue;
            }
            // The type is decimal but the version hexadecimal: `0500` in the fourth field is
            // 0x0500, or 1280.
            const DWORD type = static_cast<DWORD>(std::strtoul(fields[0].c_str(), nullptr, 10));
            const std::string domain = fields[2] == "-" ? std::string() : fields[2];
            const DWORD version = static_cast<DWORD>(std::strtoul(fields[3].c_str(), nullptr, 16));
            providers.push_back(Provider{type, fields[1], domain, version, familyOfProviderType(type)});
        }
        return providers;
    } catch (const Failure&) {
        // An unusable root leaves the built-in list.
        return std::nullopt;
    }
}

}  // namespace

Providers& Providers::instance() {
    static Providers providers;
    return providers;
}

// Takes no lock itself; list() calls it with `mutex_` held.
std::vector<Provider> Providers::load() {
    auto configured = readConfiguration();
    return configured ? std::move(*configured) : builtIn();
}

void Providers::reload() {
    std::lock_guard<std::mutex> lock(mutex_);
    providers_.reset();
}

std::vector<Provider> Providers::list() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!providers_) {
        providers_ = load();
    }
    return *providers_;
}

void Providers::setVersion(DWORD type, DWORD version) {
    list();
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first row of the type changes, the one firstOfType() would return.
    for (Provider& provider : *providers_) {
        if (provider.type == type) {
            provider.version = version;
            return;
        }
    }
    fail(NTE_KEYSET_NOT_DEF, "no provider of type " + std::to_string(type));
}

Provider Providers::resolve(const std::optional<std::string>& name, DWORD type) {
    const std::vector<Provider> providers = list();
    if (!name || name->empty()) {
        return firstOfType(type);
    }
    const std::string wanted = canonical(*name);
    bool nameKnown = false;
    // A name match with the wrong type does not end the search, since a later row may have the
    // same name and the right type; it only decides which error is reported at the end.
    for (const Provider& provider : providers) {
        if (canonical(provider.name) == wanted) {
            if (provider.type == type) {
                return provider;
            }
            nameKnown = true;
        }
    }
    fail(nameKnown ? NTE_PROV_TYPE_NO_MATCH : NTE_KEYSET_NOT_DEF, "no provider \"" + *name + "\"");
}

Provider Providers::firstOfType(DWORD type) {
    for (const Provider& provider : list()) {
        if (provider.type == type) {
            return provider;
        }
    }
    fail(NTE_KEYSET_NOT_DEF, "no provider of type " + std::to_string(type));
}

}  // namespace capi_standin
