#pragma once

#include "shared/modules/module.h"
#include "shared/modules/protocol.h"
#include "shared/modules/roles.h"

#include <QObject>

namespace korvo::plugin::module {

// Root object of the WebSocket transport plug-in: the protocol of the module type "ws".
class Ws : public Module, private IProtocol, private IWs {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "ws.json")
    Q_INTERFACES(korvo::plugin::module::IProtocol korvo::plugin::module::IWs)
public:
    Ws();
    ~Ws() override;

    IWs* asWs() override;
    IProtocol* asProtocol() override;

private:
    std::string type() const override;
    void run() override;
    void interrupt() override;
    boost::shared_ptr<format::Message> in() override;
    void out(const boost::shared_ptr<format::Message>& message) override;
};

}  // namespace korvo::plugin::module
