#pragma once

#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::plugin {

class Session;

namespace crypto {

// One CryptoAPI provider installed on this machine, as the host's configuration records it: the family of its row
// in the provider table and its sign tool (empty when it has none).
struct InstalledProvider {
    std::int32_t family = 0;
    std::string signTool;
};

// The installed CryptoAPI providers whose provider-table row is a CSP's, in the library's order; none once the
// session is gone. The host's one way into the crypto layer (its configuration's provider families).
std::vector<InstalledProvider> installedProviders(const boost::weak_ptr<Session>& session);

}  // namespace crypto
}  // namespace korvo::plugin
