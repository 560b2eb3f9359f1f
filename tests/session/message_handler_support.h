#pragma once

#include "session/message_handler.h"
#include "session/session.h"
#include "shared/config.h"
#include "shared/message.h"
#include "shared/modules/protocol.h"
#include "testsupport/temp_dir.h"

#include <boost/make_shared.hpp>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The message-handler suites run in a host bundle in the build folder: the executable's modules folder holds the
// echo handler and the relay protocol, its resources a style sheet. HOME is a temporary folder.
namespace korvo::plugin::handlertest {

using MessagePtr = MessageHandler::MessagePtr;
using State = MessageHandler::State;

// Points HOME at a private folder and brings the process's session into service before any test runs.
class SessionEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<testsupport::TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        static int argc = 1;
        static char name[] = "message_handler_tests";
        static char* argv[] = {name, nullptr};
        // Kept until the process ends, like the host's: the session outlives the test environment.
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
        auto config = boost::make_shared<format::Config>();
        config->format.type = "core";
        for (const char* type : {"echo", "relay"}) {
            format::Config dependency;
            dependency.format.type = type;
            config->dependencies.insert(dependency);
        }
        Session::instance()->init(config);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testsupport::TempDir> home_;
};

inline MessagePtr request(const std::string& id, const std::string& module, const std::string& method,
                          const std::string& data = {}, const std::string& encoding = {}) {
    auto message = boost::make_shared<format::Message>();
    message->id = id;
    message->module.type = module;
    message->module.version = "1.0.0.0";
    message->method.type = method;
    message->method.data = data;
    message->meta.format.type = "message";
    message->meta.format.version = "1.0.0.0";
    message->meta.content.transferEncoding = encoding;
    return message;
}

inline MessagePtr chunk(const std::string& id, const std::string& number, const std::string& count,
                        const std::string& data) {
    auto message = request(id, "echo", "echo", data);
    message->meta.chunk = number;
    message->meta.chunks = count;
    return message;
}

// A protocol that hands out queued requests and records what it is told.
class RecordingProtocol : public module::IProtocol {
public:
    std::string type() const override { return "recording"; }
    void run() override {}
    void interrupt() override { ++interrupts; }
    MessagePtr in() override {
        if (inbox.empty()) {
            return {};
        }
        MessagePtr next = inbox.front();
        inbox.pop_front();
        return next;
    }
    void out(const MessagePtr& message) override { sent.push_back(message); }

    std::deque<MessagePtr> inbox;
    std::vector<MessagePtr> sent;
    int interrupts = 0;
};

}  // namespace korvo::plugin::handlertest
