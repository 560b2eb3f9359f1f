#include "echo_module.h"

namespace korvo::plugin::test {

// A module that depends on "echo" and on "missing" and "absent", which no plug-in provides.
class OrphanPlugin : public EchoModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "orphan.json")
};

}  // namespace korvo::plugin::test

#include "orphan_plugin.moc"
