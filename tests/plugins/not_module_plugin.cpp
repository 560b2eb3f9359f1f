#include <QObject>

namespace korvo::plugin::test {

// A plug-in whose root object is no module.
class NotModulePlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "not_module.json")
};

}  // namespace korvo::plugin::test

#include "not_module_plugin.moc"
