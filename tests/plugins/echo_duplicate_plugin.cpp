#include "echo_module.h"

namespace korvo::plugin::test {

// A second "echo" module, version 1.3.20.0.
class EchoDuplicatePlugin : public EchoModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "echo_duplicate.json")
};

}  // namespace korvo::plugin::test

#include "echo_duplicate_plugin.moc"
