/*
 * Serves a protocol interface that moves no messages. Only type() computes anything, from the
 * inherited config_ on each call.
 */
#include "relay_module.h"

#include "shared/config.h"

namespace korvo::plugin::test {

RelayModule::RelayModule() = default;

RelayModule::~RelayModule() = default;

module::IProtocol* RelayModule::asProtocol() {
    return this;
}

std::string RelayModule::type() const {
    if (!config_) {
        return {};
    }
    // The first matching entry wins; without one, the configuration's own type is returned.
    for (const format::Config::Meta& meta : config_->meta) {
        if (meta.format.type == "type" && meta.format.category == "test") {
            return meta.data;
        }
    }
    return config_->format.type;
}

void RelayModule::run() {}

void RelayModule::interrupt() {}

boost::shared_ptr<format::Message> RelayModule::in() {
    return {};
}

void RelayModule::out(const boost::shared_ptr<format::Message>&) {}

}  // namespace korvo::plugin::test
