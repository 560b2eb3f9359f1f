#pragma once

#include "shared/modules/module.h"
#include "shared/modules/protocol.h"

#include <QObject>

namespace korvo::plugin::test {

// A protocol module for tests that carries no requests: in() gives nothing and out() drops the reply.
// Its type() is the data of its meta entry {"type": "type", "category": "test"} when it has one, so that a
// host configuration can make it answer any protocol name; else its configuration's type.
class RelayModule : public module::Module, private module::IProtocol {
    Q_OBJECT
    Q_INTERFACES(korvo::plugin::module::IProtocol)
public:
    RelayModule();
    ~RelayModule() override;

    module::IProtocol* asProtocol() override;

private:
    std::string type() const override;
    void run() override;
    void interrupt() override;
    boost::shared_ptr<format::Message> in() override;
    void out(const boost::shared_ptr<format::Message>& message) override;
};

}  // namespace korvo::plugin::test
