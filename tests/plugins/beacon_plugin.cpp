#include "relay_module.h"

namespace korvo::plugin::test {

// The "beacon" protocol module, a second protocol beside "relay".
class BeaconPlugin : public RelayModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "beacon.json")
};

}  // namespace korvo::plugin::test

#include "beacon_plugin.moc"
