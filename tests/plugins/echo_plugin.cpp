#include "echo_module.h"

namespace korvo::plugin::test {

// The "echo" handler module, version 1.3.19.0.
class EchoPlugin : public EchoModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "echo.json")
};

}  // namespace korvo::plugin::test

#include "echo_plugin.moc"
