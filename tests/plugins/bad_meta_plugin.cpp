#include "echo_module.h"

namespace korvo::plugin::test {

// A plug-in whose configuration has a format without a type.
class BadMetaPlugin : public EchoModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "bad_meta.json")
};

}  // namespace korvo::plugin::test

#include "bad_meta_plugin.moc"
