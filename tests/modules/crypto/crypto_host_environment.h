#pragma once

#include "session/session.h"
#include "shared/config.h"
#include "shared/message.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <string>

// The crypto plug-in suites run as the executable of a host bundle in the build folder whose modules folder holds
// sealmod and the relay protocol. HOME is a temporary folder.
namespace korvo::plugin::cryptotest {

// Points HOME at a private folder and takes the crypto module and the relay protocol into the process's session, as
// the host does, before any test runs.
class SessionEnvironment : public ::testing::Environment {
public:
    explicit SessionEnvironment(const char* name) : name_(name) {}

    void SetUp() override {
        home_ = std::make_unique<testsupport::TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(name_), nullptr};
        // Kept until the process ends, like the host's: the session outlives the test environment.
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
        auto config = boost::make_shared<format::Config>();
        config->format.type = "core";
        for (const char* type : {"crypto", "relay"}) {
            format::Config dependency;
            dependency.format.type = type;
            config->dependencies.insert(dependency);
        }
        Session::instance()->init(config);
    }
    void TearDown() override { home_.reset(); }

private:
    const char* name_;
    std::unique_ptr<testsupport::TempDir> home_;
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
