/*
 * Implements a handler module whose methods produce a chosen behaviour on request, such as a
 * returned text, a delay, a result of a given size or a certain kind of error. methodRegistry()
 * builds a new map from names to callables at each call, and a callable takes its argument from
 * the message's method data. Numbers in that data pass through number(), so malformed text leads
 * to a default instead of a failure. The methods that read the configuration need config_ to be
 * set first.
 */
#include "echo_module.h"

#include "process/crypto_exception.h"
#include "process/cryptoki_exception.h"
#include "process/exception.h"
#include "shared/config.h"
#include "shared/message.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

namespace korvo::plugin::test {
namespace {

constexpr int defaultDelay = 100;

// A module whose static objects take a while to go at process exit, as one that joins a thread of its own would;
// "slowExit" sets how long.
std::atomic<int> exitDelay{0};

struct SlowExit {
    // exitDelay has a trivial destructor, so it can still be read here during static destruction.
    ~SlowExit() { std::this_thread::sleep_for(std::chrono::milliseconds(exitDelay.load())); }
} slowExit;

// A decimal number, or the fallback when the text is not one.
int number(const std::string& text, int fallback) {
    try {
        std::size_t end = 0;
        // stoi stops at the first character that is not part of the number: "12x" gives 12 with
        // end at 2, and the length check turns that into the fallback. Text without a number and
        // values beyond int throw, with the same result.
        const int value = std::stoi(text, &end);
        return end == text.size() ? value : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace

EchoModule::EchoModule() = default;

EchoModule::~EchoModule() = default;

// IHandler is a private base, so this conversion works only inside the class. The pointer is the
// module itself and is valid only as long as the module lives.
module::IHandler* EchoModule::asHandler() {
    return this;
}

// The addresses travel as integers, so a caller can compare them with its own &typeid; equal
// values mean both sides share one type identity. The list carries no names, so its order must
// stay fixed.
QVariantList EchoModule::errorTypeIds() const {
    QVariantList ids;
    for (const std::type_info* type :
         {&typeid(exception::Exception), &typeid(exception::ApplicationException), &typeid(exception::XmlException),
          &typeid(exception::LastError), &typeid(crypto::exception::CryptoException),
          &typeid(crypto::exception::SystemException), &typeid(cryptoki::exception::CryptokiException)}) {
        ids.append(QVariant::fromValue(reinterpret_cast<qulonglong>(type)));
    }
    return ids;
}

std::string EchoModule::type() const {
    return config_ ? config_->format.type : std::string();
}

// The first "delay" entry decides: if its text is not a number, the default applies and later
// entries are not read.
int EchoModule::delay() const {
    for (const format::Config::Meta& meta : config_->meta) {
        if (meta.format.type == "delay") {
            return number(meta.data, defaultDelay);
        }
    }
    return defaultDelay;
}

// Some of the lambdas capture this, so the returned map must not be used after the module is gone.
module::IHandler::MethodRegistry EchoModule::methodRegistry() const {
    ++registryCalls_;
    MethodRegistry methods;
    methods["echo"] = [](const boost::shared_ptr<format::Message>& message) { return message->method.data; };
    // A body that only throws would deduce void, so the return type is spelled out.
    methods["applicationError"] = [](const boost::shared_ptr<format::Message>& message) -> std::string {
        const int code = number(message->method.data, static_cast<int>(exception::ApplicationErrors::generalError));
        KORVO_THROW(exception::ApplicationException(static_cast<exception::ApplicationErrors>(code)));
    };
    methods["runtimeError"] = [](const boost::shared_ptr<format::Message>& message) -> std::string {
        throw std::runtime_error(message->method.data);
    };
    methods["sleep"] = [this](const boost::shared_ptr<format::Message>& message) {
        // delay() is evaluated even when the data holds a number, so config_ is needed in either
        // case.
        std::this_thread::sleep_for(std::chrono::milliseconds(number(message->method.data, delay())));
        return message->method.data;
    };
    methods["fill"] = [](const boost::shared_ptr<format::Message>& message) {
        // Negative numbers are raised to 0 before the cast, since -1 would turn into a huge size.
        return std::string(static_cast<std::size_t>(std::max(number(message->method.data, 0), 0)), 'f');
    };
    methods["slowExit"] = [](const boost::shared_ptr<format::Message>& message) {
        exitDelay = number(message->method.data, 0);
        return message->method.data;
    };
    methods["empty"] = Method();
    methods["meta"] = [this](const boost::shared_ptr<format::Message>&) { return json_dto::to_json(config_->meta); };
    // The counter is read when the method runs, so a lambda from the first map returns "2" once
    // methodRegistry() has been called twice.
    methods["registryCalls"] = [this](const boost::shared_ptr<format::Message>&) {
        return std::to_string(registryCalls_.load());
    };
    methods["cryptoError"] = [](const boost::shared_ptr<format::Message>& message) -> std::string {
        const int code = number(message->method.data, 30014);
        KORVO_THROW(crypto::exception::CryptoException(static_cast<crypto::exception::CryptoErrors>(code)));
    };
    methods["cryptokiError"] = [](const boost::shared_ptr<format::Message>&) -> std::string {
        KORVO_THROW(cryptoki::exception::CryptokiException(cryptoki::exception::make_error_code(0xA0UL)));
    };
    methods["systemError"] = [](const boost::shared_ptr<format::Message>&) -> std::string {
        KORVO_THROW(crypto::exception::SystemException(0x80092004UL));
    };
    methods["xmlError"] = [](const boost::shared_ptr<format::Message>& message) -> std::string {
        const int code = number(message->method.data, static_cast<int>(exception::ApplicationErrors::generalError));
        KORVO_THROW(exception::XmlException(static_cast<exception::ApplicationErrors>(code)));
    };
    methods["writeError"] = [](const boost::shared_ptr<format::Message>& message) {
        const std::string data = message->method.data;
        // Only the first bar splits: "5|a|b" gives code "5" and error "a|b". Without a bar the
        // whole data becomes the code and the error stays empty. Nothing is thrown; the caller
        // finds the error in the shared message.
        const std::size_t bar = data.find('|');
        message->code = data.substr(0, bar);
        message->error = bar == std::string::npos ? std::string() : data.substr(bar + 1);
        message->errorMessage = "log: " + message->error;
        return std::string();
    };
    methods["lastError"] = [](const boost::shared_ptr<format::Message>&) {
        return std::string(exception::LastError().what());
    };
    return methods;
}

}  // namespace korvo::plugin::test
