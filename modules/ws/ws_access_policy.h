#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvo::plugin::format {
struct Config;
}  // namespace korvo::plugin::format

namespace korvo::plugin::module::internal {

// Who may open a connection: a request without Origin (a native client) or with an allowed Origin, addressed by a
// Host that names this machine's loopback interface.
class AccessPolicy {
public:
    // Category of the meta entry that replaces the default list; its data lists the entries, separated by blanks
    // or commas.
    static constexpr const char* originsCategory = "protocol.origins";

    // The browser extensions' origins: "chrome-extension://", "moz-extension://", "safari-web-extension://".
    static std::vector<std::string> defaultOrigins();
    // The entries of the module's meta entry of originsCategory, else the default ones.
    static AccessPolicy fromConfig(const format::Config& config);

    explicit AccessPolicy(std::vector<std::string> origins);

    // Absent: allowed. Present: allowed when an entry that ends in "://" is its prefix (every origin of that
    // scheme) or another entry equals it.
    bool originAllowed(const std::optional<std::string>& origin) const;
    // "localhost" (any case) or a loopback address literal, with or without a port (at most 65535); IPv6 in
    // brackets.
    static bool hostAllowed(const std::optional<std::string>& host);

    const std::vector<std::string>& origins() const { return origins_; }

private:
    std::vector<std::string> origins_;
};

}  // namespace korvo::plugin::module::internal
