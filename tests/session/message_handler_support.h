#pragma once

#include "session/message_handler.h"
#include "session/session.h"
#include "shared/log_hold.h"
#include "shared/message.h"
#include "shared/modules/protocol.h"
#include "testsupport/session_environment.h"

#include <boost/log/core/core.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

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

// Points HOME at a private folder and brings the echo handler and the relay protocol into the process's session.
class SessionEnvironment : public testsupport::SessionEnvironment {
public:
    SessionEnvironment() : testsupport::SessionEnvironment("message_handler_tests", {"echo", "relay"}) {}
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
    void out(const MessagePtr& message) override {
        sent.push_back(message);
        heldAtOut.push_back(logHeld());
    }

    // Whether the calling thread's log lines are held (a LogHold lives on it).
    static bool logHeld() { return boost::log::core::get()->get_thread_attributes().count(logHeldAttribute) > 0; }

    std::deque<MessagePtr> inbox;
    std::vector<MessagePtr> sent;
    std::vector<bool> heldAtOut;
    int interrupts = 0;
};

}  // namespace korvo::plugin::handlertest
