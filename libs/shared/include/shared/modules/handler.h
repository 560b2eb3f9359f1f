#pragma once

#include <boost/shared_ptr.hpp>

#include <QtPlugin>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace korvo::plugin {

namespace format {
struct Message;
}  // namespace format

namespace module {

// Role of a module that answers methods named by request messages.
class IHandler {
public:
    // A method: takes the request message, returns the method's result text.
    using Method = std::function<std::string(const boost::shared_ptr<format::Message>&)>;
    using MethodRegistry = std::map<std::string, Method>;

    IHandler();
    virtual ~IHandler();
    IHandler(const IHandler&) = delete;
    IHandler& operator=(const IHandler&) = delete;

    // The module type that request messages name.
    virtual std::string type() const = 0;
    // Every method of the module by name.
    virtual MethodRegistry methodRegistry() const = 0;

    // Calls the message's method and stores its result in the message; 20005 when the method is unknown.
    void handle(const boost::shared_ptr<format::Message>& message);

private:
    // Filled from methodRegistry() on first use, read-only once it holds a method.
    MethodRegistry methods_;
    std::mutex fillMutex_;
    std::atomic<bool> filled_{false};
};

}  // namespace module
}  // namespace korvo::plugin

Q_DECLARE_INTERFACE(korvo::plugin::module::IHandler, "plugin.IHandler")
