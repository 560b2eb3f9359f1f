/*
 * Reads the module's settings from an optional config: a null config or a missing trust store
 * entry leaves the defaults, and a found value is stored without surrounding whitespace.
 */
#include "crypto_module/settings.h"

#include "shared/config.h"
#include "shared/config_tools.h"

#include <boost/algorithm/string/trim.hpp>

namespace korvo::plugin::module {

Settings Settings::fromConfig(const format::Config* config) {
    Settings settings;
    if (config == nullptr) {
        return settings;
    }
    if (const auto meta = tools::tryConfigMeta(*config, tsaTrustStoreCategory)) {
        settings.tsaTrustStore = boost::algorithm::trim_copy(meta->data);
    }
    return settings;
}

}  // namespace korvo::plugin::module
