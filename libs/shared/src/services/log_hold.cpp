#include "shared/log_hold.h"

#include <boost/log/attributes/constant.hpp>
#include <boost/log/core/core.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace korvo::plugin {
namespace {

// The core's pointer, copied once for the process and never destroyed, so that holds still work while the process
// ends: a copy per call would count on one shared counter, which a hold per request on several threads would keep
// passing between processors, and a copy per thread would be destroyed when its thread ends.
const boost::log::core_ptr& core() {
    static const boost::log::core_ptr* const pointer = new boost::log::core_ptr(boost::log::core::get());
    return *pointer;
}

}  // namespace

LogHold::LogHold() {
    const auto added = core()->add_thread_attribute(
        logHeldAttribute, boost::log::attributes::constant<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(&ticket_)));
    attribute_ = added.first;
    outermost_ = added.second;
}

LogHold::~LogHold() {
    if (!outermost_) {
        return;
    }
    core()->remove_thread_attribute(attribute_);
    if (const boost::shared_ptr<HeldLineWriter> writer = ticket_.writer.lock()) {
        try {
            writer->writeHeld();
        } catch (...) {
            // A log that cannot be written is not the request's failure; its lines stay for the next write.
        }
    }
}

}  // namespace korvo::plugin
