/*
 * Tests the Module base class and the IHandler dispatch directly, without plug-in files. The
 * Module tests follow the life cycle through its log lines: init() writes the start and meta
 * lines, and the destructor writes the finish line if init() was called. The Handler tests fill
 * the registry of a small test class, send messages through handle() and check the result, the
 * errors and how often the registry is asked for.
 */
#include "session_support.h"

#include "testsupport/log_capture.h"

#include "process/exception.h"
#include "shared/config.h"
#include "shared/message.h"
#include "shared/modules/handler.h"
#include "shared/modules/module.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace korvo::plugin {
namespace {

using module::IHandler;
using module::Module;
using Severity = boost::log::trivial::severity_level;
using sessiontest::PlainModule;
using sessiontest::request;

boost::shared_ptr<format::Config> config(const std::string& type) {
    auto result = boost::make_shared<format::Config>();
    result->format.type = type;
    result->format.version = "1.3.19.0";
    result->format.category = "plugin";
    return result;
}

// A handler whose registry the test sets and whose registry calls it counts.
class TestHandler : public Module, public IHandler {
public:
    std::string type() const override { return "test"; }
    // Returns a copy of the map. Once the handler has kept a filled one, later changes to the
    // registry field no longer reach it.
    MethodRegistry methodRegistry() const override {
        ++calls;
        return registry;
    }

    MethodRegistry registry;
    // Mutable because methodRegistry() is const and still has to count its calls.
    mutable int calls = 0;
};

TEST(Module, DefaultRoleQueriesAnswerNullAndTheModuleItself) {
    PlainModule module;
    EXPECT_EQ(module.asModule(), &module);
    EXPECT_EQ(module.asCrypto(), nullptr);
    EXPECT_EQ(module.asNmh(), nullptr);
    EXPECT_EQ(module.asWs(), nullptr);
    EXPECT_EQ(module.asSystem(), nullptr);
    EXPECT_EQ(module.asProtocol(), nullptr);
    EXPECT_EQ(module.asHandler(), nullptr);
    EXPECT_EQ(module.asToken(), nullptr);
    // There is no configuration before init(), so code that may run earlier has to check for null.
    EXPECT_FALSE(module.configImpl());
}

TEST(Module, LifeCycleLinesOfAModuleWithoutMeta) {
    testsupport::LogCapture log;
    {
        // The inner scope destroys the module while the capture is still running; otherwise the
        // finish line would come too late for the check.
        PlainModule module;
        module.init({}, config("crypto"));
    }
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"crypto start ", "crypto meta []", "crypto finish "}));
    EXPECT_EQ(log.count(Severity::info, "crypto meta []"), 1);
}

TEST(Module, MetaLineShowsTheConfiguredMetaAsCompactJson) {
    testsupport::LogCapture log;
    auto cfg = config("ws");
    cfg->meta.insert({format::Format{"ws", "", "protocol", ""}, "ws://localhost:9000"});
    PlainModule module;
    module.init({}, cfg);
    EXPECT_EQ(log.texts("ws meta"),
              (std::vector<std::string>{
                  R"(ws meta [{"format":{"type":"ws","version":"","category":"protocol","description":""},)"
                  R"("data":"ws://localhost:9000"}])"}));
}

TEST(Module, StateJoinsTypeStateAndText) {
    PlainModule module;
    module.init({}, config("ws"));
    EXPECT_EQ(module.state(Module::State::finish, "x"), "ws finish x");
    // The separator is written even when the text is empty, which is why the start and finish
    // lines end in a space.
    EXPECT_EQ(module.state(Module::State::start, ""), "ws start ");
    EXPECT_EQ(module.state(Module::State::meta, "[]"), "ws meta []");
}

TEST(Module, UninitialisedModuleWritesNoFinishLine) {
    // The finish line needs the type from the configuration, and without init() there is none, so
    // the destructor stays silent.
    testsupport::LogCapture log;
    { PlainModule module; }
    EXPECT_TRUE(log.texts().empty());
}

TEST(Module, InitWithoutConfigurationIsRefused) {
    PlainModule module;
    // The second empty argument is a null configuration. It is rejected at once with an exception
    // instead of failing later, when the type is needed.
    EXPECT_THROW(module.init({}, {}), std::invalid_argument);
}

TEST(Module, ToModuleFindsTheModuleBehindARootObject) {
    PlainModule module;
    QObject plain;
    EXPECT_EQ(module::toModule(&module), &module);
    EXPECT_EQ(module::toModule(&plain), nullptr);
    // Null is a valid argument, so the root object of a plug-in can be passed on without a check
    // of its own.
    EXPECT_EQ(module::toModule(nullptr), nullptr);
    EXPECT_EQ(module.qt_metacast("korvo::plugin::module::Module"), static_cast<void*>(&module));
}

TEST(Handler, CallsTheMethodAndStoresItsResult) {
    TestHandler handler;
    handler.registry["echo"] = [](const boost::shared_ptr<format::Message>& m) { return "<" + m->method.data + ">"; };
    auto message = request("test", "echo", "x");
    handler.handle(message);
    EXPECT_EQ(message->method.result, "<x>");
}

TEST(Handler, UnknownMethodIs20005WithModuleAndMethodAndLeavesTheResult) {
    TestHandler handler;
    handler.registry["echo"] = [](const boost::shared_ptr<format::Message>&) { return std::string("r"); };
    // The registry holds "echo" and the message asks for "Echo": method names are matched with
    // regard to case.
    auto message = request("test", "Echo");
    message->method.result = "unchanged";
    try {
        handler.handle(message);
        FAIL() << "no error";
    } catch (const exception::ApplicationException& e) {
        EXPECT_EQ(e.code().value(), 20005);
        ASSERT_NE(boost::get_error_info<exception::Module_>(e), nullptr);
        ASSERT_NE(boost::get_error_info<exception::Method_>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<exception::Module_>(e), "test");
        EXPECT_EQ(*boost::get_error_info<exception::Method_>(e), "Echo");
        // The name of the unknown method also serves as the text of the error record, so it
        // reaches readers who don't look at the attached error info.
        EXPECT_EQ(e.record().text, "Echo");
    }
    EXPECT_EQ(message->method.result, "unchanged");
}

TEST(Handler, RegistryIsAskedOnceWhenItHoldsMethodsAndOnEveryCallWhenEmpty) {
    TestHandler filled;
    filled.registry["echo"] = [](const boost::shared_ptr<format::Message>&) { return std::string("r"); };
    filled.handle(request("test", "echo"));
    // An unknown name in a filled registry does not cause a second query; the three calls to
    // handle() together ask once.
    EXPECT_THROW(filled.handle(request("test", "other")), exception::ApplicationException);
    filled.handle(request("test", "echo"));
    EXPECT_EQ(filled.calls, 1);

    TestHandler empty;
    EXPECT_THROW(empty.handle(request("test", "echo")), exception::ApplicationException);
    EXPECT_THROW(empty.handle(request("test", "echo")), exception::ApplicationException);
    // An empty map is not kept, so both failed calls asked again. That lets a handler offer its
    // methods later than its first message.
    EXPECT_EQ(empty.calls, 2);
    // A registry that later holds methods is taken up on the next call.
    empty.registry["echo"] = [](const boost::shared_ptr<format::Message>&) { return std::string("late"); };
    auto message = request("test", "echo");
    empty.handle(message);
    EXPECT_EQ(message->method.result, "late");
}

TEST(Handler, EntryWithoutCallableIsBadFunctionCall) {
    TestHandler handler;
    // The key exists, so the lookup succeeds and the error comes from calling an empty
    // std::function, not from the check for unknown methods.
    handler.registry["empty"] = IHandler::Method();
    EXPECT_THROW(handler.handle(request("test", "empty")), std::bad_function_call);
}

}  // namespace
}  // namespace korvo::plugin
