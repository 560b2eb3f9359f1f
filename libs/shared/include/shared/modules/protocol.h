#pragma once

#include <boost/shared_ptr.hpp>

#include <QtPlugin>

#include <string>

namespace korvo::plugin {

namespace format {
struct Message;
}  // namespace format

namespace module {

// Role of a module that carries request and reply messages.
class IProtocol {
public:
    virtual ~IProtocol();

    // The protocol's module type.
    virtual std::string type() const = 0;
    // Serves requests; returns when the service stops.
    virtual void run() = 0;
    // Stops the service.
    virtual void interrupt() = 0;
    // The next request of the calling thread's connection; null when there is none.
    virtual boost::shared_ptr<format::Message> in() = 0;
    // Sends a reply on the calling thread's connection.
    virtual void out(const boost::shared_ptr<format::Message>& message) = 0;
};

}  // namespace module
}  // namespace korvo::plugin

Q_DECLARE_INTERFACE(korvo::plugin::module::IProtocol, "plugin.IProtocol")
