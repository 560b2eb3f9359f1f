#include "echo_module.h"

namespace korvo::plugin::test {

// A module that depends on "orphan".
class DependentPlugin : public EchoModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "dependent.json")
};

}  // namespace korvo::plugin::test

#include "dependent_plugin.moc"
