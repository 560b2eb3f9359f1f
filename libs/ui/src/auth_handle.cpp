/*
 * Supplies the permissive answers that a credential back end keeps unless it overrides them.
 */
#include "ui/auth_handle.h"

namespace korvo::plugin::ui {

// Needs a body because every derived destructor calls it.
AuthHandle::~AuthHandle() = default;

boost::optional<int> AuthHandle::maxAttempts() const {
    return boost::none;
}

bool AuthHandle::isLocked() const {
    return false;
}

bool AuthHandle::isAuthRejected() const {
    return false;
}

bool AuthHandle::acceptsRememberedSecret() const {
    return true;
}

}  // namespace korvo::plugin::ui
