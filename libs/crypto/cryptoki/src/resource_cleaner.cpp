/*
 * Runs a given action at the end of a scope, whether the scope is left normally or by an
 * exception, and logs what the action throws instead of passing it on.
 */
#include "cryptoki/resource_cleaner.h"

#include <boost/log/trivial.hpp>

#include <exception>
#include <utility>

namespace korvo::plugin::cryptoki {

ResourceCleaner::ResourceCleaner(std::function<void()> action)
    : action_(std::move(action)), exceptionsAtStart_(std::uncaught_exceptions()) {}

ResourceCleaner::~ResourceCleaner() {
    // A cleaner built while another exception is already in flight compares 1 with 1, so no
    // unwinding is reported.
    if (std::uncaught_exceptions() > exceptionsAtStart_) {
        try {
            BOOST_LOG_TRIVIAL(warning) << "~ResourceCleaner() stack unwinding";
        } catch (...) {
            // A log that cannot be written must not keep the clean-up from running.
        }
    }
    try {
        if (action_) {
            action_();
        }
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "~ResourceCleaner() action throwing: " << e.what();
    } catch (...) {
        BOOST_LOG_TRIVIAL(warning) << "~ResourceCleaner() action throwing";
    }
}

}  // namespace korvo::plugin::cryptoki
