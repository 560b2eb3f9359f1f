#include "echo_module.h"

namespace korvo::plugin::test {

// A module whose plug-in id differs from "plugin" in letter case only.
class WrongIidPlugin : public EchoModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "Plugin" FILE "wrong_iid.json")
};

}  // namespace korvo::plugin::test

#include "wrong_iid_plugin.moc"
