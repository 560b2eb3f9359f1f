#include "shared/modules/handler.h"

#include "process/exception.h"
#include "shared/message.h"

namespace korvo::plugin::module {

IHandler::IHandler() = default;

IHandler::~IHandler() = default;

void IHandler::handle(const boost::shared_ptr<format::Message>& message) {
    const std::string& name = message->method.type;
    const Method* method = nullptr;
    if (filled_.load(std::memory_order_acquire)) {
        const auto found = methods_.find(name);
        method = found == methods_.end() ? nullptr : &found->second;
    } else {
        // A registry that comes back empty is asked for again on the next call; a filled one never changes,
        // so the entry found stays valid after the lock is released.
        const std::lock_guard<std::mutex> lock(fillMutex_);
        if (methods_.empty()) {
            methods_ = methodRegistry();
        }
        filled_.store(!methods_.empty(), std::memory_order_release);
        const auto found = methods_.find(name);
        method = found == methods_.end() ? nullptr : &found->second;
    }
    if (method == nullptr) {
        const exception::ApplicationException e(exception::ApplicationErrors::methodNotFound);
        exception::setValue(e, message->module.type);
        e << exception::Module_(message->module.type);
        exception::setValue(e, name);
        e << exception::Method_(name);
        KORVO_THROW(e);
    }
    message->method.result = (*method)(message);
}

}  // namespace korvo::plugin::module
