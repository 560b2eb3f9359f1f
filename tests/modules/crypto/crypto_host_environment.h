#pragma once

#include "session/session.h"
#include "shared/message.h"
#include "testsupport/session_environment.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>

// The crypto plug-in suites run as the executable of a host bundle in the build folder whose modules folder holds
// sealmod and the relay protocol. HOME is a temporary folder.
namespace korvo::plugin::cryptotest {

// Takes the crypto module and the relay protocol into the process's session, as the host does.
class SessionEnvironment : public testsupport::SessionEnvironment {
public:
    explicit SessionEnvironment(const char* name) : testsupport::SessionEnvironment(name, {"crypto", "relay"}) {}
};

// A request to a method of the crypto module.
inline boost::shared_ptr<format::Message> request(const std::string& method, const std::string& data) {
    auto message = boost::make_shared<format::Message>();
    message->id = "id-" + method;
    message->module.type = "crypto";
    message->module.version = "1.0.0.0";
    message->method.type = method;
    message->method.data = data;
    message->meta.format.type = "message";
    return message;
}

}  // namespace korvo::plugin::cryptotest
