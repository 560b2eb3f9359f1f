#pragma once

// Header only: included by suites that link the session library, which the test support library itself does not.

#include "session/session.h"
#include "shared/config.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QCoreApplication>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::testsupport {

// Points HOME at a private folder and takes the named modules into the process's session, as the host does, before
// any test runs. The suite's executable lives in a host bundle whose modules folder holds those modules.
class SessionEnvironment : public ::testing::Environment {
public:
    SessionEnvironment(const char* name, std::initializer_list<const char*> moduleTypes)
        : name_(name), moduleTypes_(moduleTypes.begin(), moduleTypes.end()) {}

    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(name_), nullptr};
        // Kept until the process ends, like the host's: the session outlives the test environment.
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
        auto config = boost::make_shared<format::Config>();
        config->format.type = "core";
        for (const auto& type : moduleTypes_) {
            format::Config dependency;
            dependency.format.type = type;
            config->dependencies.insert(dependency);
        }
        Session::instance()->init(config);
    }
    void TearDown() override { home_.reset(); }

private:
    const char* name_;
    std::vector<std::string> moduleTypes_;
    std::unique_ptr<TempDir> home_;
};

}  // namespace korvo::plugin::testsupport
