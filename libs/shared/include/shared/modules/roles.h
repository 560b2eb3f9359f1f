#pragma once

#include <QtPlugin>

namespace korvo::plugin::module {

// Marker role of the crypto module.
class ICrypto {
public:
    virtual ~ICrypto() = 0;
};

// Marker role of the WebSocket transport module.
class IWs {
public:
    virtual ~IWs() = 0;
};

// Role of the "nmh" module, which lives outside this system.
class INmh {
public:
    virtual ~INmh() = 0;
};

// Role of the "system" module, which lives outside this system.
class ISystem {
public:
    virtual ~ISystem() = 0;
};

}  // namespace korvo::plugin::module

Q_DECLARE_INTERFACE(korvo::plugin::module::ICrypto, "plugin.ICrypto")
Q_DECLARE_INTERFACE(korvo::plugin::module::IWs, "plugin.IWs")
