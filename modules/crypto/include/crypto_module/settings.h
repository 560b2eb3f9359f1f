#pragma once

#include <string>

namespace korvo::plugin::format {
struct Config;
}  // namespace korvo::plugin::format

namespace korvo::plugin::module {

// The crypto module's settings: meta entries of its configuration beside the provider entry, as the user's
// configuration gives them for the "crypto" dependency.
struct Settings {
    // The meta category of the time-stamp trust store; its data is the path.
    static constexpr const char* tsaTrustStoreCategory = "tsa.trustStore";

    // A PEM file, or a folder of PEM files, of the certificates a time-stamp authority's must chain to; empty:
    // an authority's token is checked by its own signature alone.
    std::string tsaTrustStore;

    static Settings fromConfig(const format::Config* config);
};

}  // namespace korvo::plugin::module
