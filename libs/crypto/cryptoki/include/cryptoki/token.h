#pragma once

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <set>

namespace korvo::plugin::cryptoki {

// The token back end's entry points for the crypto core and the crypto module: the devices of the session's token
// modules. An expired session, or one without token modules, has no devices.
class Token {
public:
    // The supported devices of every token module, in device order (a device two modules report is kept once);
    // a non-empty filter keeps those it names (Device::any).
    static std::set<boost::shared_ptr<Device>> devices(const boost::weak_ptr<Session>& session,
                                                       boost::string_view filter);
    // The first device, in device order, that the text names; empty when none.
    static boost::shared_ptr<Device> device(const boost::weak_ptr<Session>& session, boost::string_view id);
    // The first device, in device order, whose provider name (its id) and the UTF-8 text contain one another,
    // letter case aside, as a provider name of a request is matched; empty when none or when the text is empty.
    static boost::shared_ptr<Device> provider(const boost::weak_ptr<Session>& session, boost::string_view name);
    // Every token module drops its cached devices and certificates, so the next lookup asks the tokens afresh;
    // caching stays as the session's PIN cache setting says.
    static void resetCache(const boost::weak_ptr<Session>& session);
};

}  // namespace korvo::plugin::cryptoki
