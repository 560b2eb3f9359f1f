#pragma once

#include <QObject>

namespace korvo::plugin::module {

// Root object of the WebSocket transport plug-in.
class Ws : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "ws.json")
public:
    Ws();
};

}  // namespace korvo::plugin::module
