#include "relay_module.h"

namespace korvo::plugin::test {

// The "relay" protocol module.
class RelayPlugin : public RelayModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "relay.json")
};

}  // namespace korvo::plugin::test

#include "relay_plugin.moc"
