#pragma once

#include <QObject>

namespace korvo::plugin::module {

// Root object of the crypto plug-in.
class Crypto : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "crypto.json")
public:
    Crypto();
};

}  // namespace korvo::plugin::module
