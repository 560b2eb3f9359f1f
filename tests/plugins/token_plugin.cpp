#include "token_module.h"

namespace korvo::plugin::test {

// The test token module, of the type "rutoken" that the host's configuration names.
class TokenPlugin : public TokenModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "token.json")
};

}  // namespace korvo::plugin::test

#include "token_plugin.moc"
