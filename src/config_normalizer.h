#pragma once

#include "shared/config.h"

#include <set>

namespace korvo::plugin {

// Brings the user's configuration in line with the default one of the installation: replaces a copy older than the
// installation, sets the current version, drops dependencies the default no longer has and records the installed
// CryptoAPI provider families. Construct it on the configuration, call apply() once, then let it go.
class ConfigNormalizer {
public:
    // The installed provider families, one format per family (type: the family in decimal).
    using Families = std::set<format::Format, bool (*)(const format::Format&, const format::Format&)>;

    // Reads the default configuration and runs every step; std::runtime_error "no default config specified" when the
    // default configuration cannot be read.
    explicit ConfigNormalizer(format::Config& config);
    ~ConfigNormalizer();
    ConfigNormalizer(const ConfigNormalizer&) = delete;
    ConfigNormalizer& operator=(const ConfigNormalizer&) = delete;

    ConfigNormalizer& normalizeFile();
    ConfigNormalizer& normalizeVersion();
    ConfigNormalizer& normalizeDependencies();
    ConfigNormalizer& normalizeProvider();
    // Records the given families as the "provider" meta of the "crypto" dependency, keeping a family chosen before
    // while it is installed.
    ConfigNormalizer& normalizeProvider(const Families& families);

    // Writes the result into the configuration and the user configuration file when anything changed; restores the
    // file from the default configuration when it cannot be written.
    void apply();

    // An empty family set in its order (type, then category).
    static Families makeFamilies();

private:
    format::Config& config_;
    format::Config working_;
    format::Config default_;
    bool changed_ = false;
};

}  // namespace korvo::plugin
