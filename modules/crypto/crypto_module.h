#pragma once

#include "shared/modules/handler.h"
#include "shared/modules/module.h"
#include "shared/modules/roles.h"

#include <QObject>

namespace korvo::plugin::module {

// Root object of the crypto plug-in: the handler of the module type "crypto".
class Crypto : public Module, private IHandler, private ICrypto {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "plugin" FILE "crypto.json")
    Q_INTERFACES(korvo::plugin::module::IHandler korvo::plugin::module::ICrypto)
public:
    Crypto();
    ~Crypto() override;

    ICrypto* asCrypto() override;
    IHandler* asHandler() override;

private:
    std::string type() const override;
    MethodRegistry methodRegistry() const override;
};

}  // namespace korvo::plugin::module
