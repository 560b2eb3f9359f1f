#include "crypto_select/installed_providers.h"

#include "crypto_core/crypto_registry.h"
#include "crypto_core/i_provider.h"
#include "shared/converter.h"
#include "wincrypt/provider.h"

#include <exception>

namespace korvo::plugin::crypto {

std::vector<InstalledProvider> installedProviders(const boost::weak_ptr<Session>& session) {
    std::vector<InstalledProvider> result;
    // Held for the whole walk, so that the session outlives the provider list.
    const boost::shared_ptr<Session> locked = session.lock();
    if (!locked) {
        return result;
    }
    const CryptoRegistry registry(locked);
    for (const auto& provider : wincrypt::Provider().providers(locked)) {
        boost::shared_ptr<IProvider::Info> row;
        try {
            row = registry.impl()->providerInfo(converter::utf16_to_cp1251(provider->name()));
        } catch (const std::exception&) {
            // A name without a CP1251 form has no row.
        }
        if (!row || row->kind != 0) {
            continue;
        }
        result.push_back({row->family, provider->subjectSignTool().value_or(std::string())});
    }
    return result;
}

}  // namespace korvo::plugin::crypto
