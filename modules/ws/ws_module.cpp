#include "ws_module.h"

#include "shared/config.h"

namespace korvo::plugin::module {

Ws::Ws() = default;

Ws::~Ws() = default;

IWs* Ws::asWs() {
    return this;
}

IProtocol* Ws::asProtocol() {
    return this;
}

std::string Ws::type() const {
    return config_ ? config_->format.type : std::string();
}

void Ws::run() {}

void Ws::interrupt() {}

boost::shared_ptr<format::Message> Ws::in() {
    return {};
}

void Ws::out(const boost::shared_ptr<format::Message>&) {}

}  // namespace korvo::plugin::module
