#pragma once

#include "process/exception.h"

namespace korvo::plugin::module {

// The answer of an operation whose back-end work has not been built yet: "Application" error 20013 with the
// text "not available yet: " and what is missing. It is its own type so that steps which turn failures into
// another error (a certificate that cannot be read becomes "not found") let it through unchanged.
class NotAvailableYet : public exception::ApplicationException {
public:
    NotAvailableYet();
    ~NotAvailableYet() noexcept override;
};

// Throws NotAvailableYet naming what is missing.
[[noreturn]] void notAvailableYet(const char* what);

}  // namespace korvo::plugin::module
