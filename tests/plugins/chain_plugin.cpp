#include "echo_module.h"

namespace korvo::plugin::test {

// The "chain" handler module, which depends on the "echo" module.
class ChainPlugin : public EchoModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "chain.json")
};

}  // namespace korvo::plugin::test

#include "chain_plugin.moc"
