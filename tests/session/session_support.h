#pragma once

#include "shared/message.h"
#include "shared/modules/module.h"

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

// What the session suites share: the test plug-ins, a module without roles and a request.
namespace korvo::plugin::sessiontest {

// The folder of the plug-ins built for the tests.
inline const boost::filesystem::path testPlugins = KORVO_TEST_PLUGINS_DIR;

// A module without roles: every role query is the default one.
class PlainModule : public module::Module {};

// A request for a module's method.
inline boost::shared_ptr<format::Message> request(const std::string& module, const std::string& method,
                                                  const std::string& data = {}) {
    auto message = boost::make_shared<format::Message>();
    message->module.type = module;
    message->method.type = method;
    message->method.data = data;
    return message;
}

}  // namespace korvo::plugin::sessiontest
